// One location on a drive that stops answering x what the user does in the
// window, where only the window reaches that location: files dropped on a
// video or on the details' artwork well, a rule file imported, the folder rules are exported to, the folder
// the rule choosers last showed. The work that needs the drive says it waits
// (naming the drive) and is answered once: when the drive answers, or at once
// when it is cancelled (its video removed). The work that does not need it
// (a local file dropped on another video, every preferences pane) is done
// while the drive still stalls, and the main thread never waits on it.
#include "StalledDrive.h"
#include "../mainwindow/UiTestSupport.h"

#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ui/editors/controls/VLArtworkView.h"
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "rules/store/VLRulesController.h"
#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLGridItemState.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/preferences/VLPreferencesPane.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include "VLUserPrompt.h"
#include "base/platform/VLUserDefaults.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QBuffer>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>

#include <optional>

namespace {

#ifdef VL_STALLED_FS_PATH

// One cue, from 0.1 s to 0.9 s: attaching this file adds exactly one track, which is what the "+
// 1" comparisons below count on.
const QByteArray subtitleBytes = "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n";

// Encodes a 64 x 48 picture as PNG in memory, for the drive to serve as a file's content. The size
// matters: the artwork well is later expected to hold an image of exactly these dimensions.
QByteArray pictureBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Adds a grid over the fixture's video list, and drops files on its tiles by row. The test body
// makes a new grid for each case, since each case adds and removes its own videos.
class StalledWindowWork : public uitest::VideoListFixture {
protected:
    // Runs also when an ASSERT has left the test body halfway through a case. The choosers may
    // then still hold lambdas that refer to locals of that case, and the stored folder may name a
    // drive that is gone, so both are cleared here as well as at the end of each case.
    void TearDown() override
    {
        VLRuleFileChooser::setSaveChooser(nullptr);
        VLRuleFileChooser::setOpenChooser(nullptr);
        VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("VLLastRulesLocation"));
        // The grid was made with a bare pointer to the fixture's controller, so it has to go
        // before the base class takes its things down.
        grid.reset();
        VideoListFixture::TearDown();
    }

    // Files dropped on a tile of the grid, as a drag from a file manager
    // delivers them; answers whether the drop was taken as an attachment.
    bool dropOn(int row, const QList<QUrl> &urls)
    {
        // The rectangle is in the viewport's coordinates, which is why the drop below is sent to
        // the viewport and not to the view around it. The grid must have been shown and laid out
        // by then.
        const QRect rect = grid->collectionView()->visualRect(controller->model()->index(row));
        // Centred across the tile and a third of the way down: a tile with its top at 30 and a
        // height of 150 is hit at y = 80.
        const QPoint point(rect.center().x(), rect.top() + rect.height() / 3);
        bool accepted = false;
        // The action and the flag must both agree. The call stands left of &&, so it has filled in
        // `accepted` before that is read.
        return uitest::dropFiles(grid->collectionView()->viewport(), point, urls, &accepted) == Qt::LinkAction && accepted;
    }

    std::unique_ptr<VLImageBrowserViewController> grid;
};

// What a video shows of files dropped on it that wait for their drive.
QString tileSays(const VLVideo &video)
{
    // Worked out from the video itself and not read off a painted tile, so it can still be asked
    // about a video that has left the list.
    return VLGridItemState::accessibleDescription(video);
}

// Each case goes through the same stages: mount a drive, begin work on it, do unrelated work while
// it stalls, check that the first work says it waits, then end the wait and check the one answer.
// The cases share the fixture's controller, the stored rules and the choosers, so each cleans up
// after itself. An ASSERT that fails ends the whole test, not just its case.
TEST_F(StalledWindowWork, OnlyTheWorkThatNeedsTheStalledDriveWaits)
{
    if (const QString missing = vltest::StalledDrive::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // A new location needs a branch in each of the four switches below (the file's name and
    // content, how the work begins, how it says it waits, what the answer brings), and a place in
    // `dropped` if it is a drop on a tile.
    enum class Location { DroppedSubtitle, DroppedChapters, DroppedPicture, DroppedAfterLocalFile, PictureOnArtworkWell,
                          ImportedRuleFile, RuleExportFolder, LastRulesFolder };
    // How the wait ends. The last two apply to drops on a video: there the user's action answers
    // the drop while the drive still stalls.
    enum class Then { DriveAnswers, VideoRemoved, VideoStarted };
    struct Case {
        const char *what;
        Location location;
        // The calls of the drive that stall.
        const char *calls;
        Then then = Then::DriveAnswers;
    };
    // Between them the cases stall the status, the opening and the reading of a file, so a wait is
    // met at each step of taking one in.
    const Case cases[] = {
        {"a dropped subtitle file", Location::DroppedSubtitle, "read"},
        {"a dropped subtitle file, its video removed", Location::DroppedSubtitle, "stat", Then::VideoRemoved},
        {"a dropped chapter file", Location::DroppedChapters, "open"},
        {"a dropped chapter file, its video started", Location::DroppedChapters, "read", Then::VideoStarted},
        {"a dropped picture", Location::DroppedPicture, "read"},
        {"a dropped picture, its video removed", Location::DroppedPicture, "open", Then::VideoRemoved},
        // The drive named is the one that holds the drop, not the first file's.
        {"a local subtitle dropped with a picture from the drive", Location::DroppedAfterLocalFile, "read"},
        {"a picture dropped on the artwork well", Location::PictureOnArtworkWell, "read"},
        {"an imported rule file", Location::ImportedRuleFile, "read"},
        {"the folder rules are exported to", Location::RuleExportFolder, "stat"},
        {"the folder the rule choosers last showed", Location::LastRulesFolder, "stat"},
    };
    // Two chapters, the count expected of the video once the file is read.
    const QString chapters = QStringLiteral("00:00:00.000 Opening\n00:00:00.500 Middle\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString name;
        QByteArray content;
        // The locations without content get the drive's default file of 1024 zero bytes. So
        // "out.rule" and "Rules" are plain files on the drive, although the second is used as a
        // folder: its status does not answer before the chooser has given up on it.
        switch (c.location) {
        case Location::DroppedSubtitle: name = QStringLiteral("far.srt"), content = subtitleBytes; break;
        case Location::DroppedChapters: name = QStringLiteral("far.txt"), content = chapters.toUtf8(); break;
        case Location::DroppedPicture:
        case Location::DroppedAfterLocalFile:
        case Location::PictureOnArtworkWell: name = QStringLiteral("far.png"), content = pictureBytes(); break;
        case Location::ImportedRuleFile: name = QStringLiteral("far.rule"), content = uitest::ruleFileBytes(QStringLiteral("Far")); break;
        case Location::RuleExportFolder: name = QStringLiteral("out.rule"); break;
        case Location::LastRulesFolder: name = QStringLiteral("Rules"); break;
        }
        // The drive's watchdog starts counting here. All that follows up to release(), the walk
        // through the preferences panes included, has to fit in its 20 seconds, or the check at
        // the end of the case fails.
        vltest::StalledDrive drive(QString::fromLatin1(c.calls), name, content);
        ASSERT_TRUE(drive.mounted());
        const bool dropped = c.location == Location::DroppedSubtitle || c.location == Location::DroppedChapters ||
                             c.location == Location::DroppedPicture || c.location == Location::DroppedAfterLocalFile;
        // Starts from no user rules, so that an import can be told by the count going from 0 to 1.
        VLRulesController().saveRules({}, nullptr);
        // The order of these two calls gives the rows used by dropOn(): 0 is the target, 1 the
        // other video.
        const std::shared_ptr<VLVideo> target = addVideo(QStringLiteral("target.mp4"));
        const std::shared_ptr<VLVideo> other = addVideo(QStringLiteral("other.mp4"));
        ASSERT_TRUE(target && other);
        grid = std::make_unique<VLImageBrowserViewController>(controller.get());
        grid->resize(1200, 700);
        grid->show();
        // Lets the shown grid handle its pending events before a drop asks where a tile lies.
        QCoreApplication::processEvents();
        auto *rules = new VLRulesPreferencesViewController;
        VLPreferencesWindowController preferences({}, rules);
        // Made anew for each case and before its work begins, so its count starts at 0 and an
        // early message is not missed.
        QSignalSpy told(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
        // The videos may come with tracks and chapters of their own, so later checks compare with
        // these counts and not with zero.
        const int tracksBefore = int(target->job()->tracks().size());
        const qsizetype chaptersBefore = target->chapters()->chapterCount();

        // The work on the location begins.
        QString choosersFolder;
        // Filled for the artwork well alone. It lives outside the switch because the later checks
        // need it, and whether it is filled also tells them which control to ask.
        std::optional<VLArtworkView> well;
        switch (c.location) {
        case Location::DroppedSubtitle:
        case Location::DroppedChapters:
        case Location::DroppedPicture:
            // The drop has to be taken at once, while the drive still withholds one of the calls
            // needed to read the file.
            EXPECT_TRUE(dropOn(0, {QUrl::fromLocalFile(drive.filePath())}));
            break;
        case Location::DroppedAfterLocalFile: {
            // Local and complete before the drop, and listed first, so the drop begins with a file
            // that can be read and then meets the one that cannot.
            const QString near = dir.path(QStringLiteral("near.srt"));
            QFile file(near);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(subtitleBytes);
            file.close();
            EXPECT_TRUE(dropOn(0, {QUrl::fromLocalFile(near), QUrl::fromLocalFile(drive.filePath())}));
            break;
        }
        case Location::PictureOnArtworkWell: {
            well.emplace();
            well->resize(100, 100);
            well->show();
            // The events keep a pointer to this data and no copy, so it has to outlive both of
            // them.
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(drive.filePath())});
            // The well gets the enter event before the drop, in the order a real drag delivers
            // them.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&*well, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&*well, &drop);
            EXPECT_TRUE(drop.isAccepted());
            break;
        }
        case Location::ImportedRuleFile:
            // Stands for the user's choice without showing a dialog. It refers to this case's
            // drive, so it must be taken out again before the drive goes.
            VLRuleFileChooser::setOpenChooser([&](QWidget *, const QString &, const QStringList &) {
                return drive.filePath();
            });
            rules->importRule();
            break;
        case Location::RuleExportFolder:
            // The stored rules were emptied above, so one is brought in from memory first: the
            // export needs something to write.
            ASSERT_TRUE(rules->importRuleData(uitest::ruleFileBytes(QStringLiteral("Mine")), nullptr));
            VLRuleFileChooser::setSaveChooser([&](QWidget *, const QString &) { return drive.filePath(); });
            rules->exportRules(true);
            break;
        case Location::LastRulesFolder:
            // Stored as a URL string, not as a plain path, and before the import begins, since
            // that is when the chooser's starting folder is worked out.
            VLUserDefaults::standardUserDefaults()->setObject(QUrl::fromLocalFile(drive.filePath()).toString(),
                                                              QStringLiteral("VLLastRulesLocation"));
            VLRuleFileChooser::setOpenChooser([&](QWidget *, const QString &start, const QStringList &) {
                // Notes the folder the chooser would open at. Returning an empty path then leaves
                // no file to import.
                choosersFolder = start;
                return QString();
            });
            rules->importRule();
            break;
        }
        vltest::expectAnswersWhileStalled(drive);

        // What does not need the drive is done while it stalls: a local
        // subtitle dropped on another video, every preferences pane.
        const int otherTracks = int(other->job()->tracks().size());
        const QString local = dir.path(QStringLiteral("local.srt"));
        {
            // The inner scope closes the file, and so writes out its bytes, before the drop hands
            // over its path.
            QFile file(local);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(subtitleBytes);
        }
        EXPECT_TRUE(dropOn(1, {QUrl::fromLocalFile(local)}));
        // The drive has not been released yet, so this passes only if the drop on one video is not
        // held up behind the stalled drop on another.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the local subtitle to be attached to the other video"),
                                    [&] { return int(other->job()->tracks().size()) == otherTracks + 1; }));
        preferences.showWindow();
        // The main thread is checked after each pane, so one that looked at the drive on being
        // shown is named by the trace of its own case and pane check.
        for (int pane = 0; pane < preferences.panes().size(); ++pane) {
            preferences.selectPaneAtIndex(pane);
            QCoreApplication::processEvents();
            EXPECT_TRUE(preferences.panes().at(pane)->isVisible()) << "pane " << pane;
            vltest::expectAnswersWhileStalled(drive);
        }

        // The work that needs the drive says it waits, naming it, and is
        // not answered yet.
        const QString waitingNote = QStringLiteral("Waiting for the drive of \u201c%1\u201d").arg(QFileInfo(drive.filePath()).path());
        // The note names the folder that holds the file: for a file "far.srt" in the mount point
        // it is the mount point's path. Taking that path apart works on the text alone and asks
        // the drive nothing.
        switch (c.location) {
        case Location::DroppedSubtitle:
        case Location::DroppedChapters:
        case Location::DroppedPicture:
        case Location::DroppedAfterLocalFile:
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the tile to say its files wait for the drive"),
                                        [&] { return tileSays(*target).contains(waitingNote); }))
                << tileSays(*target).toStdString();
            // The other video's drop is done by now, and the target's wait must not show on its
            // tile.
            EXPECT_TRUE(tileSays(*other).isEmpty() || !tileSays(*other).contains(QStringLiteral("Waiting")));
            EXPECT_EQ(told.count(), 0);
            break;
        case Location::PictureOnArtworkWell:
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the well to say its picture waits for the drive"), [&] {
                return well->imageView()->accessibleDescription().contains(waitingNote);
            })) << well->imageView()->accessibleDescription().toStdString();
            EXPECT_TRUE(well->image().isNull());
            break;
        case Location::ImportedRuleFile:
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the pane to say the import waits for the drive"), [&] {
                return !rules->fileStatus()->isHidden() && rules->fileStatus()->text().contains(waitingNote);
            })) << rules->fileStatus()->text().toStdString();
            // Nothing may be stored before the file has been read whole.
            EXPECT_TRUE(VLRulesController().fetchUserRules(nullptr).isEmpty());
            break;
        case Location::RuleExportFolder:
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the pane to say the export waits for the drive"), [&] {
                return !rules->fileStatus()->isHidden() && rules->fileStatus()->text().contains(waitingNote);
            })) << rules->fileStatus()->text().toStdString();
            EXPECT_FALSE(rules->findChild<QMessageBox *>());
            break;
        case Location::LastRulesFolder:
            // Not needed: the chooser gives it up and opens at home.
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the chooser to open"), [&] { return !choosersFolder.isEmpty(); }));
            // This comes before release(), so the chooser opened without an answer from the drive.
            EXPECT_EQ(choosersFolder, QDir::homePath());
            break;
        }

        if (c.then == Then::VideoRemoved) {
            // Answered at once, with why, and only once.
            controller->removeVideo(target);
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the removal to answer the drop"), [&] { return told.count() == 1; }));
            EXPECT_TRUE(told.value(0).value(0).toString().contains(QStringLiteral("removed")))
                << told.value(0).value(0).toString().toStdString();
            // The local shared pointer keeps the video alive after its removal from the list, so
            // its state can still be asked for.
            EXPECT_FALSE(tileSays(*target).contains(QStringLiteral("Waiting")));
            drive.release();
            // Gives a late result its chance to arrive. The count must stay at 1: the drop was
            // already answered by the removal.
            vltest::handlePostedEvents();
            EXPECT_EQ(told.count(), 1);
        } else if (c.then == Then::VideoStarted) {
            // Its files could only be refused once read: they are at once,
            // and the queued video no longer says it waits for their drive.
            controller->togglePause();
            // The controller's pause was toggled just before, so the video is expected to stay
            // queued while the checks run. It is toggled back at the end of this branch for the
            // cases that follow.
            controller->processVideo(target);
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to queue the video"),
                                        [&] { return target->status() == VLJobStatusQueued; }));
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Start to answer the drop"), [&] { return told.count() == 1; }));
            EXPECT_TRUE(told.value(0).value(0).toString().contains(QStringLiteral("too late")))
                << told.value(0).value(0).toString().toStdString();
            EXPECT_FALSE(tileSays(*target).contains(QStringLiteral("Waiting"))) << tileSays(*target).toStdString();
            drive.release();
            vltest::handlePostedEvents();
            EXPECT_EQ(told.count(), 1);
            // The chapter file can be read by now, yet its chapters must not reach a video that
            // was queued before they came.
            EXPECT_EQ(target->chapters()->chapterCount(), chaptersBefore);
            controller->togglePause();
        } else {
            drive.release();
            switch (c.location) {
            case Location::DroppedSubtitle:
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the subtitle to be attached"), [&] {
                    return int(target->job()->tracks().size()) == tracksBefore + 1;
                }));
                break;
            case Location::DroppedChapters:
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the chapters to be taken"), [&] {
                    // Exactly two, whatever the video had before: the chapters of the file replace
                    // its own and are not added to them. The earlier count is printed on failure.
                    return target->chapters()->chapterCount() == 2;
                })) << chaptersBefore;
                break;
            case Location::DroppedPicture:
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the artwork to be taken"),
                                            [&] { return !target->metaData()->artwork().isNull(); }));
                break;
            case Location::DroppedAfterLocalFile:
                // Both files of the one drop must arrive, each as its own kind: the subtitle as a
                // track, the picture as artwork.
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the subtitle and the artwork to be taken"), [&] {
                    return int(target->job()->tracks().size()) == tracksBefore + 1 &&
                           !target->metaData()->artwork().isNull();
                }));
                break;
            case Location::PictureOnArtworkWell:
                // The full 64 x 48 is expected although the well is 100 x 100: it keeps the
                // picture as read, not scaled to its own size.
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the well to take the picture"),
                                            [&] { return well->image().size() == QSize(64, 48); }));
                EXPECT_FALSE(well->imageView()->accessibleDescription().contains(QStringLiteral("Waiting")));
                EXPECT_EQ(told.count(), 0);
                break;
            case Location::ImportedRuleFile:
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the rule to be imported"),
                                            [&] { return VLRulesController().fetchUserRules(nullptr).size() == 1; }));
                break;
            case Location::RuleExportFolder: {
                // A file there is no folder: the failure is told.
                QMessageBox *failure = nullptr;
                // The assignment inside the condition keeps the box that was found, so it can be
                // closed below.
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the export's failure to be told"),
                                            [&] { return (failure = rules->findChild<QMessageBox *>()); }));
                if (failure)
                    failure->close();
                break;
            }
            case Location::LastRulesFolder:
                // Nothing is left to wait for: the chooser opened while the drive still stalled.
                break;
            }
            // The wait must also stop showing where it was shown: on the tile for drops, on the
            // rules pane for the rest. The artwork well has been checked in its own branch above.
            if (dropped) {
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the tile to stop saying it waits"),
                                            [&] { return !tileSays(*target).contains(QStringLiteral("Waiting")); }));
                EXPECT_EQ(told.count(), 0) << told.value(0).value(0).toString().toStdString();
            } else if (!well) {
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the pane to stop saying it waits"), [&] {
                    return rules->fileStatus()->isHidden() || !rules->fileStatus()->text().contains(waitingNote);
                }));
            }
        }
        // The flag stays set once the watchdog has fired, so asking after release() still tells
        // which of the two ended the stall.
        EXPECT_FALSE(drive.releasedByWatchdog()) << "the main thread waited on the stalled drive";
        grid.reset();
        // In the removal case the target has already left the list, so the controller is given it
        // a second time here. With both gone, the next case's target is row 0 again.
        for (const std::shared_ptr<VLVideo> &video : {target, other})
            controller->removeVideo(video);
        videos.clear();
        // The lambdas refer to `drive` and `choosersFolder`, which end with this pass of the loop.
        VLRuleFileChooser::setSaveChooser(nullptr);
        VLRuleFileChooser::setOpenChooser(nullptr);
        VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("VLLastRulesLocation"));
    }
}

#else

// Shares its suite name with the fixture above, which works because just one of the two is
// compiled: GoogleTest does not let TEST and TEST_F mix in one suite.
TEST(StalledWindowWork, NeedsStalledFs)
{
    GTEST_SKIP() << "stalled-fs is not built here (no libfuse headers)";
}

#endif

} // namespace
