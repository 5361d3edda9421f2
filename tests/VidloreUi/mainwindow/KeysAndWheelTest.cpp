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
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

using uitest::VideoListFixture;

class KeysAndWheelTest : public VideoListFixture {
protected:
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
    auto *box = details->outlineView()->findChild<VLCheckBox *>(QStringLiteral("Delete"));
    ASSERT_TRUE(box);
    box->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(listed(), 2) << "Delete on a check box";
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
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(listed(), 2) << "Delete in the chapter table";
    EXPECT_EQ(track->chapterCount(), 1u) << "the selected chapter is removed";

    // Only the grid removes videos.
    grid(*window)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), grid(*window));
    QTest::keyClick(grid(*window), Qt::Key_Delete);
    EXPECT_EQ(listed(), 1);
}

TEST_F(KeysAndWheelTest, WheelOverAnUnfocusedPopUpScrollsTheSidebarInstead)
{
    addVideos(1);
    const auto window = makeWindow();
    window->resize(1100, 420); // the metadata form is taller than the sidebar
    select({0});
    window->showMetaData();
    QCoreApplication::processEvents();
    auto *metadata = qobject_cast<VLMetaDataViewController *>(window->editor(1));
    ASSERT_TRUE(metadata);
    auto *kind = metadata->outlineView()->findChild<VLPopUpButton *>(QStringLiteral("videoKind"));
    ASSERT_TRUE(kind);
    QScrollBar *scroll = metadata->outlineView()->verticalScrollBar();
    scroll->setValue(0);
    const int index = kind->currentIndex();
    const qint64 videoKind = videos.first()->metaData()->videoKind();

    // A wheel on the screen would focus a wheel-focus control before anything else sees it.
    EXPECT_NE(kind->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);
    grid(*window)->setFocus();
    for (int step = 0; step < 6; ++step)
        wheelDown(kind);
    QCoreApplication::processEvents();
    EXPECT_EQ(kind->currentIndex(), index);
    EXPECT_EQ(videos.first()->metaData()->videoKind(), videoKind);
    if (scroll->maximum() > 0) {
        EXPECT_GT(scroll->value(), 0) << "the wheel scrolls the sidebar";
    }

    // A focused control still takes the wheel (the row may have been made anew).
    kind = nullptr;
    for (VLPopUpButton *shown : metadata->outlineView()->findChildren<VLPopUpButton *>(QStringLiteral("videoKind"))) {
        if (shown->isVisible())
            kind = shown;
    }
    ASSERT_TRUE(kind);
    kind->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), kind);
    const int focusedIndex = kind->currentIndex();
    wheelDown(kind);
    EXPECT_NE(kind->currentIndex(), focusedIndex);
}
