/*
 * Checks how a video finds its output name, prepares for processing and is then processed, using
 * real movie files in a test folder. A video is given a destination and a file name, prepared, and
 * its operation is run on a second thread while the main thread keeps turning, because parts of
 * the work are handed to the main thread. The results are read from the video's status,
 * destination and file name and from the files on disk. The last tests replace the shared user
 * prompt with a scripted one and lock the destination folder, so that preparing has to ask for
 * another folder. The listed check, the library path, the prompt and the stored folder grants are
 * global, so they are reset after use.
 */
#include "VideoTestSupport.h"

#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"
#include "WithoutPermissionOverride.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLUserDefaults.h"
#include "core/video/VLKeyPath.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLSettings.h>

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class VideoProcessingTest : public VideoFixture {
protected:
    void TearDown() override
    {
        // A test may have installed a check that captures its own local variables, so it is
        // removed before the next test can call it.
        VLVideo::setListedCheck({});
        VideoFixture::TearDown();
    }

    // Runs the video's processing operation on a thread of its own, as the
    // encoding queue does, while the main thread turns.
    void process(const std::shared_ptr<VLVideo> &video)
    {
        const std::shared_ptr<VLOperation> operation = video->operation();
        // Set by the worker and polled by the main thread, which cannot simply join: that would
        // stop the main thread from turning while the operation may need it.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            operation->main();
            done = true;
        });
        // EXPECT rather than ASSERT, because the join below has to be reached. Destroying a thread
        // object that is still joinable ends the whole program.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("done.load()"), [&] { return done.load(); }));
        worker.join();
    }

    // Reduces a URL to its last component for the checks where the folder does not matter.
    static QString name(const QUrl &url) { return QFileInfo(url.toLocalFile()).fileName(); }
};

} // namespace

TEST_F(VideoProcessingTest, OutputNameIsNumberedPastExistingFiles)
{
    const QString source = makeMovie(QStringLiteral("Show.mkv"));
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    // With neither a destination nor a file name, the output goes beside the source under the
    // source's base name, so "Show.mkv" gives "Show.m4v".
    video->setDestination({});
    video->setFileName({});
    EXPECT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(path(QStringLiteral("Show.m4v"))));
    // The content is irrelevant; the mere existence of the file makes the name taken. Both files
    // stay for the rest of the test, and the table below counts on them.
    writeFile(QStringLiteral("Show.m4v"), "taken");
    EXPECT_EQ(name(video->lookUpOutputURL()), QStringLiteral("Show-1.m4v"));
    writeFile(QStringLiteral("Show-1.m4v"), "taken");
    EXPECT_EQ(name(video->lookUpOutputURL()), QStringLiteral("Show-2.m4v"));

    // The name is kept as it is written: the editor and the scripting
    // interface read back what the output will be called.
    struct Case {
        const char *fileName;
        // What the video reports as its file name after the setter has removed the characters it
        // does not accept.
        const char *kept;
        // The name of the output itself, which can differ from the kept one by its extension or by
        // falling back to the source's name.
        const char *expected;
    };
    // In "../escaped/name.m4v" the slashes and the leading dots go, which leaves
    // "escapedname.m4v". The name ".." loses everything, so the source's name is used, and with
    // "Show.m4v" and "Show-1.m4v" taken it becomes "Show-2.m4v".
    const Case cases[] = {
        {"A: B/C.MP4", "A BC.MP4", "A BC.MP4"},                    // extension case kept, ":" and "/" removed
        {"Clip.mkv", "Clip.mkv", "Clip.m4v"},                      // the source's own extension is dropped
        {"Clip.avi", "Clip.avi", "Clip.avi.m4v"},                  // any other stays part of the name
        {"Clip.Mp4", "Clip.Mp4", "Clip.Mp4"},
        {"../escaped/name.m4v", "escapedname.m4v", "escapedname.m4v"}, // no folder above, no hidden file
        {".hidden.m4v", "hidden.m4v", "hidden.m4v"},
        {"..", "", "Show-2.m4v"},                                  // nothing left: the source's name
        {":/", "", "Show-2.m4v"},
    };
    // Stays empty during the table, so the names expected in it are not numbered.
    QDir().mkpath(path(QStringLiteral("Out")));
    for (const Case &test : cases) {
        video->setFileName(QString::fromUtf8(test.fileName));
        EXPECT_EQ(video->fileName(), QString::fromUtf8(test.kept)) << test.fileName;
        // The cases that keep nothing get no destination, so that they land beside the source
        // where the taken names are. The others go to the empty folder.
        const QUrl folder = QByteArray(test.kept).isEmpty() ? QUrl() : QUrl::fromLocalFile(path(QStringLiteral("Out")));
        video->setDestination(folder);
        const QString expected = QString::fromUtf8(test.expected);
        // Compares the full URL, which also shows that no part of the given name has led into
        // another folder.
        EXPECT_EQ(video->lookUpOutputURL(),
                  QUrl::fromLocalFile(path(folder.isEmpty() ? expected : QStringLiteral("Out/") + expected)))
            << test.fileName;
    }

    // A name longer than the file system takes (a naming rule's) is
    // shortened, never its number or extension.
    video->setFileName(QString(300, QLatin1Char('n')) + QStringLiteral(".mp4"));
    video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    // 251 letters and the four characters of ".mp4" make 255, the longest name the lookup may
    // return.
    const QString shortened = QString(251, QLatin1Char('n')) + QStringLiteral(".mp4");
    EXPECT_EQ(name(video->lookUpOutputURL()), shortened);
    writeFile(QStringLiteral("Out/") + shortened, "taken");
    // The number takes its room from the letters: 249 letters, "-1" and ".mp4" are again 255
    // characters.
    EXPECT_EQ(name(video->lookUpOutputURL()), QString(249, QLatin1Char('n')) + QStringLiteral("-1.mp4"));

    // A source named only by its extension still gives a visible output.
    const auto dotted = openVideo(makeMovie(QStringLiteral(".mkv")));
    ASSERT_TRUE(dotted);
    dotted->setFileName({});
    dotted->setDestination({});
    // The leading dot is dropped and the rest serves as the base name, since ".mkv.m4v" would be a
    // hidden file.
    EXPECT_EQ(name(dotted->lookUpOutputURL()), QStringLiteral("mkv.m4v"));
}

TEST_F(VideoProcessingTest, RenamingUpdateKeepsTheSourceAndAStartedJobKeepsItsName)
{
    const QString source = makeMovie(QStringLiteral("Clip.mp4"));
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    video->setDestination({});
    video->setFileName(QStringLiteral("Clip.mp4"));
    // With this preset the lookup gives the source itself although that file exists, so the usual
    // numbering past existing files must not apply.
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdateRename)));
    ASSERT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdateRename));
    EXPECT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(source));

    // The plain update preset works in place too and gives the same URL.
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    EXPECT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(source));

    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    // Passthrough writes a new file, so the source counts as an existing one here and pushes the
    // output to "Clip-1.mp4".
    EXPECT_EQ(name(video->lookUpOutputURL()), QStringLiteral("Clip-1.mp4"));
}

TEST_F(VideoProcessingTest, PreparingQueuesIntoTheSourceFolderOrCreatesTheDestination)
{
    const QString source = makeMovie(QStringLiteral("Movie.mkv"));
    const auto beside = openVideo(source);
    ASSERT_TRUE(beside);
    // An empty destination means the source's own folder, and preparing writes that folder into
    // the video, as the check of the destination below shows.
    beside->setDestination({});
    ASSERT_TRUE(beside->prepareForProcessing());
    // The value 1 is what a successful preparation leaves, against the 0 of a video that stayed
    // pending.
    EXPECT_EQ(beside->status(), 1);
    EXPECT_EQ(beside->destination().toLocalFile(), QFileInfo(source).absolutePath());
    // Compared with the canonical path, in which symbolic links are resolved, whereas the
    // destination above keeps the absolute path as it is.
    EXPECT_EQ(beside->securityScopeURL().toLocalFile(), QFileInfo(source).canonicalPath());

    const auto nested = openVideo(source);
    // Neither "New" nor "Sub" exists yet, so preparing has to create both levels.
    nested->setDestination(QUrl::fromLocalFile(path(QStringLiteral("New/Sub"))));
    ASSERT_TRUE(nested->prepareForProcessing());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("New/Sub"))).isDir());

    // A folder that cannot be made (a file stands in the way) is not granted:
    // the video stays pending with the reason.
    writeFile(QStringLiteral("Blocked"), "a file");
    const auto blocked = openVideo(source);
    // "Blocked" is a plain file, so no folder can be created below it, whatever the permissions
    // are.
    blocked->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Blocked/Sub"))));
    VLError error;
    EXPECT_FALSE(blocked->prepareForProcessing(&error));
    EXPECT_EQ(blocked->status(), 0);
    // This refusal carries a reason, unlike a prompt that the user cancels, which leaves the error
    // null.
    EXPECT_FALSE(error.isNull());
}

TEST_F(VideoProcessingTest, ProcessingWritesTheOutputAndTakesItsNameOver)
{
    const QString source = makeMovie(QStringLiteral("Movie.mkv"), 2);
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    // Atomic because the slot runs on whichever thread emits the signal, and during processing
    // that need not be the main one.
    std::atomic<int> processed{0};
    // The direct connection counts at the moment of emission. A queued one would need another turn
    // of the main thread, and the check right after processing could come too early.
    QObject::connect(video.get(), &VLVideo::processed, video.get(), [&processed] { ++processed; },
                     Qt::DirectConnection);
    ASSERT_TRUE(video->prepareForProcessing());
    process(video);

    EXPECT_EQ(video->status(), VLJobStatusFinished);
    EXPECT_EQ(processed.load(), 1);
    const QString output = path(QStringLiteral("Out/Movie.m4v"));
    // Although "Movie.m4v" now exists, the lookup names it and not "Movie-1.m4v": a finished video
    // answers with the file it has written.
    EXPECT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(output));
    EXPECT_EQ(video->destination().toLocalFile(), path(QStringLiteral("Out")));
    EXPECT_EQ(video->fileName(), QStringLiteral("Movie.m4v"));
    EXPECT_TRUE(QFileInfo::exists(source));
    // The look inside the file is an extra for machines that have ffprobe; the checks above do not
    // depend on it.
    if (vltest::haveProgram(QStringLiteral("ffprobe"))) {
        const vltest::ProcessResult probe = vltest::run(
            QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=major_brand:stream=codec_name",
                                        "-of", "default=nw=1", output});
        // Brands are codes of four characters, so the trailing space is part of the value.
        EXPECT_TRUE(probe.out.contains("major_brand=M4V ")) << probe.out.constData();
        EXPECT_TRUE(probe.out.contains("codec_name=h264"));
        EXPECT_TRUE(probe.out.contains("codec_name=aac"));
    }

    // The next video of the same source goes beside the first output, and
    // says so while it runs and when it has finished, before it takes the
    // name over.
    const auto again = openVideo(source);
    again->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    EXPECT_EQ(name(again->lookUpOutputURL()), QStringLiteral("Movie-1.m4v"));
    QStringList namesWhileRunning;
    std::mutex namesMutex;
    // Listens to the job and asks the video from within the signal, so the recorded name is the
    // one given at that very moment.
    QObject::connect(again->job().get(), &VLJob::statusChanged, again.get(), [&] {
        const int64_t status = again->job()->status();
        if (status == VLJobStatusProcessing || status == VLJobStatusFinished) {
            // The slot runs directly on the emitting thread, so the list is guarded while it is
            // being filled.
            std::lock_guard lock(namesMutex);
            namesWhileRunning.append(name(again->lookUpOutputURL()));
        }
    }, Qt::DirectConnection);
    ASSERT_TRUE(again->prepareForProcessing());
    process(again);
    EXPECT_EQ(again->status(), VLJobStatusFinished);
    // One entry for processing and one for finished. With a lookup that merely searched for a free
    // name, the second entry would change once the output file exists.
    EXPECT_EQ(namesWhileRunning, QStringList({"Movie-1.m4v", "Movie-1.m4v"}));
    EXPECT_EQ(again->fileName(), QStringLiteral("Movie-1.m4v"));
}

TEST_F(VideoProcessingTest, AnUnlistedVideoIsNeverStarted)
{
    const QString source = makeMovie(QStringLiteral("Movie.mkv"));
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    // Makes the untouched source at the end mean more: a video that is not started must not have
    // its source moved away either.
    video->setMoveToTrash(true);
    ASSERT_TRUE(video->prepareForProcessing());
    std::shared_ptr<VLVideo> asked;
    // Remembers which video was asked about and answers that it is not listed, after the video has
    // already been prepared.
    VLVideo::setListedCheck([&asked](const std::shared_ptr<VLVideo> &candidate) {
        asked = candidate;
        return false;
    });
    process(video);
    // Shows that the operation did consult the check and passed this very object; an untouched
    // status alone would not prove that.
    EXPECT_EQ(asked, video);
    // Still the value preparing has set: the operation returned without changing the status.
    EXPECT_EQ(video->status(), 1);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Out/Movie.m4v"))));
    EXPECT_TRUE(QFileInfo::exists(source));

    // A listed video whose job was cancelled (removed from the queue) is not
    // started either.
    VLVideo::setListedCheck({});
    // The list check would now let the video through, so the cancelled job is the sole reason left
    // for not starting.
    video->job()->cancel();
    process(video);
    EXPECT_EQ(video->status(), VLJobStatusCancelled);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Out/Movie.m4v"))));
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(VideoProcessingTest, ACancelledVideoKeepsItsDestinationOutOfTheTrash)
{
    // Long enough to be converting when the cancel arrives.
    const QString source = makeMovie(QStringLiteral("Long.mkv"), 60);
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    const QUrl destination = QUrl::fromLocalFile(path(QStringLiteral("Out")));
    video->setDestination(destination);
    // Asks for a real conversion of the 60 seconds, so the job is still busy when it is cancelled.
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetApple480p)));
    ASSERT_TRUE(video->prepareForProcessing());
    std::atomic<int> processed{0};
    QObject::connect(video.get(), &VLVideo::processed, video.get(), [&processed] { ++processed; },
                     Qt::DirectConnection);

    // Does by hand what the fixture's process does, because the cancel has to come between
    // starting the worker and waiting for its end.
    const std::shared_ptr<VLOperation> operation = video->operation();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        operation->main();
        done = true;
    });
    const std::shared_ptr<VLJob> job = video->job();
    // Compares with "at least", so a job that has already moved past processing ends the wait too
    // instead of running into the timeout.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("job->status() >= VLJobStatusProcessing"), [&] { return job->status() >= VLJobStatusProcessing; }));
    job->cancel();
    // The finishing rules hop to the main thread: keep it turning.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("done.load()"), [&] { return done.load(); }));
    worker.join();
    // The signal is emitted once for a cancelled video as well, so whoever waits for the end of
    // processing is not left waiting.
    EXPECT_EQ(processed.load(), 1);

    EXPECT_EQ(video->status(), VLJobStatusCancelled);
    EXPECT_EQ(video->destination(), destination);
    EXPECT_EQ(video->fileName(), QStringLiteral("Long.m4v"));
    EXPECT_FALSE(video->destination().toLocalFile().contains(QStringLiteral("Trash")));
    // The cancelled conversion leaves no partial file under the output name.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Out/Long.m4v"))));
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(VideoProcessingTest, InPlaceUpdateOfALibraryTrackRewritesTheSourceAndAddsNothing)
{
    // Points the library at a file in the test's own folder, so the track added below does not end
    // up in the default library.
    VLMediaLibraryStore::setDefaultPath(path(QStringLiteral("library/MediaLibrary.sqlite")));
    const QString source = makeMovie(QStringLiteral("Clip.m4v"));
    ASSERT_FALSE(source.isEmpty());
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(source));
    ASSERT_TRUE(track);
    // Opened through the track and not through its file, so the video knows which library entry it
    // belongs to.
    const auto video = VLVideo::initWithTrack(track, nullptr);
    ASSERT_TRUE(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    ASSERT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));
    // Asks for the result to be added to the library, although the track is already there. The
    // checks at the end show that the flag is cleared and the track remains the same one.
    video->setAddToiTunes(true);
    // A change of the metadata gives the update something to write; the new name is looked for as
    // the title in the file at the end.
    ASSERT_TRUE(VLKeyPath::setValue(*video, QStringLiteral("metaData.name"), QStringLiteral("New")));
    EXPECT_EQ(video->lookUpOutputURL(), video->fileURL());

    // A plain integer is enough, because the slot is expected on the main thread, which it checks
    // for itself.
    int statusChanges = 0;
    QObject::connect(video.get(), &VLVideo::statusChanged, video.get(), [&statusChanges] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++statusChanges;
    });
    ASSERT_TRUE(video->prepareForProcessing());
    process(video);
    // Waited for rather than checked at once, since the flag can still be set when the operation's
    // thread has ended.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!video->addToiTunes()"), [&] { return !video->addToiTunes(); }));

    EXPECT_EQ(video->status(), VLJobStatusFinished);
    EXPECT_GE(statusChanges, 2);
    EXPECT_EQ(video->fileURL(), QUrl::fromLocalFile(source));
    EXPECT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(source));
    // The folder still holds a single file of this kind, so the update left neither a numbered
    // copy nor a second movie behind.
    EXPECT_EQ(QDir(path(QString())).entryList({QStringLiteral("*.m4v")}, QDir::Files), QStringList{"Clip.m4v"});
    // The same persistent ID means that the video still refers to the entry created above and not
    // to a new one.
    EXPECT_EQ(video->track()->persistentID(), track->persistentID());
    if (vltest::haveProgram(QStringLiteral("ffprobe"))) {
        const vltest::ProcessResult probe = vltest::run(
            QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1", source});
        EXPECT_TRUE(probe.out.contains("TAG:title=New")) << probe.out.constData();
    }
    // Put back to the default, because the path is global and the folder belongs to this test
    // alone.
    VLMediaLibraryStore::setDefaultPath({});
}

namespace {

// Grants `chosen` whenever a folder is asked for and answers alerts with
// `button`, counting them.
class ScriptedPrompt : public VLUserPrompt {
public:
    // Gives the same answer whatever folder is proposed, so a test sets the choice before it
    // prepares a video.
    QString chooseFolder(const QString &, const QString &) override { return chosen; }
    VLAlertAnswer alert(const VLAlert &alert) override
    {
        // Keeps the whole alert, so that a test can check its text and its buttons as well as the
        // number of alerts.
        alerts.append(alert);
        return {button, suppress};
    }
    QString chosen;
    // An index into the alert's buttons. For the folder alert 0 is "Use new Destination", 1 is
    // "Select different Destination" and 2 is "Cancel", so an unprepared test cancels.
    int button = 2;
    bool suppress = false;
    QList<VLAlert> alerts;
};

// Sets up a destination that cannot be written to, so that preparing has to ask for a folder, and
// answers through the scripted prompt. Tests choose the answers, call prepare and read the alerts
// that were collected.
class FolderMismatchTest : public VideoProcessingTest {
protected:
    void SetUp() override
    {
        VideoProcessingTest::SetUp();
        // The shared prompt points at a member of the fixture, so TearDown has to detach it before
        // the fixture is destroyed.
        VLUserPrompt::setShared(&prompt);
        source = makeMovie(QStringLiteral("Movie.mkv"));
        // A folder without write permission: the user is asked for one (the
        // preparing runs as an ordinary user, see prepare).
        destination = path(QStringLiteral("Locked/Sub"));
        // Has to come before the permissions are taken away, since nothing can be created in the
        // folders afterwards.
        QDir().mkpath(destination);
        // Both levels lose their write permission: the destination itself and the folder above it
        // can be read and entered but not changed.
        for (const QString &folder : {destination, path(QStringLiteral("Locked"))})
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    void TearDown() override
    {
        VLUserPrompt::setShared(nullptr);
        // Grants and the choice to silence the alert are stored outside the fixture. Left in
        // place, they would let a later test pass its preparation without the question it expects.
        VLSandboxHelper::sharedSandboxHelper()->resetStoredBookmarks();
        VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("VLSuppressDifferentSandboxLocationAlert"));
        VideoProcessingTest::TearDown();
    }

    // Prepares as an ordinary user, to whom a folder without write
    // permission is one; the answer and the error of prepareForProcessing.
    bool prepare(const std::shared_ptr<VLVideo> &video, VLError *error = nullptr)
    {
        // The result is carried out through a captured variable, because the return value of the
        // wrapper tells whether the call could be run, not what it answered.
        bool prepared = false;
        EXPECT_TRUE(vltest::runWithoutPermissionOverride([&] { prepared = video->prepareForProcessing(error); }));
        return prepared;
    }

    // Returns a newly opened video aimed at the locked folder; callers get null if the source
    // could not be opened.
    std::shared_ptr<VLVideo> pendingVideo()
    {
        const auto video = openVideo(source);
        if (video)
            video->setDestination(QUrl::fromLocalFile(destination));
        return video;
    }

    ScriptedPrompt prompt;
    QString source;
    QString destination;
};

} // namespace

TEST_F(FolderMismatchTest, AGrantBesideTheDestinationAsksAndCancelLeavesTheVideoPending)
{
    // "Loc" is no parent of "Locked/Sub", although the text begins alike.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Loc"))));
    // Comparing the paths as bare text would take ".../Loc" for a parent of ".../Locked/Sub". The
    // alert counted below shows that whole folder names are compared.
    prompt.chosen = path(QStringLiteral("Loc"));
    const auto video = pendingVideo();
    VLError error;
    EXPECT_FALSE(prepare(video, &error));
    ASSERT_EQ(prompt.alerts.size(), 1);
    EXPECT_EQ(prompt.alerts[0].messageText, QStringLiteral("Folders do not match"));
    EXPECT_EQ(prompt.alerts[0].buttons,
              (QStringList{"Use new Destination", "Select different Destination", "Cancel"}));
    // Cancelling is the user's decision and not a failure: preparing answers false but reports no
    // error.
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(video->status(), 0);
    // The folder chosen in the prompt must not replace the destination when the alert is
    // cancelled.
    EXPECT_EQ(video->destination().toLocalFile(), destination);
}

TEST_F(FolderMismatchTest, UsingTheGrantMovesTheDestinationAndCanSilenceLaterAlerts)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Granted"))));
    prompt.chosen = path(QStringLiteral("Granted"));
    // Index 0 is "Use new Destination", which accepts the granted folder in place of the locked
    // one.
    prompt.button = 0;
    // Ticks the alert's option to stay silent, whose effect is seen with the second video.
    prompt.suppress = true;
    const auto first = pendingVideo();
    ASSERT_TRUE(prepare(first));
    EXPECT_EQ(prompt.alerts.size(), 1);
    EXPECT_EQ(first->status(), 1);
    EXPECT_EQ(first->destination().toLocalFile(), path(QStringLiteral("Granted")));

    // Suppressed from now on: the next mismatch moves without asking.
    VLSandboxHelper::sharedSandboxHelper()->resetStoredBookmarks();
    // Starts from the locked destination again, so the mismatch of the first video is repeated.
    const auto second = pendingVideo();
    ASSERT_TRUE(prepare(second));
    // The count is still the 1 left by the first video, yet the destination moves as if the first
    // button had been pressed again.
    EXPECT_EQ(prompt.alerts.size(), 1);
    EXPECT_EQ(second->destination().toLocalFile(), path(QStringLiteral("Granted")));
}
