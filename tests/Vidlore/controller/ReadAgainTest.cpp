// A video whose file another program changed is read again in place: the
// same list entry, with the user's edits kept where they still apply, told
// once, and ready to start; a failed or stopped video starts again; and a
// file changed while the program was not running is read again alike at the
// next launch.
#include "ControllerTestSupport.h"

#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLVideoController.h"
#include "core/notifications/VLUserNotificationCenterDelegate.h"
#include "core/video/VLVideo.h"

#include "../notifications/FakeNotifications.h"
#include "PrivateBus.h"
#include "VLUserPrompt.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace readagaintest {

using Videos = QList<std::shared_ptr<VLVideo>>;

bool makeFilm(const QString &path, const QString &title, bool withSound = true)
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=160x120:rate=25:duration=3")};
    if (withSound)
        arguments += {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3"),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")};
    arguments += {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-metadata"),
                  QStringLiteral("title=%1").arg(title), path};
    return vltest::ffmpeg(arguments);
}

vl::mp4::Tags tagsOf(const QString &path)
{
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path);
    return file ? vl::mp4::Tags::fetch(*file) : vl::mp4::Tags();
}

// Another tag editor saves the film in place: a new title and a comment.
void editElsewhere(const QString &path, bool keepTime,
                   const QString &comment = QStringLiteral("A comment from elsewhere"))
{
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(path);
    ASSERT_TRUE(file);
    vl::mp4::Tags tags = vl::mp4::Tags::fetch(*file);
    tags.name = QStringLiteral("Retitled elsewhere");
    tags.comments = comment;
    ASSERT_TRUE(tags.store(*file));
    ASSERT_TRUE(file->close());
    if (keepTime) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

// Another program changes the title's bytes where they stand ("Film" to
// "Flim"): the size stays, and the time is put back.
void retitleInPlaceWithTheSameSize(const QString &path)
{
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qsizetype name = bytes.indexOf("\xa9nam");
    ASSERT_GE(name, 0);
    const qsizetype title = bytes.indexOf("Film", name);
    ASSERT_GT(title, name);
    ASSERT_TRUE(file.seek(title + 1));
    ASSERT_EQ(file.write("li"), 2);
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

std::shared_ptr<VLTrack> soundTrack(const VLVideo &video)
{
    for (const auto &trackJob : video.job()->tracks()) {
        if (trackJob->destination() && trackJob->destination()->mediaType() == VLTrack::MediaType::Audio)
            return trackJob->destination();
    }
    return nullptr;
}

// The desktop's notification service, on a bus of the test's own, as the
// program tells it of the controller's videos.
class DesktopNotices {
public:
    explicit DesktopNotices(VLVideoController *controller)
        : m_service(m_bus.connect(QStringLiteral("fake-notifications")))
    {
        if (!m_bus.isValid()
            || !m_service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                         QDBusConnection::ExportAllSlots)
            || !m_service.registerService(QStringLiteral("org.freedesktop.Notifications")))
            return;
        // Frontmost: no "Video Loaded".
        m_delegate = std::make_unique<VLUserNotificationCenterDelegate>(
            controller, m_bus.connect(QStringLiteral("notifying-app")), [] { return true; });
    }
    bool isValid() const { return m_delegate != nullptr; }
    // The summaries received, in order of their text, once `count` have
    // come and nothing more follows for a moment.
    std::string summariesOnce(qsizetype count)
    {
        vltest::waitFor(QStringLiteral("%1 desktop notifications").arg(count),
                        [&] { return m_server.notices.size() >= count; });
        vltest::letRun(300);
        QStringList summaries;
        for (const auto &notice : std::as_const(m_server.notices))
            summaries.append(notice.summary);
        summaries.sort();
        return summaries.join(QLatin1String(" / ")).toStdString();
    }

private:
    PrivateBus m_bus;
    FakeNotifications m_server;
    QDBusConnection m_service;
    std::unique_ptr<VLUserNotificationCenterDelegate> m_delegate;
};

class ReadAgainTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_home = new vltest::IsolatedHome; }
    static void TearDownTestSuite()
    {
        delete s_home;
        s_home = nullptr;
    }
    void SetUp() override { launch(QString()); }
    void TearDown() override
    {
        vltest::drainMetadataWork(m_controller->videos());
        m_controller.reset();
    }
    // The program started (again), with its list saved at `savedList`.
    void launch(const QString &savedList)
    {
        if (m_controller) {
            vltest::drainMetadataWork(m_controller->videos());
            m_controller.reset();
        }
        m_controller = std::make_unique<VLVideoController>(savedList);
        QObject::connect(VLUserPrompt::shared(), &VLUserPrompt::errorPresented, m_controller.get(),
                         [this](const QString &message) { m_presented.append(message); });
    }

    QString path(const QString &name) const { return m_dir.path(name); }

    std::shared_ptr<VLVideo> open(const QString &file)
    {
        m_controller->openVideosWithURLs({QUrl::fromLocalFile(file)});
        m_controller->waitUntilIdle();
        const Videos videos = m_controller->videos();
        if (videos.isEmpty())
            return nullptr;
        const std::shared_ptr<VLVideo> video = videos.last();
        video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("out"))));
        vltest::waitFor(QStringLiteral("the video's loading to end"), [&] { return video->isEditable(); });
        return video;
    }
    bool ended(const std::shared_ptr<VLVideo> &video) const { return video->status() >= VLJobStatusFinished; }

    static vltest::IsolatedHome *s_home;
    vltest::TempDir m_dir;
    std::unique_ptr<VLVideoController> m_controller;
    QStringList m_presented;
};

vltest::IsolatedHome *ReadAgainTest::s_home = nullptr;

} // namespace readagaintest

using namespace readagaintest;

// Another program's in-place edit (its time moved, and put back) and another
// movie renamed over the film, met by the in-place update before it writes
// and by a conversion while it runs, or made while the program is closed
// and met at the next launch (whose chapter pictures then read the file as
// it is now): neither writes anything of the run; the video
// reads the file again (the same entry while running), keeps the user's
// title and sound-track name, takes the other program's comment, and says
// so once (and which track edit no longer applies). A run met by the change
// then goes on with the edits on top of what the file holds now, unless an
// edit no longer applies; the others wait for Start, and convert or update
// then.
TEST_F(ReadAgainTest, AFileChangedOnDiskIsReadAgainWithTheEditsKept)
{
    enum class Route { Update, Conversion };
    enum class Moment { WhileRunning, AcrossARelaunch };
    const struct {
        const char *what;
        std::function<void(const QString &film, const QString &other)> change;
        bool otherMovie;
    } changes[] = {
        {"an in-place edit, its time moved", [](const QString &film, const QString &) { editElsewhere(film, false); }, false},
        {"an in-place edit, its time put back", [](const QString &film, const QString &) { editElsewhere(film, true); }, false},
        {"another movie renamed over it",
         [](const QString &film, const QString &other) {
             editElsewhere(other, false);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(film).constData()), 0);
         },
         true},
    };
    int round = 0;
    for (const Moment moment : {Moment::WhileRunning, Moment::AcrossARelaunch}) {
        for (const Route route : {Route::Update, Route::Conversion}) {
            for (const auto &change : changes) {
                SCOPED_TRACE(std::string(moment == Moment::WhileRunning ? "while running, " : "across a relaunch, ")
                             + (route == Route::Update ? "update, " : "conversion, ") + change.what);
                ++round;
                const bool relaunch = moment == Moment::AcrossARelaunch;
                const QString savedList =
                    relaunch ? path(QStringLiteral("state-%1/videos.cbor").arg(round)) : QString();
                launch(savedList);
                const QString film = path(QStringLiteral("film-%1.mp4").arg(round));
                const QString other = path(QStringLiteral("other-%1.mp4").arg(round));
                ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
                // The other movie has no sound: the sound track's edit no longer applies.
                ASSERT_TRUE(makeFilm(other, QStringLiteral("Another film"), false));
                std::shared_ptr<VLVideo> video = open(film);
                ASSERT_TRUE(video);
                const QString uid = video->imageUID();
                const QString out = path(QStringLiteral("out-%1").arg(round));
                video->setDestination(QUrl::fromLocalFile(out));
                if (route == Route::Update)
                    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
                ASSERT_EQ(video->presetIdentifier() == QLatin1String(VLPresetUpdate), route == Route::Update);
                video->metaData()->setName(QStringLiteral("The user's title"));
                const std::shared_ptr<VLTrack> sound = soundTrack(*video);
                ASSERT_TRUE(sound);
                sound->setName(QStringLiteral("Commentary"));
                m_presented.clear();

                if (relaunch) {
                    // Saved at quit; the change comes while the program is closed.
                    ASSERT_TRUE(m_controller->saveVideos());
                    video.reset();
                    m_controller.reset();
                    change.change(film, other);
                    launch(savedList);
                    m_controller->restoreSavedVideos();
                    m_controller->waitUntilIdle();
                    ASSERT_EQ(m_controller->videos().size(), 1);
                    video = m_controller->videos().first();
                } else if (route == Route::Update) {
                    change.change(film, other);
                    m_controller->processVideo(video);
                } else {
                    // Paused from its start: the file changes while it converts.
                    const std::shared_ptr<VLJob> job = video->job();
                    job->togglePause();
                    m_controller->processVideo(video);
                    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to run"),
                                                [&] { return job->status() == VLJobStatusProcessing; }));
                    change.change(film, other);
                    job->togglePause();
                }
                if (!relaunch && !change.otherMovie) {
                    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the run to go on"),
                                                [&] { return video->status() == VLJobStatusFinished; }))
                        << video->status() << " " << video->errorText().toStdString();
                    EXPECT_EQ(m_controller->videoWithUID(uid), video);
                    const vl::mp4::Tags tags = tagsOf(route == Route::Update ? film : video->outputURL().toLocalFile());
                    EXPECT_EQ(tags.name.value_or(QString()), QStringLiteral("The user's title"));
                    EXPECT_EQ(tags.comments.value_or(QString()), QStringLiteral("A comment from elsewhere"));
                    ASSERT_EQ(m_presented.size(), 1) << m_presented.join(QLatin1String(" / ")).toStdString();
                    EXPECT_TRUE(m_presented.first().contains(QLatin1String("read again with your edits kept, and is converted")))
                        << m_presented.first().toStdString();
                    m_controller->removeVideo(video);
                    continue;
                }
                ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be read again"), [&] {
                    return video->status() == VLJobStatusNew && !video->isReadingAgain()
                           && !video->errorText().isEmpty();
                })) << video->status() << " " << video->job()->error().description().toStdString() << " "
                    << video->errorText().toStdString();

                // Nothing of the run was written, and the other program's edit stays.
                EXPECT_EQ(tagsOf(film).name.value_or(QString()), QStringLiteral("Retitled elsewhere"));
                EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
                // The same entry, read again: the user's edits, the file's new tags.
                if (!relaunch) {
                    EXPECT_EQ(m_controller->videoWithUID(uid), video);
                }
                EXPECT_TRUE(m_controller->pendingVideos().contains(video));
                EXPECT_EQ(video->metaData()->name(), QStringLiteral("The user's title"));
                EXPECT_EQ(video->metaData()->comment(), QStringLiteral("A comment from elsewhere"));
                EXPECT_EQ(video->movieMetadata()->name(), QStringLiteral("Retitled elsewhere"));
                EXPECT_EQ(video->presetIdentifier() == QLatin1String(VLPresetUpdate), route == Route::Update);
                if (relaunch) {
                    // The chapter pictures read the file as it is now, not
                    // refused by what the list saved of it.
                    VLAssetImageGenerator generator(video->job()->movie());
                    VLError failure;
                    EXPECT_FALSE(generator.copyCGImageAtTime(VLTime::makeWithSeconds(1, 1000), nullptr, &failure).isNull())
                        << failure.description().toStdString();
                }
                const std::shared_ptr<VLTrack> soundAgain = soundTrack(*video);
                EXPECT_EQ(soundAgain != nullptr, !change.otherMovie);
                if (soundAgain) {
                    EXPECT_EQ(soundAgain->name(), QStringLiteral("Commentary"));
                }
                // Told once, on the video and in one message.
                EXPECT_TRUE(video->errorText().contains(QLatin1String("changed on disk"))
                            && video->errorText().contains(QLatin1String("read again")))
                    << video->errorText().toStdString();
                EXPECT_EQ(video->errorText().contains(QLatin1String("no longer apply")), change.otherMovie)
                    << video->errorText().toStdString();
                ASSERT_TRUE(vltest::waitFor(QStringLiteral("the message"), [&] { return !m_presented.isEmpty(); }));
                EXPECT_EQ(m_presented.size(), 1) << m_presented.join(QLatin1String(" / ")).toStdString();

                // It can be started at once: the user's edits go on top of what
                // the file holds now.
                m_controller->processVideo(video);
                ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be processed"), [&] { return ended(video); }));
                ASSERT_EQ(video->status(), VLJobStatusFinished) << video->errorText().toStdString();
                const QString written = route == Route::Update ? film : video->outputURL().toLocalFile();
                const vl::mp4::Tags tags = tagsOf(written);
                EXPECT_EQ(tags.name.value_or(QString()), QStringLiteral("The user's title"));
                EXPECT_EQ(tags.comments.value_or(QString()), QStringLiteral("A comment from elsewhere"));
                m_controller->removeVideo(video);
            }
        }
    }
}

// An update whose file changes again while it is written again is read
// again and told again, then waits for the user: it does not chase the file.
TEST_F(ReadAgainTest, AnUpdateWhoseFileChangesAgainWaitsForStart)
{
    const QString film = path(QStringLiteral("film.mp4"));
    ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
    const std::shared_ptr<VLVideo> video = open(film);
    ASSERT_TRUE(video);
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    video->metaData()->setName(QStringLiteral("The user's title"));
    m_presented.clear();
    // Each message is met by another save elsewhere, before the update is
    // written again.
    int saves = 0;
    QObject::connect(VLUserPrompt::shared(), &VLUserPrompt::errorPresented, m_controller.get(),
                     [film, &saves](const QString &) {
                         editElsewhere(film, true, QStringLiteral("Saved elsewhere %1").arg(++saves));
                     });
    DesktopNotices desktop(m_controller.get());
    ASSERT_TRUE(desktop.isValid());
    editElsewhere(film, true);
    m_controller->processVideo(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to wait again"), [&] {
        return m_presented.size() >= 2 && video->status() == VLJobStatusNew && !video->isReadingAgain();
    })) << video->status() << " " << video->errorText().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_presented.size(), 2) << m_presented.join(QLatin1String(" / ")).toStdString();
    EXPECT_TRUE(m_controller->pendingVideos().contains(video));
    EXPECT_EQ(tagsOf(film).name.value_or(QString()), QStringLiteral("Retitled elsewhere"));
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("The user's title"));
    // Neither refusal is a failure: the desktop is told once that it waits.
    EXPECT_EQ(desktop.summariesOnce(1), "Video Waits for You");
}

// A Start on a video another program changed reads it again and converts;
// when that reading or that conversion fails, the Start has failed, and the
// desktop says so once: no "Video Processed", and not nothing.
TEST_F(ReadAgainTest, AStartWhoseReadingAgainOrConversionFailsIsToldAsFailed)
{
    const struct {
        const char *what;
        std::function<void(const QString &film, const QString &destination)> change;
        bool readAgain;
    } cases[] = {
        {"the file is no video any more",
         [](const QString &film, const QString &) {
             const QString other = film + QStringLiteral(".new");
             QFile bytes(other);
             ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
             ASSERT_EQ(bytes.write(QByteArray(4096, 'x')), 4096);
             bytes.close();
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(film).constData()), 0);
         },
         false},
        {"its output cannot be written (a file stands where its folder was)",
         [](const QString &film, const QString &destination) {
             editElsewhere(film, true);
             ASSERT_TRUE(QDir(destination).removeRecursively());
             QFile taken(destination);
             ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
         },
         true},
    };
    DesktopNotices desktop(m_controller.get());
    ASSERT_TRUE(desktop.isValid());
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const QString film = path(QStringLiteral("failing-%1.mp4").arg(round));
        ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
        const std::shared_ptr<VLVideo> video = open(film);
        ASSERT_TRUE(video);
        const QString out = path(QStringLiteral("failing-out-%1").arg(round));
        ASSERT_TRUE(QDir().mkpath(out));
        video->setDestination(QUrl::fromLocalFile(out));
        video->metaData()->setName(QStringLiteral("The user's title"));
        c.change(film, out);
        m_controller->processVideo(video);
        // The refusal for the change fails the first run a moment before
        // the video is read again: not yet the Start's end.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to end"), [&] {
            const bool refused = video->job()->error().userInfo().contains(QLatin1String(VLSourceChangedErrorKey));
            return video->status() == VLJobStatusFailed && !video->isReadingAgain()
                   && (c.readAgain ? !refused : video->errorText().contains(QLatin1String("could not be read again")))
                   && m_controller->encodingQueue()->operationCount() == 0 && m_controller->waitingStarts() == 0;
        })) << video->status() << " " << video->errorText().toStdString();
        EXPECT_EQ(video->movieMetadata()->name() == QStringLiteral("Retitled elsewhere"), c.readAgain);
        std::string told = "Processing Video Failed";
        for (int earlier = 1; earlier < round; ++earlier)
            told = "Processing Video Failed / " + told;
        EXPECT_EQ(desktop.summariesOnce(round), told);
        m_controller->removeVideo(video);
    }
}

// One Start of videos whose files another program changed between the edits
// and Start: each is read again with the edits kept and converts, but the one
// an edit no longer applies to, which waits for the user; what became of
// each is one notice, which grows as the changes are found, and no error.
// Two files of one name in two folders are told apart.
TEST_F(ReadAgainTest, OneStartOfChangedVideosConvertsThemAndTellsTheChangesInOneNotice)
{
    struct RecordingPrompt : VLUserPrompt {
        QList<QPair<QString, QString>> notices;
        QStringList errors;
        void presentNotice(const QString &message, const QString &key) override { notices.append({key, message}); }
        void presentError(const QString &message) override { errors.append(message); }
    } prompt;
    VLUserPrompt::setShared(&prompt);
    const auto restore = qScopeGuard([] { VLUserPrompt::setShared(nullptr); });

    const QString edited = path(QStringLiteral("edited.mp4"));
    const QString replaced = path(QStringLiteral("replaced.mp4"));
    const QString untouched = path(QStringLiteral("untouched.mp4"));
    const QString other = path(QStringLiteral("other.mp4"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("second"))));
    const QString namesake = path(QStringLiteral("second/edited.mp4"));
    for (const QString &film : {edited, replaced, untouched, namesake})
        ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
    ASSERT_TRUE(makeFilm(other, QStringLiteral("Another film"), false));
    Videos videos;
    for (const QString &film : {edited, replaced, untouched, namesake}) {
        const std::shared_ptr<VLVideo> video = open(film);
        ASSERT_TRUE(video);
        video->metaData()->setName(QStringLiteral("The user's title"));
        soundTrack(*video)->setName(QStringLiteral("Commentary"));
        videos.append(video);
    }
    editElsewhere(edited, true);
    editElsewhere(namesake, true);
    editElsewhere(other, false);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(replaced).constData()), 0);

    // A run refused for the change has failed, and its operation has left
    // the queue, a moment before its video is read again (the refusal
    // reaches the controller as a queued signal): not yet the Start's end.
    const auto refusedForChange = [](const std::shared_ptr<VLVideo> &video) {
        const std::shared_ptr<VLJob> job = video->job();
        return video->status() == VLJobStatusFailed && job
               && job->error().userInfo().contains(QLatin1String(VLSourceChangedErrorKey));
    };
    DesktopNotices desktop(m_controller.get());
    ASSERT_TRUE(desktop.isValid());
    m_controller->processPendingVideos();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to end"), [&] {
        return ended(videos[0]) && ended(videos[2]) && ended(videos[3]) && videos[1]->status() == VLJobStatusNew
               && std::none_of(videos.cbegin(), videos.cend(),
                               [&](const auto &video) { return video->isReadingAgain() || refusedForChange(video); })
               && m_controller->encodingQueue()->operationCount() == 0 && m_controller->waitingStarts() == 0;
    })) << videos[0]->status() << " " << videos[1]->status() << " " << videos[2]->status() << " " << videos[3]->status();
    for (const int converted : {0, 2, 3}) {
        ASSERT_EQ(videos[converted]->status(), VLJobStatusFinished) << videos[converted]->errorText().toStdString();
        const vl::mp4::Tags tags = tagsOf(videos[converted]->outputURL().toLocalFile());
        EXPECT_EQ(tags.name.value_or(QString()), QStringLiteral("The user's title"));
    }
    EXPECT_EQ(tagsOf(videos[0]->outputURL().toLocalFile()).comments.value_or(QString()),
              QStringLiteral("A comment from elsewhere"));
    // The one whose sound-track edit no longer applies waits, saying which.
    EXPECT_TRUE(m_controller->pendingVideos().contains(videos[1]));
    EXPECT_TRUE(videos[1]->errorText().contains(QLatin1String("no longer apply"))) << videos[1]->errorText().toStdString();

    EXPECT_TRUE(prompt.errors.isEmpty()) << prompt.errors.join(QLatin1String(" / ")).toStdString();
    ASSERT_FALSE(prompt.notices.isEmpty());
    for (const auto &notice : std::as_const(prompt.notices))
        EXPECT_EQ(notice.first, prompt.notices.first().first) << notice.second.toStdString();
    const QString told = prompt.notices.last().second;
    for (const QString &film : {edited, namesake})
        EXPECT_TRUE(told.contains(QStringLiteral("\u201c%1\u201d: it was read again with your edits kept, and is converted")
                                      .arg(film)))
            << film.toStdString() << " in " << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("\u201c%1\u201d").arg(replaced)) && told.contains(QLatin1String("no longer apply"))
                && told.contains(QLatin1String("waits for you")))
        << told.toStdString();
    EXPECT_FALSE(told.contains(QLatin1String("untouched.mp4"))) << told.toStdString();
    // On the desktop, each video's end as it really is: no failure for the
    // refusals the program took up again.
    EXPECT_EQ(desktop.summariesOnce(4), "Video Processed / Video Processed / Video Processed / Video Waits for You");

    // The next Start's changes, once the queue stood idle, are a notice of
    // their own.
    vltest::handlePostedEvents();
    editElsewhere(replaced, false);
    m_controller->processVideo(videos[1]);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the next Start's notice"),
                                [&] { return prompt.notices.last().first != prompt.notices.first().first; }));
    EXPECT_FALSE(prompt.notices.last().second.contains(QLatin1String("edited.mp4")))
        << prompt.notices.last().second.toStdString();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be converted"), [&] { return ended(videos[1]); }));
    EXPECT_EQ(videos[1]->status(), VLJobStatusFinished) << videos[1]->errorText().toStdString();
    EXPECT_EQ(desktop.summariesOnce(5),
              "Video Processed / Video Processed / Video Processed / Video Processed / Video Waits for You");
}

// The ways a film is touched without a change of its bytes, before Start:
// the conversion runs as if nothing happened, and nothing is read again.
TEST_F(ReadAgainTest, AChangeOfMetadataAloneIsNeitherRefusedNorReadAgain)
{
    const QString film = path(QStringLiteral("film.mp4"));
    ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
    const std::shared_ptr<VLVideo> video = open(film);
    ASSERT_TRUE(video);
    const std::shared_ptr<VLJob> job = video->job();
    ASSERT_EQ(::chmod(QFile::encodeName(film).constData(), 0640), 0);
    QFile file(film);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    m_controller->processVideo(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be processed"), [&] { return ended(video); }));
    EXPECT_EQ(video->status(), VLJobStatusFinished) << video->errorText().toStdString();
    EXPECT_EQ(video->job(), job);
    EXPECT_TRUE(m_presented.isEmpty()) << m_presented.join(QLatin1String(" / ")).toStdString();
}

// Start answers a stopped video: it is read again and converts.
TEST_F(ReadAgainTest, AStoppedVideoStartsAgain)
{
    const QString film = path(QStringLiteral("film.mp4"));
    ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
    const std::shared_ptr<VLVideo> video = open(film);
    ASSERT_TRUE(video);
    video->metaData()->setName(QStringLiteral("The user's title"));
    const std::shared_ptr<VLJob> job = video->job();
    job->togglePause();
    m_controller->processVideo(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to run"), [&] { return job->status() == VLJobStatusProcessing; }));
    job->cancel();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to stop"), [&] {
        return video->status() == VLJobStatusCancelled && m_controller->encodingQueue()->operationCount() == 0;
    }));
    m_controller->processVideo(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be processed again"),
                                [&] { return video->status() == VLJobStatusFinished; }))
        << video->status() << " " << video->errorText().toStdString();
    EXPECT_EQ(tagsOf(video->outputURL().toLocalFile()).name.value_or(QString()), QStringLiteral("The user's title"));
    EXPECT_TRUE(m_presented.isEmpty()) << m_presented.join(QLatin1String(" / ")).toStdString();
}

// Across a relaunch: the saved video of a film another program retitled
// while the program was not running comes back with the user's title over
// the film's new tags, and says so; an untouched or merely touched film
// comes back as it was saved. A list that claims the film's state now was
// proven to hold the saved bytes (hand-edited, or saved from a drive with no
// status-change time, such as exFAT, where a rewrite with its time put back
// leaves the whole state as it was) costs nothing: the bytes decide.
TEST_F(ReadAgainTest, AFileChangedWhileTheProgramWasNotRunningIsReadAgainAtTheNextLaunch)
{
    const struct {
        const char *what;
        std::function<void(const QString &film)> change;
        bool listClaimsTheStateNow;
        const char *comment;
        bool readAgain;
    } changes[] = {
        {"untouched", [](const QString &) {}, false, "", false},
        {"touched and chmodded",
         [](const QString &film) {
             ASSERT_EQ(::chmod(QFile::encodeName(film).constData(), 0600), 0);
             QFile file(film);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
         },
         false, "", false},
        {"edited in place, its time put back", [](const QString &film) { editElsewhere(film, true); }, false,
         "A comment from elsewhere", true},
        {"its title's bytes rewritten in place, its time put back, the list claiming its state now",
         [](const QString &film) { retitleInPlaceWithTheSameSize(film); }, true, "", true},
    };
    int round = 0;
    for (const auto &change : changes) {
        SCOPED_TRACE(change.what);
        const QString film = path(QStringLiteral("saved-%1.mp4").arg(++round));
        ASSERT_TRUE(makeFilm(film, QStringLiteral("Film")));
        const std::shared_ptr<VLVideo> video = open(film);
        ASSERT_TRUE(video);
        video->metaData()->setName(QStringLiteral("The user's title"));
        QCborMap saved = video->encodeWithCoder();
        m_controller->removeVideo(video);

        change.change(film);
        if (change.listClaimsTheStateNow) {
            struct stat now = {};
            ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &now), 0);
            const QCborArray state{qint64(now.st_dev), qint64(now.st_ino), qint64(now.st_size),
                                   qint64(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec,
                                   qint64(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec};
            QCborArray fingerprints = saved.value(QStringLiteral("sourceFingerprints")).toArray();
            ASSERT_FALSE(fingerprints.isEmpty());
            for (qsizetype i = 0; i < fingerprints.size(); ++i) {
                QCborMap fingerprint = fingerprints.at(i).toMap();
                fingerprint.insert(QStringLiteral("knownStates"), QCborArray{state});
                fingerprints[i] = fingerprint;
            }
            saved.insert(QStringLiteral("sourceFingerprints"), fingerprints);
        }
        VLError error;
        const std::shared_ptr<VLVideo> restored = VLVideo::initWithCoder(saved, &error);
        ASSERT_TRUE(restored) << error.description().toStdString();
        EXPECT_EQ(restored->metaData()->name(), QStringLiteral("The user's title"));
        EXPECT_EQ(restored->metaData()->comment(), QString::fromUtf8(change.comment));
        EXPECT_EQ(!restored->restoredChangeNote().isEmpty(), change.readAgain) << restored->restoredChangeNote().toStdString();
        EXPECT_EQ(restored->errorText(), restored->restoredChangeNote());
    }
}
