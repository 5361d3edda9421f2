/*
 * Sends Delete and wheel events straight to chosen widgets of a shown main window and reads the
 * effect from the video list, the chapter track and the metadata. One test presses Delete on a
 * check box, in the chapter table and in the grid, counting the listed videos each time. The other
 * turns the wheel over metadata controls without the focus, where values must stay and the form
 * scrolls, then over a focused one, whose value must change. Who has the focus decides the
 * outcome, so both tests set it before sending.
 */
#include "UiTestSupport.h"

#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLOutlineView.h"
#include "ui/editors/details/VLDetailsViewController.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/menus/VLPopUpButton.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

using uitest::VideoListFixture;

class KeysAndWheelTest : public VideoListFixture {
protected:
    // The window is activated because setFocus() shows up in QApplication::focusWidget() only in
    // the active window, and the tests assert on that.
    std::unique_ptr<VLMainWindowController> makeWindow()
    {
        auto window = std::make_unique<VLMainWindowController>(controller.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        return window;
    }

    static VLImageBrowserView *grid(const VLMainWindowController &window)
    {
        return window.mainViewController()->imageBrowserViewController()->collectionView();
    }

    int listed() const { return controller->model()->rowCount(); }

    // Sends one wheel notch towards the user: Qt counts in eighths of a degree, so 15 degrees make
    // 120, negative for down. An event the target ignores is passed on to its parents, which is
    // how the surrounding form gets to scroll.
    static void wheelDown(QWidget *target)
    {
        const QPointF centre(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(centre, target->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
};

TEST_F(KeysAndWheelTest, DeleteRemovesVideosOnlyFromTheGrid)
{
    addVideos(2);
    const auto window = makeWindow();
    select({0});
    window->showDetails();
    QCoreApplication::processEvents();

    // A focused check box does not take Delete: nothing happens.
    auto *details = qobject_cast<VLDetailsViewController *>(window->editor(0));
    ASSERT_TRUE(details);
    // "Delete" is the object name of this check box; it has nothing to do with the key pressed
    // below.
    auto *box = details->outlineView()->findChild<VLCheckBox *>(QStringLiteral("Delete"));
    ASSERT_TRUE(box);
    box->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(listed(), 2) << "Delete on a check box";
    // The key must not toggle the box either.
    EXPECT_FALSE(box->isChecked());

    // In the chapter table Delete removes the selected chapter.
    window->showChapters();
    QCoreApplication::processEvents();
    auto *chapters = qobject_cast<VLChaptersViewController *>(window->editor(2));
    ASSERT_TRUE(chapters);
    const auto track = chapters->chapters();
    track->clearChapters();
    track->addChapterWithTimestamp(QStringLiteral("Opening"), VLTime::zero());
    track->addChapterWithTimestamp(QStringLiteral("Ending"), VLTime::make(500, 1000));
    chapters->updateUI();
    QTableWidget *table = chapters->outlineView();
    table->setFocus();
    // Delete works on the selected row: of the two chapters the second goes and one remains.
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(listed(), 2) << "Delete in the chapter table";
    EXPECT_EQ(track->chapterCount(), 1u) << "the selected chapter is removed";

    // Only the grid removes videos.
    grid(*window)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), grid(*window));
    // Video 0 is still selected from the start of the test, so the same key now takes the list
    // from 2 to 1.
    QTest::keyClick(grid(*window), Qt::Key_Delete);
    EXPECT_EQ(listed(), 1);
}

TEST_F(KeysAndWheelTest, WheelOverAnUnfocusedControlScrollsTheSidebarInstead)
{
    addVideos(3);
    // All three videos get the same genre and rating, so the fields have one common value to show
    // for the whole selection.
    for (const auto &video : videos) {
        video->metaData()->setGenre(QStringLiteral("Drama"));
        video->metaData()->setRating(60);
    }
    const auto window = makeWindow();
    window->resize(1100, 420); // the metadata form is taller than the sidebar
    select({0, 1, 2});
    window->showMetaData();
    QCoreApplication::processEvents();
    auto *metadata = qobject_cast<VLMetaDataViewController *>(window->editor(1));
    ASSERT_TRUE(metadata);
    QScrollBar *scroll = metadata->outlineView()->verticalScrollBar();
    // Several widgets may bear the same name, so the visible one is taken, and null when none is.
    // It is looked up afresh for each use because rows can be rebuilt.
    const auto shown = [&](const QString &name) -> QWidget * {
        for (QWidget *control : metadata->outlineView()->findChildren<QWidget *>(name)) {
            if (control->isVisible())
                return control;
        }
        return nullptr;
    };
    // One line per video, such as "<kind> Drama 60", so a change to any of the three fields in any
    // video shows in a single comparison.
    const auto values = [&] {
        QStringList all;
        for (const auto &video : videos)
            all.append(QStringLiteral("%1 %2 %3")
                           .arg(video->metaData()->videoKind())
                           .arg(video->metaData()->genre())
                           .arg(video->metaData()->rating()));
        return all;
    };
    const QStringList before = values();
    ASSERT_EQ(before.first(), QStringLiteral("%1 Drama 60").arg(videos.first()->metaData()->videoKind()));

    // A pop-up, the editable genre box (the wheel reaches its line edit) and
    // the rating. On the screen a wheel would focus a wheel-focus control
    // before anything else sees it; each is made as an editor row is, outside
    // any window, yet none takes the focus that way.
    for (const QString &name : {QStringLiteral("videoKind"), QStringLiteral("genre"), QStringLiteral("rating")}) {
        QWidget *control = shown(name);
        ASSERT_TRUE(control) << name.toStdString();
        // WheelFocus is several bits and contains StrongFocus, so the whole mask is compared. A
        // StrongFocus control gives 11 against 15 and passes, where a test for non-zero would
        // reject it.
        EXPECT_NE(control->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus) << name.toStdString();
        auto *combo = qobject_cast<QComboBox *>(control);
        QWidget *receiver = combo && combo->lineEdit() ? combo->lineEdit() : control;
        // Back to the top each time; otherwise the scrolling of the previous control would satisfy
        // the check below.
        scroll->setValue(0);
        grid(*window)->setFocus();
        for (int step = 0; step < 4; ++step)
            wheelDown(receiver);
        QCoreApplication::processEvents();
        EXPECT_EQ(values(), before) << name.toStdString();
        // A form that fits its viewport has a maximum of 0 and nothing to scroll; then only the
        // unchanged values count.
        if (scroll->maximum() > 0) {
            EXPECT_GT(scroll->value(), 0) << name.toStdString() << ": the wheel scrolls the sidebar";
        }
    }

    // A focused control still takes the wheel (the row may have been made anew).
    auto *kind = qobject_cast<VLPopUpButton *>(shown(QStringLiteral("videoKind")));
    ASSERT_TRUE(kind);
    kind->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), kind);
    // Only a change of the index is asked for, not which entry the wheel picks.
    const int focusedIndex = kind->currentIndex();
    wheelDown(kind);
    EXPECT_NE(kind->currentIndex(), focusedIndex);
}
