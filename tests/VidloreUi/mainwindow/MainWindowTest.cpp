/*
 * Drives the main window through its commands, buttons and menus and compares what it shows with
 * the controller's state and the stored settings. A test prepares settings or videos, makes a
 * window on the fixture's controller, changes the selection, the queue or a video, and reads the
 * result. Settings go in before the window is made, since it takes them up as it opens. Buttons
 * and actions follow a change only after updateActions() or a turn of the event loop, so tests
 * call the first or wait for the second. Conversions run for real on short samples and are waited
 * for.
 */
#include "UiTestSupport.h"

#include "core/application/VLApplication.h"
#include "ui/about/VLAboutWindowController.h"
#include "ui/editors/controls/VLArtworkView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/mainwindow/VLNoSelectionViewController.h"
#include "ui/mainwindow/VLSidebarView.h"
#include "ui/welcome/VLWelcomeWindowController.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QAbstractItemView>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <QWidgetAction>

using uitest::VideoListFixture;
using Command = VLMainWindowController::Command;

namespace {

// The chosen editor is stored by class name and not by index: choosing index 2 stores
// "VLChaptersViewController".
QString storedController()
{
    return VLUserDefaults::standardUserDefaults()->stringForKey(QStringLiteral("VLSidebarController"));
}

// Gives -1 when the switch is not in the toolbar, which is how the tests recognise a collapsed
// sidebar.
int indexOfSwitchItem(const VLMainWindowController &window)
{
    return int(window.toolBar()->actions().indexOf(window.switchSidebarItem()));
}

} // namespace

class MainWindowTest : public VideoListFixture {
protected:
    // Settings such as the sidebar choice are read while the window is made, so a test that needs
    // a stored value has to set it before calling this.
    std::unique_ptr<VLMainWindowController> makeWindow()
    {
        auto window = std::make_unique<VLMainWindowController>(controller.get());
        window->show();
        return window;
    }
};

// Two things are kept apart here: currentSidebarIndex() is the editor the user chose, and
// shownSidebarController() is what the selection lets appear. The selection may change only the
// second.
TEST_F(MainWindowTest, SidebarFollowsTheSelectionWithoutChangingTheChoice)
{
    addVideos(2);
    const auto window = makeWindow();
    EXPECT_EQ(window->currentSidebarIndex(), 0) << "no stored choice: details";
    EXPECT_EQ(window->shownSidebarController(), window->noSelectionViewController());
    EXPECT_EQ(window->noSelectionViewController()->text(), QStringLiteral("No Video selected"));

    select({0});
    EXPECT_EQ(window->shownSidebarController(), window->editor(0));
    select({0, 1});
    EXPECT_EQ(window->shownSidebarController(), window->editor(0)) << "details edits several videos";

    // Chapters can be edited for one video only. With two selected the placeholder takes its
    // place, yet the choice is stored all the same.
    window->showChapters();
    EXPECT_EQ(window->shownSidebarController(), window->noSelectionViewController());
    EXPECT_EQ(window->noSelectionViewController()->text(), QStringLiteral("Multiple Videos selected"));
    EXPECT_EQ(storedController(), QStringLiteral("VLChaptersViewController"));

    // One selected video brings the chapters editor up with no further show call, because the
    // choice was kept.
    select({1});
    EXPECT_EQ(window->shownSidebarController(), window->editor(2));
    select({});
    EXPECT_EQ(window->shownSidebarController(), window->noSelectionViewController());
    EXPECT_EQ(window->currentSidebarIndex(), 2);
    EXPECT_EQ(storedController(), QStringLiteral("VLChaptersViewController"));
}

// The third name belongs to no editor and must fall back to index 0.
TEST_F(MainWindowTest, StoredChoiceIsRestoredAndUnknownOnesGiveDetails)
{
    const std::pair<const char *, int> cases[] = {
        {"VLTracksViewController", 3}, {"VLMetaDataViewController", 1}, {"VLNoSuchController", 0}};
    for (const auto &[stored, index] : cases) {
        VLUserDefaults::standardUserDefaults()->setObject(QString::fromLatin1(stored), QStringLiteral("VLSidebarController"));
        const auto window = makeWindow();
        EXPECT_EQ(window->currentSidebarIndex(), index) << stored;
        EXPECT_EQ(window->currentSidebarController(), window->editor(index)) << stored;
        // This holds for the unknown name too: details is shown, but "VLNoSuchController" stays in
        // the settings.
        EXPECT_EQ(storedController(), QString::fromLatin1(stored)) << "loading does not write the choice back";
    }
}

// The switch has a fixed place among the toolbar actions, so putting it back at the end would fail
// here.
TEST_F(MainWindowTest, CollapsingRemovesTheEditorSwitchAndShowingAnEditorPutsItBackAtIndexFour)
{
    const auto window = makeWindow();
    EXPECT_EQ(indexOfSwitchItem(*window), 4);
    window->toggleSidebar();
    EXPECT_TRUE(window->sidebarCollapsed());
    EXPECT_EQ(indexOfSwitchItem(*window), -1);
    EXPECT_EQ(storedText(QStringLiteral("VLSidebarCollapsed")), QStringLiteral("true"));

    // Collapsing again writes the setting and leaves the toolbar alone.
    VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("VLSidebarCollapsed"));
    const int toolbarItems = int(window->toolBar()->actions().size());
    window->setSidebarCollapsed(true);
    EXPECT_EQ(storedText(QStringLiteral("VLSidebarCollapsed")), QStringLiteral("true"));
    EXPECT_EQ(window->toolBar()->actions().size(), toolbarItems);

    // Choosing an editor opens a collapsed sidebar as well, and both settings are written.
    window->showMetaData();
    EXPECT_FALSE(window->sidebarCollapsed());
    EXPECT_EQ(indexOfSwitchItem(*window), 4);
    EXPECT_EQ(storedText(QStringLiteral("VLSidebarCollapsed")), QStringLiteral("false"));
    EXPECT_EQ(storedController(), QStringLiteral("VLMetaDataViewController"));
    EXPECT_GT(window->sidebarView()->width(), 0);
}

TEST_F(MainWindowTest, OpensCollapsedWhenStoredSo)
{
    // setObject() takes the value first and the key second.
    VLUserDefaults::standardUserDefaults()->setObject(true, QStringLiteral("VLSidebarCollapsed"));
    const auto window = makeWindow();
    EXPECT_TRUE(window->sidebarCollapsed());
    EXPECT_EQ(indexOfSwitchItem(*window), -1);
}

// Follows one button through the life of a video: disabled without videos, Start, Resume on a
// paused queue, Pause while it runs, and Start again at the end. updateActions() is called before
// the reads so that they do not depend on when the window updates itself.
TEST_F(MainWindowTest, StartButtonHasThreeStates)
{
    const auto window = makeWindow();
    QPushButton *start = window->mainViewController()->startButton();
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_FALSE(start->isEnabled()) << "no videos";
    // With no name of its own, Qt reports the button's text to assistive tools. A fixed name would
    // go on saying "Start" when the title is "Resume".
    EXPECT_EQ(start->accessibleName(), QString()) << "the accessible name follows the title";

    const auto video = addVideo(QStringLiteral("one.mp4"));
    window->updateActions();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(window->action(Command::Start)->isEnabled());

    // Entering and leaving the metadata group must be paired; in between, the video counts as
    // being looked up and cannot be started.
    video->enterMetadataGroup();
    window->updateActions();
    EXPECT_FALSE(start->isEnabled()) << "a lookup is running";
    EXPECT_FALSE(window->action(Command::Start)->isEnabled());
    video->leaveMetadataGroup();
    // The video becomes editable again some time after the group is left, so going on at once
    // could find Start still disabled.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));

    // The queue with nothing in it to pause: Start, as in the list, paused
    // or not; it starts the pending video.
    controller->showQueue();
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(start->isEnabled());
    // Pausing an idle queue changes the Pause action's title but not the button, since nothing is
    // there to resume.
    controller->togglePause();
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_EQ(window->action(Command::Pause)->text(), QStringLiteral("Resume")) << "also while disabled";
    EXPECT_FALSE(window->action(Command::Pause)->isEnabled());

    // Queued on the paused queue: Resume, and it resumes.
    controller->processVideo(video);
    // Starting a video first waits for its destination to be checked. Only when no start is
    // waiting is the video in the queue, and the button can say Resume.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the destination to answer"), [&] { return controller->waitingStarts() == 0; }));
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Resume"));
    EXPECT_TRUE(start->isEnabled());
    // The same button now resumes and does not start anything new, which isPaused() shows.
    start->click();
    EXPECT_FALSE(controller->isPaused());
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Pause"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be converted"),
                                [&] { return video->status() >= VLJobStatusFinished; }));
    // The button is left at Start but disabled, because the only video is converted and no other
    // is pending.
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Start")) << "nothing runs any more";
    EXPECT_FALSE(start->isEnabled()) << "and nothing waits";
}

// Video > Stop on a paused conversion ends the pause with it: the button
// leaves "Resume" and the next video started converts.
TEST_F(MainWindowTest, StopWhilePausedLetsTheNextVideoConvert)
{
    const auto stopped = addVideo(QStringLiteral("stopped.mp4"));
    const auto next = addVideo(QStringLiteral("next.mp4"));
    // Both videos write into the test's own directory, so the result can be looked for there at
    // the end.
    const QUrl out = QUrl::fromLocalFile(dir.path(QStringLiteral("out")));
    stopped->setDestination(out);
    next->setDestination(out);
    const auto window = makeWindow();
    QPushButton *start = window->mainViewController()->startButton();

    // The queue is paused while idle so that the sample, which converts in
    // a moment, cannot end before its job takes the pause: resumed and
    // paused again at once, the pause belongs to the job just started.
    controller->showQueue();
    controller->togglePause();
    controller->processVideo(stopped);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the destination to answer"), [&] { return controller->waitingStarts() == 0; }));
    controller->togglePause();
    controller->togglePause();
    // The rest of the test needs a paused job, not just a paused queue, so this is made certain
    // first.
    ASSERT_TRUE(stopped->job()->isPaused());
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Resume"));

    // Stop acts on the selected rows of the visible list, now the queue, so the row is looked up
    // in the model and not assumed.
    select({int(controller->model()->videos().indexOf(stopped))});
    window->updateActions();
    ASSERT_TRUE(window->action(Command::Stop)->isEnabled());
    window->action(Command::Stop)->trigger();
    // Cancelling the job and ending the pause may come at different moments; the title is read
    // only when both have happened.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the stopped video to end and the queue to run again"), [&] {
        return stopped->status() == VLJobStatusCancelled && !controller->isPaused();
    }));
    window->updateActions();
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_EQ(window->action(Command::Pause)->text(), QStringLiteral("Pause"));

    controller->processVideo(next);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the destination to answer"), [&] { return controller->waitingStarts() == 0; }));
    // The sample may already be converted here: the button only never
    // again offers to resume.
    window->updateActions();
    EXPECT_NE(start->text(), QStringLiteral("Resume")) << "it runs";
    // This wait ends on any status from Finished upwards, so that a conversion that goes wrong
    // does not run into the time limit. The next line then asks for Finished itself.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the next video to be converted"),
                                [&] { return next->status() >= VLJobStatusFinished; }));
    EXPECT_EQ(next->status(), VLJobStatusFinished);
    EXPECT_TRUE(QFileInfo::exists(next->outputURL().toLocalFile()));
}

// Remove depends on the selection, Stop on the list as well: in the list of pending videos it
// stays off even with a video selected.
TEST_F(MainWindowTest, RemoveAndStopFollowTheSelectionAndTheVisibleList)
{
    addVideos(2);
    const auto window = makeWindow();
    window->updateActions();
    QPushButton *remove = window->mainViewController()->removeButton();
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(window->action(Command::Remove)->isEnabled());
    select({1});
    window->updateActions();
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(window->action(Command::Stop)->isEnabled()) << "the pending list is visible";
    window->action(Command::Remove)->trigger();
    // Row 1 was selected, so the first video must be the one left. Checking the count alone would
    // miss the wrong one being removed.
    ASSERT_EQ(controller->model()->rowCount(), 1);
    EXPECT_EQ(controller->model()->videoAt(0), videos.at(0));
}

// With three videos the rows are 0 to 2. Moving past either end keeps the selection where it is
// and does not wrap around.
TEST_F(MainWindowTest, NextAndPreviousStopAtTheEnds)
{
    addVideos(3);
    const auto window = makeWindow();
    // Returns all selected rows, so a move that added to the selection and did not replace it
    // would fail the comparisons with a single row.
    const auto selectedRows = [this] {
        QList<int> rows;
        for (const QModelIndex &index : controller->selectionModel()->selectedRows())
            rows.append(index.row());
        return rows;
    };
    window->nextVideo();
    EXPECT_EQ(selectedRows(), QList<int>{2}) << "nothing selected: the last video";
    window->nextVideo();
    EXPECT_EQ(selectedRows(), QList<int>{2});
    window->previousVideo();
    EXPECT_EQ(selectedRows(), QList<int>{1});
    select({0});
    window->previousVideo();
    EXPECT_EQ(selectedRows(), QList<int>{0});
    window->selectAllVideos();
    EXPECT_EQ(selectedRows().size(), 3);
}

// An item is 256 by 284 at zoom 1. A step of 0.05 adds 256 * 0.05 = 12.8 to the width and the same
// 12.8 to the height, where scaling the full height would add 14.2.
TEST_F(MainWindowTest, ZoomCommandsStoreTheSinglePrecisionZoomAndGrowItemsBy12Point8)
{
    const auto window = makeWindow();
    VLImageBrowserViewController *grid = window->mainViewController()->imageBrowserViewController();
    EXPECT_FLOAT_EQ(grid->zoom(), 1.0f);
    const QSizeF before = grid->itemSize();
    EXPECT_EQ(before, QSizeF(256, 284));

    grid->setZoom(1.5f);
    // Only the zoom commands write the setting; setZoom() alone must leave it unset.
    EXPECT_EQ(storedText(QStringLiteral("VLImageBrowserZoom")), QString()) << "setting the zoom stores nothing";
    grid->setZoom(1.0f);

    window->action(Command::ZoomIn)->trigger();
    // The stored number is the float nearest to 1.05 written out with double precision. A zoom
    // computed in double would be stored as other digits.
    EXPECT_EQ(storedText(QStringLiteral("VLImageBrowserZoom")), QStringLiteral("1.0499999523162842"));
    EXPECT_NEAR(grid->itemSize().width() - before.width(), 12.8, 1e-4);
    EXPECT_NEAR(grid->itemSize().height() - before.height(), 12.8, 1e-4);

    // Bounded, and the bounded value is the one stored.
    grid->setZoom(0.26f);
    window->zoomOut();
    window->zoomOut();
    EXPECT_FLOAT_EQ(grid->zoom(), 0.25f);
    EXPECT_FLOAT_EQ(VLUserDefaults::standardUserDefaults()->objectForKey(QStringLiteral("VLImageBrowserZoom")).toFloat(),
                    0.25f);
    // At the upper end 3.99 + 0.05 = 4.04 is held at 4.
    grid->setZoom(3.99f);
    window->zoomIn();
    EXPECT_FLOAT_EQ(grid->zoom(), 4.0f);
}

// The setting holds the build for which the window was last shown. The four cases are nothing
// stored, an older build, this build and a newer one; only the first two show it.
TEST_F(MainWindowTest, WelcomeWindowShowsOncePerBuild)
{
    const QString key = QStringLiteral("VLWelcomeWindowShown");
    struct Case {
        QVariant stored;
        bool shown;
    };
    const Case cases[] = {{QVariant(), true},
                          {VLMainWindowController::buildNumber() - 1, true},
                          {VLMainWindowController::buildNumber(), false},
                          {VLMainWindowController::buildNumber() + 1, false}};
    for (const Case &c : cases) {
        VLUserDefaults::standardUserDefaults()->setObject(c.stored, key);
        const auto window = makeWindow();
        // Events are processed first, so that a welcome window opened from the event loop is
        // counted too.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->welcomeWindowController() != nullptr, c.shown) << c.stored.toString().toStdString();
        // Showing the window stores the current build. When it is not shown the setting stays as
        // it was, so a number from a newer build is not lowered.
        const qint64 expected = c.shown ? VLMainWindowController::buildNumber() : c.stored.toLongLong();
        EXPECT_EQ(VLUserDefaults::standardUserDefaults()->integerForKey(key), expected);
    }
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName)
{
    const auto window = makeWindow();
    EXPECT_EQ(window->accessibleName(), QStringLiteral("Vidlore"));
    VLMainViewController *pane = window->mainViewController();
    EXPECT_EQ(pane->addButton()->accessibleName(), QStringLiteral("Add"));
    EXPECT_EQ(pane->removeButton()->accessibleName(), QStringLiteral("Remove"));
    EXPECT_EQ(pane->zoomSlider()->accessibleName(), QStringLiteral("Zoom"));
    // The accessible name belongs to the item view inside the controller's widget, which is found
    // by its type.
    EXPECT_EQ(pane->imageBrowserViewController()->findChild<QAbstractItemView *>()->accessibleName(),
              QStringLiteral("Videos"));
    // The texts are compared in full, including the three dots on the commands that ask for more.
    const std::pair<Command, const char *> titles[] = {
        {Command::Add, "Add Videos..."}, {Command::PerformFindPanelAction, "Find..."},
        {Command::SelectAllVideos, "Select All Videos"}, {Command::ShowDetails, "Show Details"},
        {Command::ShowTracks, "Show Tracks"}, {Command::ToggleSidebar, "Toggle Sidebar"},
        {Command::ToggleQueue, "Toggle Queue"}, {Command::ZoomIn, "Zoom In"}, {Command::ShowFile, "Show in File Manager"},
        {Command::ShowTrack, "Show in Library"}, {Command::PreviousVideo, "Previous Video"}, {Command::Remove, "Remove"}};
    for (const auto &[command, title] : titles)
        EXPECT_EQ(window->action(command)->text(), QString::fromLatin1(title));
    EXPECT_EQ(window->action(Command::Start)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(window->action(Command::ShowChapters)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_3));
}

// Follows the hint of one grid through the empty list, the empty queue and a list whose videos
// have all been started, then does the same for an artwork view on its own.
TEST_F(MainWindowTest, EmptyPlacesSayHowToFillThem)
{
    const auto window = makeWindow();
    QLabel *hint = window->mainViewController()->imageBrowserViewController()->emptyHint();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QStringLiteral("Drop video files or folders here"))) << hint->text().toStdString();
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents)) << "drops reach the grid below";
    addVideos(1);
    EXPECT_FALSE(hint->isVisible());
    // The video is pending and not queued, so switching to the queue shows an empty grid again,
    // with a text of its own.
    controller->toggleQueue();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QStringLiteral("No videos are queued"))) << hint->text().toStdString();
    controller->toggleQueue();
    EXPECT_FALSE(hint->isVisible());

    // Once started, the videos are in the queue only: the list says where
    // they are, not that there are none.
    addVideos(1);
    controller->processPendingVideos();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("both videos to be converted"), [&] {
        return std::all_of(videos.cbegin(), videos.cend(), [](const auto &v) { return v->status() >= VLJobStatusFinished; });
    }));
    controller->showVideos();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(hint->text().contains(QStringLiteral("No videos yet"))) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains(QStringLiteral("The 2 videos you started are in the queue"))) << hint->text().toStdString();
    // Removing a started video changes the hint at once: 2 gives the plural, 1 the singular, and 0
    // the text of a list that never had any.
    controller->removeVideo(videos.at(0));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("The video you started is in the queue"))) << hint->text().toStdString();
    controller->removeVideo(videos.at(1));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("No videos yet"))) << hint->text().toStdString();

    // Artwork deleted: its place says so, and how to bring one back.
    VLArtworkView artwork;
    // The view is tested without a window or an editor; it needs nothing but a size and an image.
    artwork.resize(200, 200);
    artwork.setObjectValue(QImage(QSize(16, 16), QImage::Format_RGB32));
    EXPECT_TRUE(artwork.imageView()->text().isEmpty());
    // A null image stands for no artwork and brings the text up. The description for assistive
    // tools must carry the same words.
    artwork.setObjectValue(QImage());
    EXPECT_EQ(artwork.imageView()->text(), QStringLiteral("No artwork. Drop a picture here."));
    EXPECT_EQ(artwork.imageView()->accessibleDescription(), artwork.imageView()->text());
    // A disabled view takes no picture, so the invitation to drop one must go.
    artwork.setEnabled(false, 0);
    EXPECT_EQ(artwork.imageView()->text(), QStringLiteral("No artwork."));
}

// Unlike the tests above, this one never calls updateActions(): the window has to notice each
// change by itself, and waitFor() gives it the time.
TEST_F(MainWindowTest, ValidationRunsOnEveryStateChange)
{
    addVideos(2);
    const auto window = makeWindow();
    QAction *remove = window->action(Command::Remove);
    QAction *refresh = window->action(Command::RefreshMetadata);
    QAction *stopLoading = window->action(Command::StopLoadingMetadata);
    QCoreApplication::processEvents();
    EXPECT_FALSE(remove->isEnabled());

    select({1});
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("remove->isEnabled() && refresh->isEnabled()"), [&] { return remove->isEnabled() && refresh->isEnabled(); }));
    // Refreshing and stopping a lookup exclude each other: entering the group turns the first off
    // and the second on, and leaving it swaps them back.
    videos.at(1)->enterMetadataGroup();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("!refresh->isEnabled() && stopLoading->isEnabled()"), [&] { return !refresh->isEnabled() && stopLoading->isEnabled(); }));
    EXPECT_FALSE(window->mainViewController()->startButton()->isEnabled());
    videos.at(1)->leaveMetadataGroup();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("refresh->isEnabled() && !stopLoading->isEnabled()"), [&] { return refresh->isEnabled() && !stopLoading->isEnabled(); }));
    EXPECT_TRUE(window->mainViewController()->startButton()->isEnabled());

    // Switching lists leaves no selected row, so Remove has to go off although the video is still
    // pending.
    controller->showQueue();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("!remove->isEnabled()"), [&] { return !remove->isEnabled(); })) << "the queue holds nothing to select";
    EXPECT_TRUE(window->queueToolbarItem()->isChecked());
    controller->showVideos();
    EXPECT_FALSE(window->queueToolbarItem()->isChecked());
}

// Triggers the items of the Help menu and records the addresses they ask for, then looks for the
// headings and a link in the credits.
TEST_F(MainWindowTest, HelpMenuOpensTheWebPagesAndTheAboutWindowNamesItsCredits)
{
    const auto window = makeWindow();
    QMenu *help = nullptr;
    // The menu is found by its title without the mnemonic mark, so another letter for the mnemonic
    // does not matter.
    for (QAction *menu : window->menuBar()->actions()) {
        if (QString(menu->text()).remove(u'&') == QStringLiteral("Help"))
            help = menu->menu();
    }
    ASSERT_NE(help, nullptr);

    QList<QUrl> opened;
    VLApplication *application = VLApplication::sharedApplication();
    // Stands in for the browser: the address is noted, nothing is opened, and true reports success
    // to the caller.
    application->setURLOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    for (QAction *item : help->actions()) {
        // The feedback item is left out, as it is not among the pages expected below.
        if (!item->isSeparator() && item->text() != QStringLiteral("Send Feedback..."))
            item->trigger();
    }
    // The application object is shared and outlives this test, while the opener holds a reference
    // to the local list. It must be taken out before the list goes.
    application->setURLOpener({});
    using Page = VLApplication::WebPage;
    // The lists are compared in order, so a page that is missing, opened twice or moved within the
    // menu fails.
    EXPECT_EQ(opened, (QList<QUrl>{VLApplication::webPageURL(Page::Help), VLApplication::webPageURL(Page::Website),
                                   VLApplication::webPageURL(Page::TheMovieDB), VLApplication::webPageURL(Page::TheTVDB),
                                   VLApplication::webPageURL(Page::SquaredTVArt)}));
    for (const QUrl &url : opened)
        EXPECT_EQ(url.scheme(), QStringLiteral("https")) << url.toString().toStdString();

    const QString credits = VLAboutWindowController::creditsHTML();
    for (const char *heading : {"Programming", "Ideas, Testing", "Translators", "Special thanks to"})
        EXPECT_TRUE(credits.contains(QLatin1String(heading))) << heading;
    // The credits must carry the same address as the menu item, taken from the one function that
    // supplies both.
    EXPECT_TRUE(credits.contains(VLApplication::webPageURL(Page::TheTVDB).toString()));
}
