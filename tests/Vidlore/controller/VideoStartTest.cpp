// A Start toward a destination whose drive does not answer (stalled-fs
// stalls the status of the destination "folder"): it ends exactly once,
// whatever comes (the answer, a stop, a removal, its video gone, a later
// Start, the quit), and it holds only itself: the Starts after it, the
// openings and the main thread go on.
#include "ControllerTestSupport.h"
#include "StalledFsMount.h"

#include "base/platform/VLUserDefaults.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace {

using Videos = QList<std::shared_ptr<VLVideo>>;

#ifdef VL_STALLED_FS_PATH
// A drive of one file, "Videos", whose status stalls until released: a
// destination there does not answer.
class StalledDestination {
public:
    StalledDestination()
        : m_drive(QStringList{QStringLiteral("--stall"), QStringLiteral("stat")},
                  m_mounts.filePath(QStringLiteral("nas")), {QStringLiteral("Videos"), QStringLiteral("1024")})
    {
    }
    bool mounted() const { return m_drive.mounted(); }
    QString folder() const { return m_drive.mountPoint() + QStringLiteral("/Videos"); }
    void release() { m_drive.release(); }

private:
    QTemporaryDir m_mounts;
    vltest::StalledFsMount m_drive;
};

QString missingForStalls()
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("mounting a FUSE file system needs root and /dev/fuse");
    return {};
}
#endif

class VideoStartTest : public testing::Test {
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

    Videos open(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            EXPECT_TRUE(vltest::copySample(m_dir.path(name)));
            urls.append(QUrl::fromLocalFile(m_dir.path(name)));
        }
        const qsizetype listed = m_controller->videos().size();
        m_controller->openVideosWithURLs(urls);
        // Bounded: an opening held by a drive it does not need fails here.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the films to be listed"),
                                    [&] { return m_controller->videos().size() == listed + urls.size(); }));
        m_controller->waitUntilIdle();
        return m_controller->videos();
    }
    QString local() const { return m_dir.path(QStringLiteral("out")); }

    static vltest::IsolatedHome *s_home;
    vltest::TempDir m_dir;
    std::unique_ptr<VLVideoController> m_controller;
};

vltest::IsolatedHome *VideoStartTest::s_home = nullptr;

// Whatever ends a Start toward a drive that does not answer, it ends once,
// as that, and the video no longer says it waits. The drive answers at the
// end of each case: a Start that ended before drops the late answer.
TEST_F(VideoStartTest, AStartEndsOnceWhateverEndsIt)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    using Ending = VLVideoStart::Ending;
    enum class Then { Answer, Stop, Remove, Replace, Quit, VideoGone };
    struct Case {
        const char *what;
        Then then;
        bool pastPatience;
        Ending expected;
    };
    const Case cases[] = {
        // A file where the folder should be: taken, and the conversion fails on it.
        {"the drive answers", Then::Answer, true, Ending::Granted},
        {"stopped while waiting", Then::Stop, true, Ending::Stopped},
        {"removed within its patience", Then::Remove, false, Ending::Removed},
        {"removed while waiting", Then::Remove, true, Ending::Removed},
        {"a later Start toward a folder that answers", Then::Replace, true, Ending::Replaced},
        {"the program quits", Then::Quit, true, Ending::Quitting},
        {"its video is gone within its patience", Then::VideoGone, false, Ending::Removed},
    };
    int opened = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StalledDestination drive;
        ASSERT_TRUE(drive.mounted());
        const QString name = QStringLiteral("case%1.mkv").arg(opened++);
        std::shared_ptr<VLVideo> video;
        if (c.then == Then::VideoGone) {
            // Held by the test alone: its Start ends with it.
            ASSERT_TRUE(vltest::copySample(m_dir.path(name)));
            VLError error;
            video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(m_dir.path(name)), &error);
        } else {
            video = open({name}).constLast();
        }
        ASSERT_TRUE(video);
        video->setDestination(QUrl::fromLocalFile(drive.folder()));
        QList<Ending> endings;
        int waited = 0;
        const auto patience = std::chrono::milliseconds(c.pastPatience ? 100 : 60000);
        video->beginStart([&endings](Ending ending, const VLError &) { endings.append(ending); },
                          [&waited] { ++waited; }, patience);
        if (c.pastPatience) {
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to say it waits"),
                                        [&] { return video->isWaitingForDestination(); }));
            EXPECT_TRUE(video->errorText().contains(drive.folder())) << video->errorText().toStdString();
            EXPECT_EQ(video->destinationWaitedFor(), drive.folder());
        }
        switch (c.then) {
        case Then::Answer:
            drive.release();
            break;
        case Then::Stop:
            EXPECT_TRUE(video->cancelStart(Ending::Stopped));
            break;
        case Then::Remove:
            EXPECT_TRUE(video->cancelStart(Ending::Removed));
            break;
        case Then::Replace: {
            ASSERT_TRUE(QDir().mkpath(local()));
            video->setDestination(QUrl::fromLocalFile(local()));
            bool granted = false;
            video->beginStart([&granted](Ending ending, const VLError &) { granted = ending == Ending::Granted; });
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the later Start to be granted"), [&] { return granted; }));
            break;
        }
        case Then::Quit:
            EXPECT_TRUE(video->cancelStart(Ending::Quitting));
            break;
        case Then::VideoGone:
            vltest::drainMetadataWork({video});
            video.reset();
            break;
        }
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Start to end"), [&] { return !endings.isEmpty(); }));
        drive.release();
        if (video) {
            EXPECT_FALSE(video->isWaitingForDestination());
            EXPECT_FALSE(video->cancelStart(Ending::Stopped)) << "nothing is under way any more";
            if (c.then != Then::Answer) {
                EXPECT_FALSE(video->errorText().contains(QStringLiteral("Waiting for"))) << video->errorText().toStdString();
            }
        }
        // The look's late answer, and the patience of a Start that ended,
        // change nothing.
        vltest::handlePostedEvents();
        EXPECT_EQ(endings, QList<Ending>{c.expected});
        EXPECT_EQ(waited, c.pastPatience ? 1 : 0);
    }
#endif
}

// A video started toward a drive that does not answer and removed within
// the first two seconds holds none of the Starts after it: the removal ends
// its Start, and the next video, toward a folder that answers, queues.
TEST_F(VideoStartTest, AWaitingStartThatIsRemovedHoldsNoLaterStart)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    StalledDestination drive;
    ASSERT_TRUE(drive.mounted());
    const Videos videos = open({QStringLiteral("stalled.mkv"), QStringLiteral("local.mkv")});
    ASSERT_EQ(videos.size(), 2);
    videos.at(0)->setDestination(QUrl::fromLocalFile(drive.folder()));
    ASSERT_TRUE(QDir().mkpath(local()));
    videos.at(1)->setDestination(QUrl::fromLocalFile(local()));
    m_controller->togglePause();
    m_controller->showQueue();

    m_controller->processVideo(videos.at(0));
    EXPECT_TRUE(m_controller->isStartWaiting(videos.at(0).get()));
    EXPECT_EQ(m_controller->queueVideos(), Videos{videos.at(0)}) << "the queue shows the Start that waits";
    m_controller->removeVideo(videos.at(0));
    EXPECT_EQ(m_controller->waitingStarts(), 0);
    vltest::start(*m_controller, videos.at(1));
    EXPECT_EQ(videos.at(1)->job()->status(), VLJobStatusQueued);
    EXPECT_EQ(m_controller->queueVideos(), Videos{videos.at(1)});
    drive.release();
    m_controller->togglePause();
    m_controller->removeVideo(videos.at(1));
#endif
}

// A Start whose look asks the user for access to the destination, and
// waits for the answer past its patience, says that it waits for the user's
// answer, not for the drive; the answer ends it as granted.
TEST_F(VideoStartTest, AStartWaitingForTheUsersAnswerSaysSo)
{
    struct AnsweringPrompt : VLUserPrompt {
        std::mutex mutex;
        std::condition_variable answered;
        QString answer;
        QString chooseFolder(const QString &, const QString &) override
        {
            std::unique_lock lock(mutex);
            answered.wait(lock, [this] { return !answer.isEmpty(); });
            return answer;
        }
    } prompt;
    VLUserPrompt::setShared(&prompt);
    VLSandboxHelper::sharedSandboxHelper()->resetStoredBookmarks();
    const auto restore = qScopeGuard([&prompt] {
        {
            std::lock_guard lock(prompt.mutex);
            prompt.answer = QStringLiteral("/");
        }
        prompt.answered.notify_all();
        VLUserPrompt::setShared(nullptr);
        VLSandboxHelper::sharedSandboxHelper()->resetStoredBookmarks();
    });
    // A folder nobody may write to, root included: the look asks for access.
    ASSERT_TRUE(QDir().mkpath(local()));
    if (vltest::run(QStringLiteral("chattr"), {QStringLiteral("+i"), local()}).exitCode != 0)
        GTEST_SKIP() << "the folder cannot be made immutable here";
    const auto writable = qScopeGuard([this] { vltest::run(QStringLiteral("chattr"), {QStringLiteral("-i"), local()}); });
    const std::shared_ptr<VLVideo> video = open({QStringLiteral("asked.mkv")}).constLast();
    video->setDestination(QUrl::fromLocalFile(local()));
    std::optional<VLVideoStart::Ending> ending;
    int waited = 0;
    video->beginStart([&ending](VLVideoStart::Ending end, const VLError &) { ending = end; }, [&waited] { ++waited; },
                      std::chrono::milliseconds(100));
    // Whether the patience ran out before the question or during it.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to wait for the answer past its patience"),
                                [&] { return video->isStartAwaitingAnswer(); }));
    EXPECT_TRUE(video->isWaitingForDestination());
    EXPECT_EQ(waited, 1);
    EXPECT_TRUE(video->errorText().contains(QStringLiteral("Waiting for your answer to \u201cAllow Access to "
                                                           "Destination Folder\u201d")))
        << video->errorText().toStdString();
    EXPECT_FALSE(video->errorText().contains(QStringLiteral("drive"))) << video->errorText().toStdString();
    EXPECT_EQ(video->destinationWaitingNote(), video->errorText());
    // The user makes the folder writable and chooses it.
    vltest::run(QStringLiteral("chattr"), {QStringLiteral("-i"), local()});
    {
        std::lock_guard lock(prompt.mutex);
        prompt.answer = local();
    }
    prompt.answered.notify_all();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to end"), [&] { return ending.has_value(); }));
    EXPECT_EQ(*ending, VLVideoStart::Ending::Granted);
    EXPECT_FALSE(video->isWaitingForDestination());
    EXPECT_FALSE(video->isStartAwaitingAnswer());
    EXPECT_FALSE(video->errorText().contains(QStringLiteral("Waiting"))) << video->errorText().toStdString();
}

// The stored default destination on a drive that does not answer holds
// neither the opening of a video nor the main thread: the folder is taken
// as stored, and its output is named without a look at that drive. Once
// started, a stored folder that is no folder gives way to the program's own.
TEST_F(VideoStartTest, TheStoredDestinationIsSettledAtTheStart)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_FALSE(vltest::sampleMovie().isEmpty());
    VLUserDefaults *defaults = VLUserDefaults::standardUserDefaults();
    {
        StalledDestination drive;
        ASSERT_TRUE(drive.mounted());
        defaults->setObject(drive.folder().toUtf8(), QStringLiteral("VLVideoDestination"));
        const auto begun = std::chrono::steady_clock::now();
        const Videos videos = open({QStringLiteral("film.mkv")});
        ASSERT_EQ(videos.size(), 1);
        const std::shared_ptr<VLVideo> video = videos.first();
        EXPECT_EQ(video->destination(), QUrl::fromLocalFile(drive.folder()));
        EXPECT_TRUE(video->outputURL().toLocalFile().startsWith(drive.folder() + QLatin1Char('/')))
            << "the name as chosen while the drive does not answer";
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3)) << "nothing waited on the drive";
        drive.release();
        // The look that answers late is told: here the "folder" is a file.
        vltest::handlePostedEvents();
        m_controller->removeVideo(video);
    }
    // A stored folder that is gone: the Start takes the program's own.
    defaults->setObject(m_dir.path(QStringLiteral("gone")).toUtf8(), QStringLiteral("VLVideoDestination"));
    const std::shared_ptr<VLVideo> video = open({QStringLiteral("later.mkv")}).constLast();
    EXPECT_EQ(video->destination(), QUrl::fromLocalFile(m_dir.path(QStringLiteral("gone"))));
    bool granted = false;
    video->beginStart([&granted](VLVideoStart::Ending ending, const VLError &) {
        granted = ending == VLVideoStart::Ending::Granted;
    });
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Start to be granted"), [&] { return granted; }));
    EXPECT_NE(video->destination(), QUrl::fromLocalFile(m_dir.path(QStringLiteral("gone"))));
    EXPECT_TRUE(video->destination().toLocalFile().endsWith(QStringLiteral("/Vidlore")))
        << video->destination().toLocalFile().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_dir.path(QStringLiteral("gone"))));
    defaults->removeObjectForKey(QStringLiteral("VLVideoDestination"));
#endif
}

} // namespace
