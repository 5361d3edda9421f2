/*
 * Drives VLVideoController with copies of a sample movie in a temporary folder and checks the
 * list, the queue, the saved state and what the user is told. Opening, metadata work and saving
 * finish after the call that begins them, so the tests wait for the controller to be idle, or poll
 * a condition, before they compare. Lists are compared as relative paths joined by bars, which
 * makes order part of nearly all expectations. Tests of saving build further controllers on a file
 * below the same folder, to stand for later launches. Queued videos are held back by pausing, so
 * that their waiting state can be examined before anything is encoded.
 */
#include "../shared/SharedLogCapture.h"
#include "ControllerTestSupport.h"

#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"

#include "VLUserPrompt.h"
#include "TestSupport.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Videos = QList<std::shared_ptr<VLVideo>>;

// GoogleTest builds a new fixture object for each test, so the folder and the controller are not
// shared between tests. The isolated home is static and serves the whole suite.
class VideoControllerTest : public testing::Test {
protected:
    // Runs before the first fixture object exists, so the controllers here are constructed with
    // the isolated home already in place.
    static void SetUpTestSuite() { s_home = new vltest::IsolatedHome; }
    static void TearDownTestSuite()
    {
        // Deleted here rather than by a static destructor, so the home ends with the suite and not
        // at some point during process exit.
        delete s_home;
        s_home = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(vltest::sampleMovie().isEmpty());
        m_controller = std::make_unique<VLVideoController>(QString());
    }
    void TearDown() override
    {
        // The draining needs the list of videos, which the controller hands out, so it has to come
        // before the reset.
        vltest::drainMetadataWork(m_controller->videos());
        m_controller.reset();
    }

    // The name may contain folders, as in "F/a.mkv", and is taken relative to this test's
    // temporary folder.
    QString path(const QString &name) const { return m_dir.path(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Copies the sample under each name and opens them in one request.
    void open(const QStringList &names, int index = VLVideoController::EndIndex, bool copy = true)
    {
        // With copy set to false the caller has prepared the files itself. That is needed when a
        // name is a folder, a link or a deliberately damaged file, which must not be taken for a
        // missing sample.
        QList<QUrl> urls;
        for (const QString &name : names) {
            // A file that exists is kept, so names prepared earlier in a test are not overwritten.
            // A failed copy ends this helper alone, as a fatal assertion returns from the function
            // it stands in.
            if (copy && !QFileInfo::exists(path(name))) {
                ASSERT_TRUE(vltest::copySample(path(name))) << name.toStdString();
            }
            urls.append(url(name));
        }
        // All the URLs go in one call, because the order within a request and the single alert per
        // request are part of what is tested. Waiting afterwards lets a test compare the lists on
        // its next line.
        m_controller->openVideosWithURLs(urls, index);
        m_controller->waitUntilIdle();
    }

    // Paths relative to the test folder, joined for readable failures.
    std::string names(const Videos &videos) const
    {
        // Videos in subfolders keep their folder part, and an empty list gives an empty string.
        // The order is that of the argument, nothing is sorted.
        QStringList result;
        for (const auto &video : videos)
            result.append(QDir(m_dir.root()).relativeFilePath(video->fileURL().toLocalFile()));
        return result.join(QLatin1Char('|')).toStdString();
    }
    std::string shown() const
    {
        // The model holds the list now visible, pending or queue, while videos() on the controller
        // holds both. Comparing the two shows whether the view was switched.
        return names(m_controller->model()->videos());
    }
    std::shared_ptr<VLVideo> video(const QString &name) const
    {
        // Matches the full local path, so files of the same name in different folders stay
        // distinct. The result is null when the file is not listed, for instance after its video
        // was removed.
        for (const auto &video : m_controller->videos()) {
            if (video->fileURL().toLocalFile() == path(name))
                return video;
        }
        return nullptr;
    }
    void settleStarts() { vltest::settleStarts(*m_controller); }
    void start(const std::shared_ptr<VLVideo> &video) { vltest::start(*m_controller, video); }
    void startPending() { vltest::startPending(*m_controller); }

    // Queues the video while the encoding queue is paused, so nothing runs.
    void queue(const QString &name)
    {
        // Toggled only when the queue is running: a second call in the same test would otherwise
        // resume it and let the first video be encoded. The queue is left paused, and a test that
        // wants processing toggles it again.
        if (!m_controller->isPaused())
            m_controller->togglePause();
        const auto queued = video(name);
        ASSERT_TRUE(queued);
        // Output goes to its own folder below the temporary one, so a test can look there for
        // anything written without meeting the sources.
        queued->setDestination(QUrl::fromLocalFile(path(QStringLiteral("out"))));
        start(queued);
        // The status is read without polling, so this relies on the start having taken effect by
        // the time the helper returns.
        ASSERT_EQ(queued->job()->status(), VLJobStatusQueued);
    }
    void select(const QList<int> &rows)
    {
        // Rows count in the visible list, not in videos(). The Select flag adds to the selection,
        // so rows selected earlier stay selected.
        for (int row : rows)
            m_controller->selectionModel()->select(m_controller->model()->index(row), QItemSelectionModel::Select);
    }

    static vltest::IsolatedHome *s_home;
    // Declared before the controller and therefore destroyed after it: members go in reverse
    // order, and the files remain while a controller may still use them.
    vltest::TempDir m_dir;
    std::unique_ptr<VLVideoController> m_controller;
};

vltest::IsolatedHome *VideoControllerTest::s_home = nullptr;

TEST_F(VideoControllerTest, FoldersOpenBeforeFilesAndNewVideosStayBeforeQueuedOnes)
{
    // Within F, b is created before a, so the expected order a, b cannot come from the order of
    // creation.
    for (const char *name : {"x.mkv", "F/b.mkv", "y.mkv", "F/a.mkv"})
        ASSERT_TRUE(vltest::copySample(path(QString::fromLatin1(name))));
    open({"F", "x.mkv", "y.mkv"}, VLVideoController::EndIndex, false);
    EXPECT_EQ(names(m_controller->videos()), "F/a.mkv|F/b.mkv|x.mkv|y.mkv");
    EXPECT_EQ(shown(), "F/a.mkv|F/b.mkv|x.mkv|y.mkv");

    // Queueing moves the video from the first place to the last: the list keeps pending videos
    // ahead of queued ones.
    queue("F/a.mkv");
    EXPECT_EQ(names(m_controller->videos()), "F/b.mkv|x.mkv|y.mkv|F/a.mkv");
    m_controller->showQueue();
    EXPECT_EQ(m_controller->queueVisible(), 1);
    EXPECT_EQ(shown(), "F/a.mkv");

    // An index past the pending videos lands behind them, before the queued
    // one, and opening switches back to the pending list.
    open({"z.mkv"}, 10);
    EXPECT_EQ(m_controller->queueVisible(), 0);
    EXPECT_EQ(names(m_controller->videos()), "F/b.mkv|x.mkv|y.mkv|z.mkv|F/a.mkv");
    EXPECT_EQ(shown(), "F/b.mkv|x.mkv|y.mkv|z.mkv");
    // Several files from an index take the following places.
    open({"v.mkv", "w.mkv"}, 1);
    EXPECT_EQ(names(m_controller->videos()), "F/b.mkv|v.mkv|w.mkv|x.mkv|y.mkv|z.mkv|F/a.mkv");

    EXPECT_EQ(names(m_controller->pendingVideos()), "F/b.mkv|v.mkv|w.mkv|x.mkv|y.mkv|z.mkv");
    EXPECT_EQ(names(m_controller->queuedVideos()), "F/a.mkv");
    // A video waiting in the paused queue counts among the queued, the processing and the queue
    // videos alike, yet processingVideo() is null as long as none is being encoded.
    EXPECT_EQ(names(m_controller->processingVideos()), "F/a.mkv");
    EXPECT_EQ(names(m_controller->queueVideos()), "F/a.mkv");
    EXPECT_EQ(m_controller->processingVideo(), nullptr);
    const auto queued = video("F/a.mkv");
    EXPECT_EQ(m_controller->videoWithUID(queued->imageUID()), queued);
}

TEST_F(VideoControllerTest, TitleSetsEyeTVRecordingsAndLinks)
{
    // The replacement is case-sensitive: it turns a.mpg into a.vob and leaves b.MPG as it is. The
    // rename below then gives the first file its .mpg name.
    for (const char *name : {"A/VIDEO_TS/VTS_01_0.VOB", "A/VIDEO_TS/VTS_01_1.VOB", "A/VIDEO_TS/VTS_02_0.VOB",
                             "Rec.eyetv/a.mpg", "Rec.eyetv/b.MPG"})
        ASSERT_TRUE(vltest::copySample(path(QString::fromLatin1(name)).replace(".mpg", ".vob")));
    ASSERT_TRUE(QFile::rename(path("Rec.eyetv/a.vob"), path("Rec.eyetv/a.mpg")));
    ASSERT_TRUE(vltest::copySample(path("movie.mkv")));
    ASSERT_TRUE(QFile::link(path("movie.mkv"), path("link.mkv")));
    // This link leads from inside A back to the test folder, which contains A again. A search that
    // followed it would go round in circles and would also find movie.mkv, which the expected list
    // does not hold.
    ASSERT_TRUE(QFile::link(path("."), path("A/loop")));

    // VTS_01_0 and VTS_01_1 belong to one title set and give a single video, named by the first
    // file, while VTS_02_0 gives another. The link opened directly is listed under its own path,
    // not under that of its target.
    open({"A", "Rec.eyetv", "link.mkv"}, VLVideoController::EndIndex, false);
    // The recording's MPEG files in any case.
    EXPECT_EQ(names(m_controller->videos()),
              "A/VIDEO_TS/VTS_01_0.VOB|A/VIDEO_TS/VTS_02_0.VOB|Rec.eyetv/a.mpg|Rec.eyetv/b.MPG|link.mkv");
}

TEST_F(VideoControllerTest, FilesThatDoNotOpenAreNamedInOneAlertAndTheOthersOpen)
{
    QStringList presented;
    // The prompt is shared by the whole process, so the controller is passed as the context
    // object: the connection ends with it and does not stay behind for later tests.
    QObject::connect(VLUserPrompt::shared(), &VLUserPrompt::errorPresented, m_controller.get(),
                     [&](const QString &message) { presented.append(message); });
    ASSERT_TRUE(vltest::copySample(path("one.mkv")));
    ASSERT_TRUE(vltest::copySample(path("two.mkv")));
    for (const char *name : {"broken.mkv", "damaged.mkv"}) {
        QFile broken(path(name));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // The content is not empty but has no structure of a movie, so the failure comes from
        // reading the file and not from its absence. The file is closed at the end of each pass,
        // before anything is opened.
        broken.write(QByteArray(4096, 'x'));
    }

    // A video is listed by the time it is announced as loaded: a listener
    // that asks for the list finds it there.
    Videos loaded;
    std::vector<std::string> listedWhenLoaded;
    QObject::connect(m_controller.get(), &VLVideoController::videoLoaded, [&](const std::shared_ptr<VLVideo> &video) {
        loaded.append(video);
        listedWhenLoaded.push_back(names(m_controller->videos()));
    });
    open({"one.mkv", "broken.mkv", "two.mkv", "damaged.mkv"}, VLVideoController::EndIndex, false);
    EXPECT_EQ(names(m_controller->videos()), "one.mkv|two.mkv");
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the alert of the files that could not be opened"), [&] { return !presented.isEmpty(); }));
    // What is queued after it brings no second alert.
    vltest::handlePostedEvents();
    // By now the first alert has arrived and the posted events have run, so a second alert for the
    // other damaged file would be counted here.
    ASSERT_EQ(presented.size(), 1) << presented.join(QLatin1String(" / ")).toStdString();
    const QStringList lines = presented.first().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << presented.first().toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("These files could not be opened:"));
    // The order of the two failures is left open, so each line may name either file.
    for (const QString &line : lines.mid(1)) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("\u201c") + path("broken.mkv") + QStringLiteral("\u201d: "))
                    || line.startsWith(QStringLiteral("\u201c") + path("damaged.mkv") + QStringLiteral("\u201d: ")))
            << line.toStdString();
        // Two quotation marks, a colon and a space add 4 characters to the path, so more than 6
        // leaves at least 3 for the reason. For broken.mkv, whose path is one character shorter,
        // it is at least 4.
        EXPECT_GT(line.size(), path("damaged.mkv").size() + 6) << "with its reason: " << line.toStdString();
    }
    EXPECT_EQ(names(loaded), "one.mkv|two.mkv");
    EXPECT_EQ(listedWhenLoaded, (std::vector<std::string>{"one.mkv", "one.mkv|two.mkv"}));
}

TEST_F(VideoControllerTest, ReorderingKeepsTheMovedVideosTogetherSelectedAndInOrder)
{
    open({"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"});
    select({0, 1, 2});
    // The target is a gap counted in the list before the move: 5 is the place after the last of
    // five rows. The three videos end up in rows 2 to 4.
    EXPECT_TRUE(m_controller->moveObjectsAtArrangedObjectIndexes({0, 1, 2}, 5));
    EXPECT_EQ(names(m_controller->videos()), "d.mkv|e.mkv|a.mkv|b.mkv|c.mkv");
    EXPECT_EQ(shown(), "d.mkv|e.mkv|a.mkv|b.mkv|c.mkv");
    QList<int> selected;
    for (const QModelIndex &index : m_controller->selectionModel()->selectedRows())
        selected.append(index.row());
    // selectedRows() promises no order, so the rows are sorted before the comparison.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{2, 3, 4}));

    // Scattered rows to the front.
    EXPECT_TRUE(m_controller->moveObjectsAtArrangedObjectIndexes({1, 4}, 0));
    EXPECT_EQ(names(m_controller->videos()), "e.mkv|c.mkv|d.mkv|a.mkv|b.mkv");
    // The target again counts before the removal: e leaves row 0 and lands ahead of d, which was
    // row 2, so it ends in row 1. Counting after the removal would give c, d, e instead.
    EXPECT_TRUE(m_controller->moveObjectAtArrangedObjectIndex(0, 2));
    EXPECT_EQ(names(m_controller->videos()), "c.mkv|e.mkv|d.mkv|a.mkv|b.mkv");
    // Row 7 does not exist in a list of five, and the move is refused by its return value.
    EXPECT_FALSE(m_controller->moveObjectsAtArrangedObjectIndexes({7}, 0));
}

TEST_F(VideoControllerTest, ClearRemovesTheSelectionOrInTheQueueTheCompletedVideos)
{
    open({"a.mkv", "b.mkv", "c.mkv", "d.mkv"});
    Videos removed;
    QObject::connect(m_controller.get(), &VLVideoController::videoRemoved,
                     [&](const std::shared_ptr<VLVideo> &video) { removed.append(video); });

    // Nothing selected in the pending list: nothing happens.
    EXPECT_FALSE(m_controller->canClear());
    m_controller->clear();
    EXPECT_EQ(m_controller->videos().size(), 4);
    select({1});
    EXPECT_TRUE(m_controller->canClear());
    m_controller->clear();
    EXPECT_EQ(names(m_controller->videos()), "a.mkv|c.mkv|d.mkv");
    EXPECT_EQ(names(removed), "b.mkv");

    // a completes, c is cancelled while queued, d stays pending.
    queue("a.mkv");
    queue("c.mkv");
    // The queue is still paused here, so c is cancelled before it could run, and resuming
    // afterwards leaves a as the one to be encoded.
    video("c.mkv")->job()->cancel();
    m_controller->togglePause();
    const auto a = video("a.mkv");
    // The video is complete once it has taken over its job's result.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first video to be processed"), [&] { return a->status() >= VLJobStatusFinished; }));
    ASSERT_EQ(a->status(), VLJobStatusFinished);
    EXPECT_EQ(names(m_controller->completedVideos()), "a.mkv");

    m_controller->showQueue();
    EXPECT_EQ(shown(), "a.mkv|c.mkv");
    EXPECT_TRUE(m_controller->canClear());
    // No row is selected in the queue view, so clear() falls back to the completed videos. The
    // cancelled c is not one of them and stays, after which there is nothing left to clear.
    m_controller->clear();
    EXPECT_EQ(names(m_controller->videos()), "d.mkv|c.mkv");
    EXPECT_EQ(shown(), "c.mkv");
    EXPECT_FALSE(m_controller->canClear());
}

// "Automatically start processing" starts a pending video at the end of its
// metadata work. That end is told on the main thread a moment after the work
// drained; autostart turned on in between (by a client that saw the drain)
// waits for the next end: the video does not start under the edits that
// follow it. The next end of work does start it.
TEST_F(VideoControllerTest, AutostartTurnedOnOnceTheWorkHasDrainedWaitsForTheNextEnd)
{
    open({"Movie.mkv"});
    const auto movie = video("Movie.mkv");
    ASSERT_TRUE(movie);
    // isEditable() turns true when the end of the metadata work has been told, not when the work
    // drains, so it serves as the sign that the notice has arrived.
    const auto told = [&] {
        return vltest::waitFor(QStringLiteral("the end of the metadata work to be told"), [&] { return movie->isEditable(); });
    };
    ASSERT_TRUE(told());
    // Paused, a start queues the video and runs nothing.
    if (!m_controller->isPaused())
        m_controller->togglePause();
    movie->setDestination(QUrl::fromLocalFile(path(QStringLiteral("out"))));

    // Entering and leaving without work in between drains the group at once. No events are handled
    // before the assertion below, so the notice of the end is still waiting.
    movie->enterMetadataGroup();
    movie->leaveMetadataGroup();
    ASSERT_FALSE(movie->isEditable()) << "drained, its end not told yet";
    movie->setAutostart(true);
    ASSERT_TRUE(told());
    // Both calls give a wrongly triggered start time to show itself. Without them the status could
    // still be new simply because the start had not been carried out.
    vltest::handlePostedEvents();
    settleStarts();
    EXPECT_EQ(movie->job()->status(), VLJobStatusNew);

    // The same pair of calls as before, but now autostart is on before the work begins, so the end
    // of this work queues the video.
    movie->enterMetadataGroup();
    movie->leaveMetadataGroup();
    ASSERT_TRUE(told());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the video to be queued by its autostart"),
                                [&] { return movie->job()->status() == VLJobStatusQueued; }));
}

TEST_F(VideoControllerTest, ARemovedVideoIsNeverProcessedAndKeepsItsSource)
{
    open({"Movie.mkv"});
    const auto movie = video("Movie.mkv");
    // With this set, processing would end by moving the source to the trash. The source still
    // being there at the end is therefore a sign that the removed video was not processed.
    movie->setMoveToTrash(true);
    queue("Movie.mkv");
    // The operation may reach the encoding queue later than the job's status changes. Waiting for
    // it makes sure that the removal has an operation to take out.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video's operation in the encoding queue"), [&] { return m_controller->encodingQueue()->operationCount() == 1; }));

    EXPECT_TRUE(m_controller->containsVideo(movie.get()));
    EXPECT_EQ(m_controller->videoWithUID(movie->imageUID()), movie);
    // The test holds its own shared pointer, so the job's status can still be read after the
    // controller has let go of the video.
    m_controller->removeVideo(movie);
    EXPECT_FALSE(m_controller->containsVideo(movie.get()));
    EXPECT_EQ(m_controller->videoWithUID(movie->imageUID()), nullptr);
    EXPECT_EQ(movie->job()->status(), VLJobStatusCancelled);
    // Its waiting operation left the queue with it.
    EXPECT_EQ(m_controller->encodingQueue()->operationCount(), 0);

    // Resuming gives anything left in the queue its chance to run before the files are checked.
    m_controller->togglePause();
    m_controller->encodingQueue()->waitUntilAllOperationsAreFinished();
    vltest::handlePostedEvents();
    EXPECT_TRUE(QFileInfo::exists(path("Movie.mkv")));
    // A folder that was not created lists no files either, so this holds whether or not "out"
    // exists.
    EXPECT_TRUE(QDir(path("out")).entryList(QDir::Files).isEmpty());
}

TEST_F(VideoControllerTest, SavedStateBringsQueuedVideosBackPendingAndLast)
{
    open({"p1.mkv", "q.mkv", "p2.mkv", "gone.mkv"});
    video("p1.mkv")->setFileName(QStringLiteral("Renamed.m4v"));
    video("p1.mkv")->setDestination(QUrl::fromLocalFile(path("Elsewhere")));
    ASSERT_TRUE(video("p2.mkv")->setPresetWithIdentifier(QString::fromLatin1(VLPresetAppleTV)));
    queue("q.mkv");
    // Taken while all four files exist. gone.mkv is deleted only afterwards, so its entry is in
    // the state but its file cannot be found, and q is last because queueing moved it behind the
    // pending videos.
    const QCborMap state = m_controller->encodeRestorableState();
    ASSERT_TRUE(QFile::remove(path("gone.mkv")));

    const QString saved = path("state/videos.cbor");
    VLVideoController restored(saved);
    restored.restoreState(state);
    restored.waitUntilIdle();
    // The encoding queue's state is not carried over: q comes back pending, in the place that it
    // had as a queued video.
    EXPECT_EQ(names(restored.videos()), "p1.mkv|p2.mkv|q.mkv");
    EXPECT_EQ(names(restored.pendingVideos()), "p1.mkv|p2.mkv|q.mkv");
    EXPECT_EQ(restored.videos().at(0)->fileName(), QStringLiteral("Renamed.m4v"));
    EXPECT_EQ(restored.videos().at(0)->destination(), QUrl::fromLocalFile(path("Elsewhere")));
    EXPECT_EQ(restored.videos().at(1)->presetIdentifier(), QString::fromLatin1(VLPresetAppleTV));

    // Through the file: what is saved at quit comes back at the next launch.
    ASSERT_TRUE(restored.saveVideos());
    VLVideoController relaunched(saved);
    relaunched.restoreSavedVideos();
    relaunched.waitUntilIdle();
    EXPECT_EQ(names(relaunched.videos()), "p1.mkv|p2.mkv|q.mkv");
}

QStringList savedFiles(const QCborMap &state)
{
    // An entry is an archive stored as a map, and its URL is read through VLArchive. A state
    // without a "videos" array gives an empty list, so callers check the size before they compare.
    QStringList files;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        files.append(VLArchive::fromMap(entry.toMap()).urlValue(QStringLiteral("fileURL")).toLocalFile());
    return files;
}

TEST_F(VideoControllerTest, EveryStateTakenDuringTheRestoreHoldsEverySavedEntryInOrder)
{
    QStringList files;
    // A width of 2 filled with zeros gives v00 to v23, so the order by name and by number agree.
    for (int i = 0; i < 24; ++i)
        files.append(QStringLiteral("v%1.mkv").arg(i, 2, 10, QLatin1Char('0')));
    open(files);
    const QCborMap state = m_controller->encodeRestorableState();
    const QStringList saved = savedFiles(state);
    ASSERT_EQ(saved.size(), 24);

    VLVideoController restored(path("state/videos.cbor"));
    restored.restoreState(state);
    // Bounds the loop below: if a video failed to come back, the count would not reach 24 and the
    // loop would run on.
    const QDeadlineTimer deadline(60000);
    while (restored.videos().size() < 24 && !deadline.hasExpired()) {
        // Taken between short rounds of event handling, so the state is examined with various
        // numbers of videos restored. It has to join those listed so far with the entries still to
        // come, in the saved order, or a save at that moment would lose some.
        const QCborMap during = restored.encodeRestorableState();
        ASSERT_EQ(savedFiles(during), saved) << restored.videos().size() << " restored";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    restored.waitUntilIdle();
    EXPECT_EQ(savedFiles(restored.encodeRestorableState()), saved);
    // A save on the way wrote the same.
    ASSERT_TRUE(restored.saveVideos());
    EXPECT_EQ(savedFiles(restored.savedVideoList()->load()), saved);
}

// The quit stops opening: a restore in progress leaves the entries it has
// yet to decide saved, in their order, and no later opening lists anything.
TEST_F(VideoControllerTest, OnceOpeningStopsNothingOpensAndTheUndecidedSavedEntriesStaySaved)
{
    QStringList files;
    for (int i = 0; i < 12; ++i)
        files.append(QStringLiteral("q%1.mkv").arg(i, 2, 10, QLatin1Char('0')));
    open(files);
    const QCborMap state = m_controller->encodeRestorableState();
    const QStringList saved = savedFiles(state);
    ASSERT_EQ(saved.size(), 12);

    VLVideoController restored(path("state/videos.cbor"));
    restored.restoreState(state);
    // Follows the restore at once, so how many videos get listed first depends on timing. The test
    // therefore fixes only the saved entries, which must be all 12 in either case.
    restored.stopOpening();
    restored.waitUntilIdle();
    EXPECT_EQ(savedFiles(restored.encodeRestorableState()), saved) << restored.videos().size() << " restored";
    const qsizetype listed = restored.videos().size();

    VLError error;
    // A single opening answers with null and a cancellation error, a request for several with a
    // count of 0. Neither may change the number of videos noted above.
    EXPECT_EQ(restored.openVideoWithURL(url(files.first()), &error), nullptr);
    EXPECT_EQ(error.code(), VLUserCancelledError);
    EXPECT_EQ(restored.openVideosWithURLs({url(files.last())}), 0);
    restored.waitUntilIdle();
    EXPECT_EQ(restored.videos().size(), listed);
    vltest::drainMetadataWork(restored.videos());
    // The openings the stop came upon go on alone: none may outlive the test
    // process's own end.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the openings the stop came upon to end"),
                                [&] { return restored.unfinishedOpenings().isEmpty(); }));
}

// A saved video whose file is gone from its folder is dropped; one whose
// folder or volume is missing stays saved, unlisted, and comes back with its
// edits once it is there again.
TEST_F(VideoControllerTest, OnlyAFileGoneFromItsFolderIsDroppedFromTheSavedList)
{
    // One entry for each case: a folder that will be renamed, a file deleted from a folder that
    // stays, a file left alone, and one whose volume will be missing.
    open({"away/Kept.mkv", "here/Gone.mkv", "here/Listed.mkv", "drive/Unmounted.mkv"});
    video("away/Kept.mkv")->setFileName(QStringLiteral("Edited.m4v"));
    // The volumes are read in the background once the videos are listed.
    QCborMap state;
    QCborArray entries;
    // The state is encoded anew in each poll, because the volumes appear in it only as they become
    // known. all_of is also true for an empty array, which is why the size is checked afterwards.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the volumes of the four videos"), [&] {
        state = m_controller->encodeRestorableState();
        entries = state.value(QStringLiteral("videos")).toArray();
        return std::all_of(entries.cbegin(), entries.cend(),
                           [](const QCborValue &entry) { return entry.toMap().contains(QStringLiteral("volume")); });
    }));
    // Saved while its file was on a volume that is not mounted now.
    ASSERT_EQ(entries.size(), 4);
    // CBOR containers are values, so this is a copy. The changed entry has to be put back into the
    // array, and the array into the state, to take effect.
    QCborMap unmounted = entries.at(3).toMap();
    ASSERT_FALSE(unmounted.value(QStringLiteral("volume")).toString().isEmpty());
    unmounted.insert(QStringLiteral("volume"), path("no-such-volume"));
    entries[3] = unmounted;
    state.insert(QStringLiteral("videos"), entries);

    ASSERT_TRUE(QDir().rename(path("away"), path("away-renamed")));
    ASSERT_TRUE(QFile::remove(path("here/Gone.mkv")));
    ASSERT_TRUE(QFile::remove(path("drive/Unmounted.mkv")));
    const QString saved = path("state/videos.cbor");
    {
        // The block ends this controller before the file is read and before the next one is built
        // on the same path.
        VLVideoController launched(saved);
        launched.restoreState(state);
        launched.waitUntilIdle();
        EXPECT_EQ(names(launched.videos()), "here/Listed.mkv");
        ASSERT_TRUE(launched.saveVideos());
    }
    // The listed video comes first and the two unlisted entries follow in their saved order. The
    // list is built with no function to supply a state, as it is only loaded here.
    EXPECT_EQ(savedFiles(VLSavedVideoList(saved, {}).load()),
              (QStringList{path("here/Listed.mkv"), path("away/Kept.mkv"), path("drive/Unmounted.mkv")}));

    ASSERT_TRUE(QDir().rename(path("away-renamed"), path("away")));
    // The volume path named in the entry is still not created. The file being back at its own path
    // is enough for the video to be listed.
    ASSERT_TRUE(vltest::copySample(path("drive/Unmounted.mkv")));
    VLVideoController relaunched(saved);
    relaunched.restoreSavedVideos();
    relaunched.waitUntilIdle();
    EXPECT_EQ(names(relaunched.videos()), "here/Listed.mkv|away/Kept.mkv|drive/Unmounted.mkv");
    ASSERT_EQ(relaunched.videos().size(), 3);
    EXPECT_EQ(relaunched.videos().at(1)->fileName(), QStringLiteral("Edited.m4v"));
    vltest::drainMetadataWork(relaunched.videos());
}

// What a request could not open is an error answering the user who made
// it; a request nobody made in the window (a watched folder's hand-over) is
// told in a notice, which takes no input. Either way in one message.
TEST_F(VideoControllerTest, ARequestNobodyAskedForIsToldInANotice)
{
    struct RecordingPrompt : VLUserPrompt {
        QStringList notices;
        QStringList errors;
        void presentNotice(const QString &message, const QString &) override { notices.append(message); }
        void presentError(const QString &message) override { errors.append(message); }
    } prompt;
    // The prompt is a local object, so the shared pointer to it is cleared again at the end of the
    // test, before it goes out of scope.
    VLUserPrompt::setShared(&prompt);
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked by the user" : "a hand-over");
        prompt.notices.clear();
        prompt.errors.clear();
        {
            // The block lets go of the report once both failures are in it, and the message is
            // awaited after that. This is how two failures come to share one message.
            const std::shared_ptr<VLFailureReport> failures = VLVideoController::makeOpenFailures(asked);
            failures->add(path("a.mkv"), QStringLiteral("it is not a video file."));
            failures->add(path("b.mkv"), QStringLiteral("the file is empty."));
        }
        // Counts both kinds, so a message of the wrong kind ends the wait as well and is then
        // caught by the size of the expected list.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the message"),
                                    [&] { return prompt.notices.size() + prompt.errors.size() == 1; }));
        const QStringList &told = asked ? prompt.errors : prompt.notices;
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(path("a.mkv")) && told.first().contains(path("b.mkv"))) << told.first().toStdString();
    }
    VLUserPrompt::setShared(nullptr);
}

TEST_F(VideoControllerTest, DropsOfFilesAndOfLibraryTracks)
{
    ASSERT_TRUE(vltest::copySample(path("dropped.mkv")));
    QMimeData files;
    files.setUrls({url("dropped.mkv")});
    EXPECT_TRUE(m_controller->openVideosFromMimeData(&files));
    m_controller->waitUntilIdle();
    EXPECT_EQ(names(m_controller->videos()), "dropped.mkv");
    QMimeData nothing;
    nothing.setText(QStringLiteral("text"));
    EXPECT_FALSE(m_controller->openVideosFromMimeData(&nothing));

    // A drag from the Music application is looked up in the TV application.
    // An MP4 file, so the in-place update preset applies.
    ASSERT_TRUE(QDir().mkpath(path("Library")));
    // Copies the streams into an MP4 container without encoding them again.
    ASSERT_TRUE(vltest::ffmpeg({"-i", vltest::sampleMovie(), "-c", "copy", "-f", "mp4", path("Library/clip.m4v")}));
    // The track has to be in the library first, since the drag names it by persistent ID and gives
    // no file path in its entry.
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(url("Library/clip.m4v"));
    ASSERT_TRUE(track);
    const QVariantMap entry{{"Has Video", true}, {"Track Type", "File"}, {"Persistent ID", track->persistentID()}};
    // Has no video and is to be skipped: the drop below brings in a single new video.
    const QVariantMap audio{{"Has Video", false}, {"Track Type", "File"}, {"Persistent ID", "0"}};
    QVariantMap list{{"Music Folder", url("Library").toString()},
                     {"Tracks", QVariantMap{{"1", entry}, {"2", audio}}}};
    QMimeData music;
    music.setData(QStringLiteral("com.apple.music.metadata"), VLMetaDataPropertyList::toXML(list));
    // Index 0 puts the clip ahead of dropped.mkv, which shows that the index applies to library
    // tracks as it does to files.
    EXPECT_TRUE(m_controller->openVideosFromMimeData(&music, 0));
    m_controller->waitUntilIdle();
    EXPECT_EQ(names(m_controller->videos()), "Library/clip.m4v|dropped.mkv");
    EXPECT_EQ(m_controller->videos().first()->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));

    // Refused: no library folder, or no tracks.
    list.remove(QStringLiteral("Music Folder"));
    QMimeData withoutFolder;
    withoutFolder.setData(QStringLiteral("com.apple.tv.metadata"), VLMetaDataPropertyList::toXML(list));
    EXPECT_FALSE(m_controller->openVideosFromMimeData(&withoutFolder));
    QMimeData withoutTracks;
    withoutTracks.setData(QStringLiteral("com.apple.itunes.metadata"),
                          VLMetaDataPropertyList::toXML(QVariantMap{{"Music Folder", url("Library").toString()}}));
    EXPECT_FALSE(m_controller->openVideosFromMimeData(&withoutTracks));
}

TEST_F(VideoControllerTest, ALibraryTrackThatIsGoneIsLeftOutWithAWarning)
{
    // Set up before the drop so that warnings written during it are counted.
    SharedLogCapture log;
    ASSERT_TRUE(QDir().mkpath(path("Library")));
    ASSERT_TRUE(vltest::ffmpeg({"-i", vltest::sampleMovie(), "-c", "copy", "-f", "mp4", path("Library/kept.m4v")}));
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(url("Library/kept.m4v"));
    ASSERT_TRUE(track);
    const QString goneID = QStringLiteral("0123456789ABCDEF");
    const QVariantMap kept{{"Has Video", true}, {"Track Type", "File"}, {"Persistent ID", track->persistentID()}};
    const QVariantMap gone{{"Has Video", true}, {"Track Type", "File"}, {"Persistent ID", goneID}};
    // A QVariantMap is ordered by key, so the missing track comes before the one that exists. Its
    // failure must not keep the following track from being opened.
    const QVariantMap list{{"Music Folder", url("Library").toString()},
                           {"Tracks", QVariantMap{{"1", gone}, {"2", kept}}}};
    QMimeData drop;
    drop.setData(QStringLiteral("com.apple.tv.metadata"), VLMetaDataPropertyList::toXML(list));
    EXPECT_TRUE(m_controller->openVideosFromMimeData(&drop));
    m_controller->waitUntilIdle();
    EXPECT_EQ(names(m_controller->videos()), "Library/kept.m4v");
    EXPECT_EQ(log.count(QStringLiteral("Track with persistent ID %1 not found in com.apple.TV").arg(goneID)), 1);

    // Asked for directly, the missing track answers nothing.
    EXPECT_EQ(m_controller->openVideoWithApp(kIdentifierTV, goneID), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("Track with persistent ID %1 not found in com.apple.TV").arg(goneID)), 2);
    EXPECT_EQ(m_controller->videos().size(), 1);
}

} // namespace

namespace {

TEST_F(VideoControllerTest, ChangesOfTheListAreSavedAfterTheDebounce)
{
    const QString saved = path("state/videos.cbor");
    // Held by pointer so that it can be destroyed before the relaunch. The fixture's own
    // controller takes no part in this test.
    auto controller = std::make_unique<VLVideoController>(saved);
    for (const char *name : {"a.mkv", "b.mkv", "c.mkv"})
        ASSERT_TRUE(vltest::copySample(path(QString::fromLatin1(name))));
    controller->openVideosWithURLs({url("a.mkv"), url("b.mkv"), url("c.mkv")});
    controller->waitUntilIdle();
    VLSavedVideoList *list = controller->savedVideoList();
    // The videos listed within one interval go in one write; on a slow
    // machine the last one may be listed after the first write and comes
    // with the next (how writes gather is the saved list's own test).
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the three videos in the saved list"),
        [&] {
            // Waiting for writes under way before each load keeps the poll from reading the file
            // while it is being replaced.
            list->waitForWrites();
            return list->load().value(QStringLiteral("videos")).toArray().size() == 3;
        }));

    // An edit of a listed video is saved as well.
    list->waitForWrites();
    // The count is taken after the pending writes are done, so that they are not mistaken for the
    // saving of the edit.
    const int written = list->writeCount();
    controller->videos().first()->setFileName(QStringLiteral("Edited.m4v"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edit to be saved"), [&] { return list->writeCount() > written; }));
    // Ends the first session, so the name checked below can only come from the file.
    controller.reset();
    VLVideoController relaunched(saved);
    relaunched.restoreSavedVideos();
    relaunched.waitUntilIdle();
    ASSERT_EQ(relaunched.videos().size(), 3);
    EXPECT_EQ(relaunched.videos().first()->fileName(), QStringLiteral("Edited.m4v"));
}

// Every change of what the list keeps is saved: edits of the tag record (a
// single key, artwork, the whole record replaced), of the chapters and of
// the tracks; a burst of edits is written once or twice, not once per edit.
TEST_F(VideoControllerTest, EveryEditOfAListedVideoIsSavedAndABurstInAFewWrites)
{
    const QString saved = path("state/videos.cbor");
    VLVideoController controller(saved);
    ASSERT_TRUE(vltest::copySample(path("a.mkv")));
    controller.openVideosWithURLs({url("a.mkv")});
    controller.waitUntilIdle();
    ASSERT_EQ(controller.videos().size(), 1);
    const std::shared_ptr<VLVideo> video = controller.videos().first();
    // The loading's rules and lookup write the record as well.
    const auto editable = [&] { return vltest::waitFor(QStringLiteral("the video to become editable"), [&] { return video->isEditable(); }); };
    // Counting starts once loading is over. Changes made by the loading itself would otherwise
    // pass for the effect of an edit.
    ASSERT_TRUE(editable());
    VLSavedVideoList *list = controller.savedVideoList();
    list->waitForWrites();
    const int written = list->writeCount();
    int changes = 0;
    QObject::connect(video.get(), &VLVideo::restorableStateChanged, [&] { ++changes; });

    struct Edit {
        const char *name;
        std::function<void()> apply;
    };
    // Set by the edit that adds a chapter and used by the one that changes its title, so these two
    // have to stay in this order.
    std::shared_ptr<VLChapter> chapter;
    const QList<Edit> edits = {
        {"name", [&] { video->metaData()->setName(QStringLiteral("Edited Name")); }},
        {"description", [&] { video->metaData()->setLongDescription(QStringLiteral("Edited description")); }},
        {"an extra key", [&] { video->metaData()->setValue(QStringLiteral("x"), QStringLiteral("custom")); }},
        {"artwork", [&] { video->setArtwork(QImage(8, 8, QImage::Format_RGB32)); }},
        {"a chapter added", [&] { chapter = video->chapters()->addChapterWithTimestamp(QStringLiteral("One"), VLTime::zero()); }},
        {"a chapter's title", [&] { chapter->setTitle(QStringLiteral("Edited Chapter")); }},
        {"a track removed", [&] { video->removeAudioTracks(video->audioTrackLanguages().value(0)); }},
        {"a track's name", [&] { video->job()->tracks().first()->destination()->setName(QStringLiteral("Renamed Track")); }},
        {"the record replaced", [&] {
             // The record is read in the background and the video is not editable meanwhile.
             // Waiting inside the edit makes sure that its changes have been counted when the loop
             // compares.
             video->loadMetadataFromFile();
             EXPECT_FALSE(video->isEditable());
             EXPECT_TRUE(editable());
         }},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        const int before = changes;
        edit.apply();
        // One edit may announce more than one change, so the count has to grow but not by exactly
        // one.
        EXPECT_GT(changes, before);
    }

    // Then a burst: written once or twice (a write of the edits above may
    // still run), ending with the last edit.
    list->waitForWrites();
    // A write put off by the debounce may not have begun yet and would escape the first wait. The
    // short run lets it begin, and the second wait sees it finish before the baseline is taken.
    vltest::letRun(50);
    list->waitForWrites();
    const int beforeBurst = list->writeCount();
    // No events are handled between the 200 edits, so they fall together for the debounce. The
    // limit below allows 2 writes for all of them.
    for (int i = 0; i < 200; ++i)
        video->metaData()->setName(QStringLiteral("Burst %1").arg(i));
    // Reads the name from the saved file and not from the video. An entry without a record gives
    // an empty name, so the poll goes on instead of failing.
    const auto savedName = [&] {
        const QCborArray entries = list->load().value(QStringLiteral("videos")).toArray();
        const VLArchive archive = VLArchive::fromMap(entries.at(0).toMap()).objectValue(QStringLiteral("metaData"));
        const std::shared_ptr<VLMetaData> record = archive.isNull() ? nullptr : VLMetaData::fromArchive(archive);
        return record ? record->name() : QString();
    };
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last name of the burst in the saved list"), [&] {
        // The burst's first write need not hold its last name, so the poll looks for the content
        // and not for a number of writes.
        list->waitForWrites();
        return savedName() == QStringLiteral("Burst 199");
    })) << savedName().toStdString();
    EXPECT_GT(list->writeCount(), written);
    EXPECT_LE(list->writeCount(), beforeBurst + 2);
    VLVideoController relaunched(saved);
    relaunched.restoreSavedVideos();
    relaunched.waitUntilIdle();
    ASSERT_EQ(relaunched.videos().size(), 1);
    EXPECT_EQ(relaunched.videos().first()->metaData()->name(), QStringLiteral("Burst 199"));
    // An edit made before the burst is still there, so the later writes kept the other changes.
    EXPECT_EQ(relaunched.videos().first()->job()->tracks().first()->destination()->name(), QStringLiteral("Renamed Track"));
}

// Videos a session saved beside a list it could not read come back at the
// next launch that reads it, once each, and their file goes after the list
// has been written with them.
TEST_F(VideoControllerTest, VideosSavedBesideAnUnreadableListAreListedAgainOnce)
{
    open({"a.mkv", "b.mkv", "c.mkv"});
    QCborArray all = m_controller->encodeRestorableState().value(QStringLiteral("videos")).toArray();
    ASSERT_EQ(all.size(), 3);
    const QString saved = path("state/videos.cbor");
    // Writes a list holding exactly the given entries, using the saved list's own format. The
    // function passed to it stands in for a controller's state, and the result tells whether the
    // write succeeded.
    const auto write = [](const QString &file, const QCborArray &entries) {
        VLSavedVideoList list(file, [entries] {
            QCborMap state;
            state.insert(QStringLiteral("videos"), entries);
            return state;
        });
        return list.saveNow();
    };
    // This file gets a and b, the one beside it b and c. The shared b shows that an entry found in
    // both is listed once.
    ASSERT_TRUE(write(saved, {all.at(0), all.at(1)}));
    const QString beside = path("state/videos.added-20260101-000000.cbor");
    ASSERT_TRUE(write(beside, {all.at(1), all.at(2)}));

    VLVideoController relaunched(saved);
    // The controller is given only the path of the list and has to find the second file next to it
    // by itself.
    relaunched.restoreSavedVideos();
    relaunched.waitUntilIdle();
    EXPECT_EQ(names(relaunched.videos()), "a.mkv|b.mkv|c.mkv");
    // Gone once the list holds its entries (the merge's own save may have
    // written it already).
    ASSERT_TRUE(relaunched.saveVideos());
    EXPECT_FALSE(QFile::exists(beside));
    // Read from the file, which must now hold the merged entries, since the second file no longer
    // exists to supply c.
    EXPECT_EQ(savedFiles(VLSavedVideoList(saved, {}).load()), (QStringList{path("a.mkv"), path("b.mkv"), path("c.mkv")}));
    vltest::drainMetadataWork(relaunched.videos());
}

TEST_F(VideoControllerTest, TheModelShowsTheVisibleListAndFollowsItsVideos)
{
    open({"a.mkv", "b.mkv"});
    VLVideoListModel *model = m_controller->model();
    ASSERT_EQ(model->rowCount(), 2);
    const auto a = video("a.mkv");
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), a->fileName());
    EXPECT_EQ(model->data(model->index(0), VLVideoListModel::VideoRole).value<std::shared_ptr<VLVideo>>(), a);
    EXPECT_EQ(model->data(model->index(0), VLVideoListModel::UniqueIDRole).toString(), a->imageUID());

    // Starts at -1, which is no row, so a change that is not reported cannot pass for one of row
    // 0.
    int changedRow = -1;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &topLeft) { changedRow = topLeft.row(); });
    video("b.mkv")->setFileName(QStringLiteral("Other.m4v"));
    // Polled because the model may pass the change on later than the edit is made. The row must be
    // 1, that of b, and not merely any row.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the change of row 1"), [&] { return changedRow == 1; }));
    EXPECT_EQ(model->data(model->index(1), Qt::DisplayRole).toString(), QStringLiteral("Other.m4v"));

    // The queue view holds no pending video.
    m_controller->toggleQueue();
    EXPECT_EQ(model->rowCount(), 0);
    m_controller->toggleQueue();
    EXPECT_EQ(model->rowCount(), 2);
}

} // namespace
