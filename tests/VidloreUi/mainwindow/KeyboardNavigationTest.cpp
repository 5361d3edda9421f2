// The main window by keyboard alone: Tab goes through the whole window and
// back to the grid whatever the sidebar shows, the editors' section headers
// open with Space, Ctrl+Tab leaves a control that takes Tab itself and F6
// goes from area to area.
#include "UiTestSupport.h"

#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/editors/controls/VLOutlineView.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/mainwindow/VLSidebarView.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using uitest::VideoListFixture;

namespace {

// The bound: a user who presses Tab this often is back at the grid.
constexpr int TabPressesAroundTheWindow = 60;

// Labels a widget for failure messages: the class name, a space, then the accessible name, or the
// object name where that is empty.
QString describe(const QWidget *widget)
{
    // QApplication::focusWidget() returns null when nothing has the focus, and its result is
    // passed in here directly.
    if (!widget)
        return QStringLiteral("(nothing)");
    const QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + name;
}

} // namespace

// The tests share one pattern: make a window on the fixture's controller, bring up an editor, then
// send keys to whatever holds the focus. A press therefore depends on where the press before it
// left the focus.
class KeyboardNavigationTest : public VideoListFixture {
protected:
    // The window works on the fixture's controller through a plain pointer. The tests keep it in a
    // local variable, so it is gone before the fixture lets go of the controller.
    std::unique_ptr<VLMainWindowController> makeWindow()
    {
        auto window = std::make_unique<VLMainWindowController>(controller.get());
        window->resize(1100, 700);
        window->show();
        // Focus is reported only for the active window, so the window is made active here; without
        // it focusWidget() could stay null and press() would fail.
        QApplication::setActiveWindow(window.get());
        QCoreApplication::processEvents();
        return window;
    }

    static VLImageBrowserView *grid(const VLMainWindowController &window)
    {
        return window.mainViewController()->imageBrowserViewController()->collectionView();
    }

    // Sends the key to the focused widget, as the keyboard does, not to a fixed target. The
    // assertion ends only this function: a calling test goes on with the failure recorded.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no widget has the focus";
        QTest::keyClick(focus, Qt::Key(key), modifiers);
        // Focus changes and scrolling that were posted as events are done before the caller looks
        // at focusWidget().
        QCoreApplication::processEvents();
    }

    // The widgets Tab (or Back-tab) visits from the grid until the grid has
    // the focus again, at most `limit` presses; empty when it never does.
    static QList<QWidget *> walkFromTheGrid(VLMainWindowController &window, bool forward, int limit)
    {
        // Each walk starts at the grid by itself, so it does not depend on where the previous case
        // or direction ended.
        grid(window)->setFocus(Qt::OtherFocusReason);
        QList<QWidget *> visited;
        for (int step = 0; step < limit; ++step) {
            // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier still set, so the
            // backward walk sends both.
            press(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget *focus = QApplication::focusWidget();
            // The grid itself is not listed. A walk that returned on its very first press would be
            // empty too, which callers treat like one that never returned.
            if (focus == grid(window))
                return visited;
            visited.append(focus);
        }
        // A walk that uses up its presses drops what it visited. With a limit of 60 the grid must
        // have the focus again by press 60, so a returned list holds 59 stops at most.
        return {};
    }
};

// One window goes through all five sidebar states, so the Tab order is also checked after each
// change from one editor to the next.
TEST_F(KeyboardNavigationTest, TabGoesThroughTheWholeWindowAndBackToTheGrid)
{
    addVideos(1);
    const auto window = makeWindow();
    VLMainViewController *pane = window->mainViewController();
    const struct {
        const char *name;
        int editor; // -1: nothing selected, the placeholder
    } cases[] = {{"details", 0}, {"metadata", 1}, {"chapters", 2}, {"tracks", 3}, {"placeholder", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The placeholder case comes last and calls no show method: clearing the selection is what
        // takes the tracks editor out of the sidebar.
        select(c.editor < 0 ? QList<int>() : QList<int>{0});
        switch (c.editor) {
        case 0: window->showDetails(); break;
        case 1: window->showMetaData(); break;
        case 2: window->showChapters(); break;
        case 3: window->showTracks(); break;
        default: break;
        }
        QCoreApplication::processEvents();

        const QList<QWidget *> forward = walkFromTheGrid(*window, true, TabPressesAroundTheWindow);
        ASSERT_FALSE(forward.isEmpty()) << "Tab never comes back to the grid";
        QStringList names;
        for (QWidget *widget : forward)
            names.append(describe(widget));
        const std::string order = names.join(QStringLiteral(" > ")).toStdString();
        // A widget visited twice makes the set smaller than the list: stops A, B, A give 2 against
        // 3.
        EXPECT_EQ(QSet<QWidget *>(forward.cbegin(), forward.cend()).size(), forward.size()) << order;
        for (QWidget *control : {static_cast<QWidget *>(pane->addButton()), static_cast<QWidget *>(pane->zoomSlider()),
                                 static_cast<QWidget *>(pane->startButton())}) {
            // Tab skips disabled widgets, so a button that the current state disables is not
            // expected among the stops.
            if (control->isEnabled()) {
                EXPECT_TRUE(forward.contains(control)) << describe(control).toStdString() << " missing: " << order;
            }
        }
        EXPECT_TRUE(std::any_of(forward.cbegin(), forward.cend(),
                                [&](QWidget *widget) { return window->toolBar()->isAncestorOf(widget); }))
            << order;
        // The editor switch is one stop, at its chosen button (the arrow
        // keys move within it).
        if (c.editor >= 0) {
            // Comparing with isChecked() tests both halves at once: the chosen button must be a
            // stop, and the others must not be.
            const QList<QToolButton *> segments =
                window->toolBar()->findChild<QWidget *>(QStringLiteral("SwitchSidebarControl"))->findChildren<QToolButton *>();
            for (QToolButton *segment : segments)
                EXPECT_EQ(forward.contains(segment), segment->isChecked()) << segment->text().toStdString();
        }
        const bool inSidebar = std::any_of(forward.cbegin(), forward.cend(),
                                           [&](QWidget *widget) { return window->sidebarView()->isAncestorOf(widget); });
        // Works both ways: an editor must offer at least one stop, and the placeholder must offer
        // none.
        EXPECT_EQ(inSidebar, c.editor >= 0) << order;
        // The metadata editor's buttons above its rows come first, in their order.
        if (c.editor == 1) {
            const auto editor = window->sidebarView()->findChild<VLMetaDataViewController *>();
            // Finds the first stop inside the metadata editor, wherever the toolbar and the other
            // areas put it in the walk.
            const auto first = std::find_if(forward.cbegin(), forward.cend(),
                                            [&](QWidget *widget) { return editor->isAncestorOf(widget); });
            // Both iterators are read below, so the first stop and the one after it must exist.
            ASSERT_TRUE(first != forward.cend() && first + 1 != forward.cend()) << order;
            EXPECT_EQ(*first, editor->advancedButton()) << order;
            EXPECT_EQ(*(first + 1), editor->refreshButton()) << order;
        }

        // Back-tab walks the same way backwards.
        QList<QWidget *> backward = walkFromTheGrid(*window, false, TabPressesAroundTheWindow);
        // If Tab gives A, B, C, then Back-tab from the grid gives C, B, A. Reversed, the two lists
        // must match stop for stop, not merely hold the same widgets.
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward) << order;
    }
}

// Start takes the pending videos, and with them the editor that had the
// focus, from the list: the keyboard goes on in the grid.
TEST_F(KeyboardNavigationTest, AfterStartTheGridHasTheFocus)
{
    addVideos(1);
    const auto window = makeWindow();
    select({0});
    window->showMetaData();
    QCoreApplication::processEvents();
    const auto editor = window->sidebarView()->findChild<VLMetaDataViewController *>();
    ASSERT_TRUE(editor);
    // The focus has to sit inside the editor that Start takes away; otherwise the grid could have
    // it at the end for another reason.
    editor->refreshButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), editor->refreshButton());
    // Ctrl+Return is the shortcut of the Start command, pressed here while a button in the sidebar
    // has the focus.
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("controller->pendingVideos().isEmpty()"), [&] { return controller->pendingVideos().isEmpty(); })) << "the video was queued";
    // The focus may move only after the list has emptied, so it is waited for and not read once.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("QApplication::focusWidget() == grid(*window)"), [&] { return QApplication::focusWidget() == grid(*window); }))
        << describe(QApplication::focusWidget()).toStdString();
    // The conversion of the short sample ends before the list goes.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("videos.at(0)->status() >= VLJobStatusFinished"), [&] { return videos.at(0)->status() >= VLJobStatusFinished; }));
}

TEST_F(KeyboardNavigationTest, SectionHeadersTakeTheFocusAndOpenWithSpace)
{
    addVideos(1);
    const auto window = makeWindow();
    select({0});
    window->showMetaData();
    QCoreApplication::processEvents();
    // editor() counts in the order of the switch: 0 details, 1 metadata, 2 chapters, 3 tracks. The
    // cast fails if that order changes.
    auto *metadata = qobject_cast<VLMetaDataViewController *>(window->editor(1));
    ASSERT_TRUE(metadata);
    VLOutlineView *outline = metadata->outlineView();
    // Space toggles a group. Were Sorting open already, the first press would close it and the
    // checks below would run the wrong way round.
    ASSERT_FALSE(outline->isItemExpanded(QStringLiteral("Sorting")));

    // The headers must be stops whether their group is open or not; Sorting is known to be closed
    // here.
    const QList<QWidget *> walk = walkFromTheGrid(*window, true, TabPressesAroundTheWindow);
    for (const char *group : {"General", "Cast & Crew", "Sorting", "Advanced"})
        EXPECT_TRUE(walk.contains(outline->headerForGroup(QString::fromLatin1(group)))) << group;

    // Space on the focused header opens its group; Tab goes on into its rows.
    QWidget *sorting = outline->headerForGroup(QStringLiteral("Sorting"));
    sorting->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(outline->isItemExpanded(QStringLiteral("Sorting")));
    EXPECT_EQ(QApplication::focusWidget(), sorting);
    press(Qt::Key_Tab);
    // Turns the focused control back into its outline row. A negative row means that Tab left the
    // outline, and the two comparisons then place the row between the Sorting and Advanced
    // headers.
    const int row = outline->rowForView(QApplication::focusWidget());
    ASSERT_GE(row, 0);
    EXPECT_GT(row, outline->rowForItem(QStringLiteral("Sorting"))) << "a row of the opened group";
    EXPECT_LT(row, outline->rowForItem(QStringLiteral("Advanced"))) << "a row of the opened group";
    // The control's rectangle is moved into viewport coordinates first. Touching the visible part
    // is enough; it need not fit entirely.
    EXPECT_TRUE(outline->viewport()->rect().intersects(
        QRect(QApplication::focusWidget()->mapTo(outline->viewport(), QPoint()), QApplication::focusWidget()->size())))
        << "the control reached is scrolled into view";
    // Getting back to the header in one press also shows that the control reached before was the
    // first stop of the group.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), outline->headerForGroup(QStringLiteral("Sorting")));
    press(Qt::Key_Space);
    EXPECT_FALSE(outline->isItemExpanded(QStringLiteral("Sorting")));
}

TEST_F(KeyboardNavigationTest, CtrlTabLeavesTheChapterTableAndF6GoesFromAreaToArea)
{
    addVideos(1);
    const auto window = makeWindow();
    select({0});
    window->showChapters();
    QCoreApplication::processEvents();
    auto *chapters = qobject_cast<VLChaptersViewController *>(window->editor(2));
    ASSERT_TRUE(chapters);
    QTableWidget *table = chapters->outlineView();
    // The sample's own chapters are cleared first, so the table has exactly two rows. The track is
    // changed behind the editor's back, hence the updateUI() afterwards.
    chapters->chapters()->clearChapters();
    chapters->chapters()->addChapterWithTimestamp(QStringLiteral("Opening"), VLTime::zero());
    chapters->chapters()->addChapterWithTimestamp(QStringLiteral("Ending"), VLTime::make(500, 1000));
    chapters->updateUI();
    // Joins the window's areas into one list, which gives the neighbours the table should hand the
    // focus to.
    QList<QWidget *> stops;
    for (const QList<QWidget *> &area : window->keyViewAreas())
        stops += area;
    const qsizetype tableStop = stops.indexOf(table);
    // The table needs a stop on either side, as both are read with at() below. This also catches
    // -1, the result when the table is in no area.
    ASSERT_GT(tableStop, 0);
    ASSERT_LT(tableStop + 1, stops.size());

    // Tab and Ctrl+Tab both leave the table for the control after it, from
    // any cell; the arrow keys move between the cells.
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Tab, Qt::NoModifier}, std::pair{Qt::Key_Tab, Qt::ControlModifier}}) {
        // Each round has to go back into the table, because the press before moved the focus out
        // of it.
        table->setFocus(Qt::OtherFocusReason);
        table->setCurrentCell(1, 1);
        press(key, modifiers);
        EXPECT_EQ(QApplication::focusWidget(), stops.at(tableStop + 1))
            << describe(QApplication::focusWidget()).toStdString();
    }
    table->setFocus(Qt::OtherFocusReason);
    // Ctrl+Shift+Tab is sent as Back-tab with both modifiers and must reach the stop just before
    // the table.
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), stops.at(tableStop - 1));

    // F6: toolbar, grid, sidebar, and around; Shift+F6 backwards.
    grid(*window)->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_F6);
    EXPECT_TRUE(window->sidebarView()->isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_F6);
    EXPECT_TRUE(window->toolBar()->isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), grid(*window));
    // With three areas, one step back from the grid lands where two steps forward did: in the
    // toolbar.
    press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(window->toolBar()->isAncestorOf(QApplication::focusWidget()));
}
