#include "ControllerTestSupport.h"

#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLIdleInhibitor.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLHeldDrives.h"
#include "core/video/VLVideo.h"

#include "StalledFsMount.h"
#include "VLUserPrompt.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

using Videos = QList<std::shared_ptr<VLVideo>>;

std::shared_ptr<VLVideo> libraryVideo(quint64 contentID, qint64 hd, bool addToiTunes, const QString &name)
{
    auto video = VLVideo::init();
    video->metaData()->setContentID(contentID);
    video->metaData()->setHd(hd);
    video->setAddToiTunes(addToiTunes);
    video->setFileName(name);
    return video;
}

std::string fileNames(const Videos &videos)
{
    QStringList names;
    for (const auto &video : videos)
        names.append(video->fileName());
    return names.join(QLatin1Char('|')).toStdString();
}

TEST(DefinitionOrderTest, VideosForTheLibraryGoInAscendingDefinition)
{
    struct Case {
        const char *what;
        Videos videos;
        std::string expected;
    };
    const Case cases[] = {
        {"one content ID, hd 2 0 1",
         {libraryVideo(12345, 2, true, "2"), libraryVideo(12345, 0, true, "0"), libraryVideo(12345, 1, true, "1")},
         "0|1|2"},
        {"not for the library: list order",
         {libraryVideo(12345, 2, false, "2"), libraryVideo(12345, 0, false, "0"), libraryVideo(12345, 1, false, "1")},
         "2|0|1"},
        {"content ID 0 never moves, the others are ordered around it",
         {libraryVideo(7, 3, true, "a3"), libraryVideo(0, 0, true, "z0"), libraryVideo(7, 1, true, "a1")},
         "a1|z0|a3"},
        {"two content IDs are ordered apart",
         {libraryVideo(1, 2, true, "a2"), libraryVideo(2, 3, true, "b3"), libraryVideo(1, 0, true, "a0"),
          libraryVideo(2, 1, true, "b1")},
         "a0|b1|a2|b3"},
        {"one of them not for the library keeps its place",
         {libraryVideo(5, 2, true, "2"), libraryVideo(5, 0, false, "0-own"), libraryVideo(5, 1, true, "1")},
         "1|0-own|2"},
        {"equal definitions: the first candidate wins",
         {libraryVideo(9, 2, true, "2"), libraryVideo(9, 1, true, "1a"), libraryVideo(9, 1, true, "1b")},
         "1a|1b|2"},
    };
    for (const Case &c : cases) {
        Videos videos = c.videos;
        VLVideoController::orderByDefinition(videos);
        EXPECT_EQ(fileNames(videos), c.expected) << c.what;
    }
}

class ProcessingQueueTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_home = new vltest::IsolatedHome; }
    static void TearDownTestSuite()
    {
        delete s_home;
        s_home = nullptr;
    }
    void SetUp() override { m_controller = std::make_unique<VLVideoController>(QString()); }
    void TearDown() override
    {
        vltest::drainMetadataWork(m_controller->videos());
        m_controller.reset();
    }

    QString path(const QString &name) const { return m_dir.path(name); }

    void settleStarts() { vltest::settleStarts(*m_controller); }
    void start(const std::shared_ptr<VLVideo> &video) { vltest::start(*m_controller, video); }
    void startPending() { vltest::startPending(*m_controller); }

    Videos open(const QStringList &names, const QString &source)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            EXPECT_TRUE(QFile::copy(source, path(name)));
            urls.append(QUrl::fromLocalFile(path(name)));
        }
        m_controller->openVideosWithURLs(urls);
        m_controller->waitUntilIdle();
        Videos videos = m_controller->videos();
        for (const auto &video : videos)
            video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("out"))));
        return videos;
    }
    bool allEnded(const Videos &videos) const
    {
        return std::all_of(videos.cbegin(), videos.cend(),
                           [](const auto &video) { return video->job()->status() >= VLJobStatusFinished; });
    }

    static vltest::IsolatedHome *s_home;
    vltest::TempDir m_dir;
    std::unique_ptr<VLVideoController> m_controller;
};

vltest::IsolatedHome *ProcessingQueueTest::s_home = nullptr;

TEST_F(ProcessingQueueTest, OneContentForTheLibraryIsProcessedInDefinitionOrder)
{
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    const Videos videos = open({"hd2.mkv", "hd0.mkv", "hd1.mkv"}, vltest::sampleMovie());
    ASSERT_EQ(videos.size(), 3);
    const qint64 definitions[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        videos.at(i)->metaData()->setContentID(12345);
        videos.at(i)->metaData()->setHd(definitions[i]);
        videos.at(i)->setAddToiTunes(true);
    }
    QStringList processed;
    QObject::connect(m_controller.get(), &VLVideoController::videoProcessed,
                     [&](const std::shared_ptr<VLVideo> &video, int64_t status) {
                         processed.append(QStringLiteral("%1:%2").arg(video->metaData()->hd()).arg(status));
                     });
    startPending();
    EXPECT_EQ(m_controller->queueVisible(), 1);
    // The sleep lock is asked for from the first start to the last end.
    EXPECT_TRUE(m_controller->idleInhibitor()->isActive());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the three videos to be processed"), [&] { return processed.size() == 3; }));
    EXPECT_EQ(processed.join(QLatin1Char(' ')).toStdString(), "0:5 1:5 2:5");
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the sleep lock to be released"), [&] { return !m_controller->idleInhibitor()->isActive(); }));
    EXPECT_EQ(m_controller->status(), VLJobStatusFinished);
    EXPECT_EQ(m_controller->completedVideos().size(), 3);
}

TEST_F(ProcessingQueueTest, PauseHoldsTheNextVideoUntilResumed)
{
    // Long enough that a job already reading cannot read it through before
    // the pause.
    const QString source = path(QStringLiteral("long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=60", "-f", "lavfi", "-i",
                                "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    const Videos videos = open({"first.mkv", "second.mkv"}, source);
    ASSERT_EQ(videos.size(), 2);
    const auto first = videos.at(0);
    const auto second = videos.at(1);

    // At once: the queue has the first video's operation, whose job has
    // mostly not started yet; it holds all the same, and the next one waits.
    startPending();
    m_controller->togglePause();
    EXPECT_TRUE(m_controller->isPaused());
    EXPECT_TRUE(first->job()->isPaused());
    vltest::letRun(1000);
    EXPECT_LT(first->job()->status(), VLJobStatusFinished);
    EXPECT_EQ(second->job()->status(), VLJobStatusQueued);
    EXPECT_EQ(m_controller->encodingQueue()->operationCount(), 1);
    EXPECT_TRUE(m_controller->idleInhibitor()->isActive());

    // Starting the pending videos (none left) resumes the queue.
    startPending();
    EXPECT_FALSE(m_controller->isPaused());
    EXPECT_FALSE(first->job()->isPaused());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("every video to end"), [&] { return allEnded(videos); }));
    EXPECT_EQ(first->job()->status(), VLJobStatusFinished);
    EXPECT_EQ(second->job()->status(), VLJobStatusFinished);
}

// The pause belongs to the job that ran when it was taken: however that job
// ends, the queue runs again, so the next video queued behind it, or
// started later, converts.
TEST_F(ProcessingQueueTest, APausedJobThatEndsTakesThePauseWithIt)
{
    const QString source = path(QStringLiteral("long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=60", "-f", "lavfi", "-i",
                                "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    struct Route {
        const char *what;
        bool nextAlreadyQueued;
        std::function<void(VLVideoController &, const std::shared_ptr<VLVideo> &)> end;
    };
    const Route routes[] = {
        {"stopped, the next one started afterwards", false,
         [](VLVideoController &, const std::shared_ptr<VLVideo> &video) { video->job()->cancel(); }},
        {"stopped, the next one queued behind it", true,
         [](VLVideoController &, const std::shared_ptr<VLVideo> &video) { video->job()->cancel(); }},
        {"removed from the list", false,
         [](VLVideoController &controller, const std::shared_ptr<VLVideo> &video) { controller.removeVideo(video); }},
    };
    int round = 0;
    for (const Route &route : routes) {
        SCOPED_TRACE(route.what);
        ++round;
        const Videos videos = open({QStringLiteral("paused%1.mkv").arg(round), QStringLiteral("next%1.mkv").arg(round)},
                                   source);
        ASSERT_EQ(videos.size(), 2);
        const auto paused = videos.at(0);
        const auto next = videos.at(1);

        start(paused);
        // The pause is the job's once it runs: the previous round's last
        // operation may still be leaving the queue.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video's conversion to run"),
                                    [&] { return paused->job()->status() == VLJobStatusProcessing; }));
        m_controller->togglePause();
        ASSERT_TRUE(m_controller->isPaused());
        ASSERT_TRUE(paused->job()->isPaused());
        if (route.nextAlreadyQueued)
            start(next);
        route.end(*m_controller, paused);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the paused job to end and the queue to run again"), [&] {
            return paused->job()->status() == VLJobStatusCancelled && !m_controller->isPaused();
        }));
        if (!route.nextAlreadyQueued)
            start(next);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the next video to be converted"),
                                    [&] { return next->job()->status() >= VLJobStatusFinished; }));
        EXPECT_EQ(next->job()->status(), VLJobStatusFinished);
        EXPECT_FALSE(m_controller->isPaused());
        m_controller->removeVideo(next);
        if (m_controller->containsVideo(paused.get()))
            m_controller->removeVideo(paused);
    }

    // A pause taken once the last job ended, while its operation has yet to
    // leave the queue, is no job's: the operation hands the job's result over
    // on this thread, so it stays in the queue while this thread waits.
    const Videos last = open({QStringLiteral("last.mkv")}, source);
    ASSERT_EQ(last.size(), 1);
    start(last.first());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last video's conversion to run"), [&] {
        return last.first()->job()->status() >= VLJobStatusProcessing;
    }));
    bool timedOut = false;
    last.first()->job()->waitUntilFinished(vltest::remainingMs(), &timedOut);
    ASSERT_FALSE(timedOut);
    ASSERT_EQ(last.first()->job()->status(), VLJobStatusFinished);
    // Told once the queue is empty; the video shows its end before.
    int queueEmptied = 0;
    const QMetaObject::Connection emptied =
        QObject::connect(m_controller.get(), &VLVideoController::completedVideosChanged, [&] {
            if (last.first()->status() == VLJobStatusFinished)
                ++queueEmptied;
        });
    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the ended video's operation to leave the queue"),
                                [&] { return queueEmptied > 0; }));
    QObject::disconnect(emptied);
    EXPECT_TRUE(m_controller->isPaused());
    m_controller->togglePause();
    m_controller->removeVideo(last.first());

    // A pause taken with nothing in the queue holds the next start until
    // it is resumed.
    const Videos idle = open({QStringLiteral("idle.mkv")}, source);
    ASSERT_EQ(idle.size(), 1);
    m_controller->togglePause();
    start(idle.first());
    vltest::handlePostedEvents();
    EXPECT_TRUE(m_controller->isPaused());
    EXPECT_EQ(idle.first()->job()->status(), VLJobStatusQueued);
    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be converted once resumed"),
                                [&] { return idle.first()->job()->status() >= VLJobStatusFinished; }));
}

// A job that ends by itself though paused (its last stage writes out what
// it had read and takes no pause) leaves the user's pause in place: the
// video queued behind it waits for Resume.
TEST_F(ProcessingQueueTest, APausedJobThatFinishesByItselfLeavesThePause)
{
    const QString source = path(QStringLiteral("long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=20", "-f", "lavfi", "-i",
                                "sine=duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    const Videos videos = open({QStringLiteral("paused.mkv"), QStringLiteral("next.mkv")}, source);
    ASSERT_EQ(videos.size(), 2);
    const auto paused = videos.at(0);
    const auto next = videos.at(1);
    start(paused);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video's conversion to run"),
                                [&] { return paused->job()->status() == VLJobStatusProcessing; }));
    m_controller->togglePause();
    ASSERT_TRUE(paused->job()->isPaused());
    start(next);
    // The job goes on by itself, as its last stage does.
    paused->job()->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the paused video's operation to leave the queue"), [&] {
        return paused->job()->status() == VLJobStatusFinished && m_controller->encodingQueue()->operationCount() <= 1
            && m_controller->completedVideos().contains(paused);
    }));
    vltest::letRun(500);
    EXPECT_TRUE(m_controller->isPaused());
    EXPECT_EQ(next->job()->status(), VLJobStatusQueued);

    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the next video to be converted once resumed"),
                                [&] { return next->job()->status() >= VLJobStatusFinished; }));
    EXPECT_EQ(next->job()->status(), VLJobStatusFinished);
}

// A pause taken while a conversion its source's drive holds runs (the queue
// went on without it) is that conversion's too: once the user stopped or
// removed every job that ran as it was taken, the queue runs again; one
// still running keeps it.
TEST_F(ProcessingQueueTest, APauseEndsOnceTheUserEndedEveryJobThatRanAsItWasTaken)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    const QString source = path(QStringLiteral("long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=60", "-f", "lavfi", "-i",
                                "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    enum class End { Stop, Remove };
    struct Route {
        const char *what;
        End end;
        bool besideRuns;
        // A second held conversion whose drive goes away fails by itself
        // and is removed first: the pause was its too, so it stays.
        bool secondHeldFails = false;
    };
    const Route routes[] = {
        {"the held one stopped", End::Stop, false},
        {"the held one removed", End::Remove, false},
        {"the held one removed while a local one runs beside it", End::Remove, true},
        {"a second held one failed by itself and was removed first", End::Remove, false, true},
    };
    const auto openOne = [&](const QString &file) -> std::shared_ptr<VLVideo> {
        const Videos before = m_controller->videos();
        m_controller->openVideosWithURLs({QUrl::fromLocalFile(file)});
        m_controller->waitUntilIdle();
        for (const auto &video : m_controller->videos()) {
            if (!before.contains(video)) {
                video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("out"))));
                return video;
            }
        }
        return nullptr;
    };
    // Within `ms`, processing events: a wait that fails fast where the
    // pause never lifts.
    const auto within = [](int ms, const std::function<bool()> &condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > ms)
                return false;
            vltest::letRun(50);
        }
        return true;
    };
    int round = 0;
    for (const Route &route : routes) {
        SCOPED_TRACE(route.what);
        ++round;
        QTemporaryDir mounts;
        const QString backing = mounts.filePath(QStringLiteral("backing"));
        ASSERT_TRUE(QDir().mkpath(backing));
        ASSERT_TRUE(QFile::copy(source, backing + QStringLiteral("/held.mkv")));
        vltest::StalledFsMount drive(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                                 QStringLiteral("read"), QStringLiteral("--deaf")},
                                     mounts.filePath(QStringLiteral("nas")));
        if (!drive.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        std::optional<vltest::StalledFsMount> secondDrive;
        if (route.secondHeldFails) {
            const QString secondBacking = mounts.filePath(QStringLiteral("backing2"));
            ASSERT_TRUE(QDir().mkpath(secondBacking));
            ASSERT_TRUE(QFile::copy(source, secondBacking + QStringLiteral("/held2.mkv")));
            secondDrive.emplace(QStringList{QStringLiteral("--backing"), secondBacking, QStringLiteral("--stall"),
                                            QStringLiteral("read"), QStringLiteral("--deaf")},
                                mounts.filePath(QStringLiteral("nas2")));
            ASSERT_TRUE(secondDrive->mounted());
        }
        const QString besideFile = path(QStringLiteral("beside%1.mkv").arg(round));
        const QString nextFile = path(QStringLiteral("next%1.mkv").arg(round));
        ASSERT_TRUE(QFile::copy(source, besideFile) && vltest::copySample(nextFile));
        const auto held = openOne(drive.mountPoint() + QStringLiteral("/held.mkv"));
        const auto secondHeld = secondDrive ? openOne(secondDrive->mountPoint() + QStringLiteral("/held2.mkv")) : nullptr;
        const auto beside = route.besideRuns ? openOne(besideFile) : nullptr;
        const auto next = openOne(nextFile);
        ASSERT_TRUE(held && next && (beside || !route.besideRuns));

        ASSERT_TRUE(drive.armAndWait());
        start(held);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to be told waiting and passed over"), [&] {
            return held->errorText().contains(drive.mountPoint())
                && m_controller->encodingQueue()->operationCount() == 0;
        })) << held->errorText().toStdString();
        if (secondHeld) {
            ASSERT_TRUE(secondDrive->armAndWait());
            start(secondHeld);
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the second held conversion to be told waiting"), [&] {
                return secondHeld->errorText().contains(secondDrive->mountPoint())
                    && m_controller->encodingQueue()->operationCount() == 0;
            })) << secondHeld->errorText().toStdString();
        }
        if (beside) {
            start(beside);
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the local conversion to run beside it"),
                                        [&] { return beside->job()->status() == VLJobStatusProcessing; }));
        }
        m_controller->togglePause();
        ASSERT_TRUE(m_controller->isPaused());
        start(next);
        vltest::letRun(500);
        EXPECT_EQ(next->job()->status(), VLJobStatusQueued) << "started while paused";

        if (secondHeld) {
            // Its drive's program ends: the held read fails, the job with it.
            secondDrive->process().kill();
            secondDrive->process().waitForFinished(5000);
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the second held conversion to fail by itself"),
                                        [&] { return secondHeld->job()->status() == VLJobStatusFailed; }));
            // Its dead mount is taken away here: the drive no longer does.
            QProcess::execute(QStringLiteral("fusermount"),
                              {QStringLiteral("-u"), QStringLiteral("-z"), secondDrive->mountPoint()});
            m_controller->removeVideo(secondHeld);
        }
        if (route.end == End::Stop)
            held->job()->cancel();
        else
            m_controller->removeVideo(held);
        if (beside) {
            vltest::letRun(1000);
            EXPECT_TRUE(m_controller->isPaused()) << "the pause lifted while the local job it held still runs";
            EXPECT_EQ(next->job()->status(), VLJobStatusQueued);
            beside->job()->cancel();
        }
        if (route.secondHeldFails) {
            // Where it wrongly lifts, it does so once the removed held run
            // is cancelled, a second or two after the removal.
            EXPECT_FALSE(within(6000, [&] { return !m_controller->isPaused(); }))
                << "the pause lifted though a job it held ended by itself";
            EXPECT_EQ(next->job()->status(), VLJobStatusQueued);
        } else {
            EXPECT_TRUE(within(15000, [&] { return !m_controller->isPaused(); }))
                << "the pause outlived every job it held";
        }
        if (!m_controller->isPaused() && !route.secondHeldFails) {
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the next video to be converted"),
                                        [&] { return next->job()->status() >= VLJobStatusFinished; }));
            EXPECT_EQ(next->job()->status(), VLJobStatusFinished);
        }

        drive.release();
        for (const auto &video : {held, beside, next}) {
            if (video && m_controller->containsVideo(video.get()))
                m_controller->removeVideo(video);
        }
        if (m_controller->isPaused())
            m_controller->togglePause();
        // The held run ends once its drive answers, letting go of it.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the held run to end"), [] { return VLHeldDrives::folders().isEmpty(); }));
    }
#endif
}

TEST_F(ProcessingQueueTest, AnEncodingConversionReportsProgressAndHoldsItWhilePaused)
{
    // MPEG-4 Part 2 video: the 480p preset has to encode it as H.264.
    const QString source = path(QStringLiteral("mpeg4.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                                "sine=duration=20", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", source}));
    const Videos videos = open({"Encoded.mkv"}, source);
    ASSERT_EQ(videos.size(), 1);
    const auto video = videos.first();
    ASSERT_TRUE(video->setPresetWithIdentifier(QString::fromLatin1(VLPresetApple480p)));
    ASSERT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetApple480p));

    QList<double> reported;
    QObject::connect(video.get(), &VLVideo::progressChanged, [&] { reported.append(video->progress()); });
    startPending();
    // The change signal comes through the main thread's queue, after the value.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("progress past 5 % and its signal"), [&] { return video->progress() > 0.05 && !reported.isEmpty(); }))
        << "status " << video->status() << ", progress " << video->progress() << ", signals " << reported.size();
    ASSERT_EQ(video->job()->status(), VLJobStatusProcessing) << "the conversion ended before it could be paused";

    // Samples read before the pause may still be written, slowly on a busy
    // machine: once the progress has stopped moving, it stands.
    m_controller->togglePause();
    double paused = video->progress();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the progress to stop moving after the pause"), [&] {
        const double before = video->progress();
        vltest::letRun(500);
        paused = video->progress();
        return paused == before;
    }));
    vltest::letRun(800);
    EXPECT_EQ(video->progress(), paused);
    EXPECT_LT(paused, 1.0);
    EXPECT_EQ(video->job()->status(), VLJobStatusProcessing);

    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("every video to end"), [&] { return allEnded(videos); }));
    EXPECT_EQ(video->job()->status(), VLJobStatusFinished);
    EXPECT_DOUBLE_EQ(video->progress(), 1.0);
    EXPECT_TRUE(std::is_sorted(reported.cbegin(), reported.cend())) << "progress never goes back";

    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                    QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), video->outputURL().toLocalFile()});
    EXPECT_EQ(probe.out.trimmed(), QByteArray("h264"));
}

// A Start whose destination has not answered yet can be stopped: the video
// stays pending, and the answer that comes later queues nothing.
TEST_F(ProcessingQueueTest, AStartStoppedBeforeItsDestinationAnswersQueuesNothing)
{
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    const Videos videos = open({"stopped.mkv", "started.mkv"}, vltest::sampleMovie());
    ASSERT_EQ(videos.size(), 2);
    m_controller->togglePause();
    // The look's answer comes on the main thread: not before this returns.
    m_controller->processVideo(videos.at(0));
    EXPECT_TRUE(m_controller->isStartWaiting(videos.at(0).get()));
    EXPECT_TRUE(m_controller->stopWaitingStart(videos.at(0)));
    EXPECT_FALSE(m_controller->isStartWaiting(videos.at(0).get()));
    EXPECT_FALSE(m_controller->stopWaitingStart(videos.at(0)));
    // The other's Start goes on; the stopped one's look, begun first on the
    // pool, has answered by the time the later one has.
    start(videos.at(1));
    vltest::handlePostedEvents();
    EXPECT_EQ(videos.at(0)->job()->status(), VLJobStatusNew);
    EXPECT_EQ(videos.at(1)->job()->status(), VLJobStatusQueued);
    EXPECT_EQ(m_controller->pendingVideos(), Videos{videos.at(0)});
    m_controller->togglePause();
}

TEST_F(ProcessingQueueTest, AVideoWhosePreparationFailsStaysPendingAndTheQueueGoesOn)
{
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    const Videos videos = open({"good.mkv", "blocked.mkv", "stuck.mkv"}, vltest::sampleMovie());
    ASSERT_EQ(videos.size(), 3);
    // A file where the destination folder should be: no folder can be made
    // there, and no grant of access would help, so no chooser is asked.
    ASSERT_TRUE(vltest::touch(path(QStringLiteral("not-a-folder"))));
    for (const auto &blocked : videos.mid(1))
        blocked->setDestination(QUrl::fromLocalFile(path(QStringLiteral("not-a-folder/sub"))));
    QStringList presented;
    QObject::connect(VLUserPrompt::shared(), &VLUserPrompt::errorPresented, m_controller.get(),
                     [&](const QString &message) { presented.append(message); });

    m_controller->togglePause();
    for (const auto &video : videos)
        m_controller->processVideo(video);
    settleStarts();
    EXPECT_EQ(videos.at(1)->job()->status(), VLJobStatusNew);
    EXPECT_EQ(m_controller->pendingVideos(), videos.mid(1));
    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first video to be processed"), [&] { return videos.at(0)->job()->status() >= VLJobStatusFinished; }));
    EXPECT_EQ(videos.at(0)->job()->status(), VLJobStatusFinished);
    EXPECT_EQ(videos.at(1)->job()->status(), VLJobStatusNew);

    // Why, in one alert for the videos started together.
    ASSERT_EQ(presented.size(), 1) << presented.join(QLatin1String(" / ")).toStdString();
    const QStringList lines = presented.first().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << presented.first().toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("These videos could not be started:"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("\u201cblocked.mkv\u201d: "))) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("\u201cstuck.mkv\u201d: "))) << lines.at(2).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("cannot be written to: Not a directory.")))
        << lines.at(1).toStdString();
}

// A conversion that did not finish comes back pending with its edits: the
// running one, and the one the quit stopped; one the user stopped does not.
TEST_F(ProcessingQueueTest, AnUnfinishedConversionIsSavedAndComesBackPending)
{
    const QString source = path(QStringLiteral("long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=60", "-f", "lavfi", "-i",
                                "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    const Videos videos = open({"Running.mkv", "Stopped.mkv"}, source);
    ASSERT_EQ(videos.size(), 2);
    const auto running = videos.at(0);
    const auto stopped = videos.at(1);
    // After the loading work, which names the video too: its last step
    // reaches the main thread after the metadata queue is through, and the
    // video is editable again once it has.
    vltest::drainMetadataWork(videos);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("both videos to become editable"), [&] { return running->isEditable() && stopped->isEditable(); }));
    running->metaData()->setName(QStringLiteral("Edited Title"));
    // The job is paused before it starts (it takes the pause up as it begins
    // reading), so it is still running however fast the machine is; the
    // queue's pause then finds it paused already.
    running->job()->togglePause();
    start(running);
    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the running job to be paused while processing"),
        [&] { return running->job()->status() == VLJobStatusProcessing && running->job()->isPaused(); }))
        << "status " << running->job()->status();
    start(stopped);
    ASSERT_EQ(stopped->job()->status(), VLJobStatusQueued);
    const auto savedNames = [&] {
        QStringList names;
        for (const QCborValue &entry : m_controller->encodeRestorableState().value(QStringLiteral("videos")).toArray())
            names.append(QFileInfo(VLArchive::fromMap(entry.toMap()).urlValue(QStringLiteral("fileURL")).toLocalFile()).fileName());
        return names;
    };
    EXPECT_EQ(savedNames(), (QStringList{QStringLiteral("Running.mkv"), QStringLiteral("Stopped.mkv")}));

    // The user stops one; the quit stops the other.
    stopped->job()->cancel();
    m_controller->keepInterruptedVideo(running);
    running->job()->cancel();
    m_controller->togglePause();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("every video to end"), [&] { return allEnded(videos); }));
    ASSERT_EQ(running->job()->status(), VLJobStatusCancelled);
    ASSERT_EQ(stopped->job()->status(), VLJobStatusCancelled);
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("Running.mkv")});
    const QCborMap state = m_controller->encodeRestorableState();

    VLVideoController relaunched{QString()};
    relaunched.restoreState(state);
    relaunched.waitUntilIdle();
    ASSERT_EQ(relaunched.videos().size(), 1);
    const auto restored = relaunched.videos().first();
    EXPECT_EQ(restored->fileURL(), running->fileURL());
    EXPECT_EQ(restored->status(), VLJobStatusNew);
    EXPECT_EQ(restored->metaData()->name(), QStringLiteral("Edited Title"));
    vltest::drainMetadataWork(relaunched.videos());
}

} // namespace
