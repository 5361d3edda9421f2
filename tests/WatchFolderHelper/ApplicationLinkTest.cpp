// The application manages the helper: it enables the autostart entry and
// starts the helper at launch, and at quit lets it go unless it watches.
#include "HelperSession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

using vltest::HelperSession;
using Vidlore = vltest::VidloreProcess;

namespace {

QString autostartFile(const HelperSession &session)
{
    return session.configHome() + QStringLiteral("/autostart/org.vidlore.VidloreWatchFolderHelper.desktop");
}

} // namespace

TEST(WatchFolderLink, ApplicationStartsTheHelperAndKeepsItOnlyWhileItWatches)
{
    HelperSession::Options options;
    HelperSession session((options.chooseFolder = QStringLiteral("/nonexistent"), options));
    const QString folder = session.path(QStringLiteral("W"));
    QDir().mkpath(folder);

    {
        // --no-helper: no entry, no helper.
        Vidlore vidlore(session);
        ASSERT_TRUE(vidlore.start({QStringLiteral("--no-helper")}));
        ASSERT_TRUE(vidlore.ping());
        EXPECT_FALSE(QFile::exists(autostartFile(session)));
        EXPECT_FALSE(session.helperOwnsName());
        ASSERT_TRUE(vidlore.quit());
    }
    {
        // Launch enables the entry and starts the helper; quitting with no
        // watched folder takes both back.
        Vidlore vidlore(session);
        ASSERT_TRUE(vidlore.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.helperOwnsName()"), [&] { return session.helperOwnsName(); }));
        ASSERT_TRUE(QFile::exists(autostartFile(session)));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {autostartFile(session)});
        ASSERT_TRUE(validate.waitForFinished(vltest::remainingMs())) << "desktop-file-validate (desktop-file-utils) is missing";
        EXPECT_EQ(validate.exitCode(), 0);
        EXPECT_EQ(validate.readAllStandardOutput().trimmed().toStdString(), "");
        QFile entry(autostartFile(session));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        EXPECT_TRUE(text.contains("\nExec=" INSTALLED_HELPER_PATH "\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nNoDisplay=true\n"));

        ASSERT_TRUE(vidlore.quit());
        EXPECT_FALSE(QFile::exists(autostartFile(session)));
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("!session.helperOwnsName()"), [&] { return !session.helperOwnsName(); }));
    }

    // A watched folder (added by the helper started on demand) keeps both.
    {
        QProcessEnvironment choose;
        choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
        ASSERT_TRUE(session.startHelper(choose));
        ASSERT_FALSE(session.addWatchFolder().isEmpty());
    }
    {
        Vidlore vidlore(session);
        ASSERT_TRUE(vidlore.start());
        // The program has its first folder list: it asked for it while
        // starting, the helper answers in order, and the program handles
        // the answer before a call that comes after it.
        ASSERT_TRUE(vidlore.ping());
        session.callHelper(QStringLiteral("GetWatchFolders"));
        ASSERT_TRUE(vidlore.ping());
        const qsizetype quitsBefore = session.helperLog().count(QStringLiteral("Quit requested"));
        ASSERT_TRUE(vidlore.quit());
        EXPECT_TRUE(QFile::exists(autostartFile(session)));
        // A quit the program sent comes before this call.
        EXPECT_EQ(session.watchFolders().size(), 1);
        EXPECT_EQ(session.helperLog().count(QStringLiteral("Quit requested")), quitsBefore);
        EXPECT_EQ(session.helperProcess()->state(), QProcess::Running);
    }
}

TEST(WatchFolderLink, HandedOverVideosJoinTheApplicationsList)
{
    HelperSession::Options options;
    options.settleSeconds = 0.5;
    options.rescanIntervalMs = 500;
    HelperSession session(options);
    const QString watched = session.path(QStringLiteral("W"));
    const QString staging = session.path(QStringLiteral("staging"));
    QDir().mkpath(watched);
    QDir().mkpath(staging);

    Vidlore vidlore(session);
    ASSERT_TRUE(vidlore.start());
    QProcessEnvironment choose;
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), watched);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.helperOwnsName()"), [&] { return session.helperOwnsName(); }));
    // The helper the application started has no chooser answer; this one has.
    session.callHelper(QStringLiteral("Quit"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!session.helperOwnsName()"), [&] { return !session.helperOwnsName(); }));
    ASSERT_TRUE(session.startHelper(choose));
    ASSERT_FALSE(session.addWatchFolder().isEmpty());

    const QString staged = staging + QStringLiteral("/clip.mkv");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x120:rate=25:duration=1"),
                                            QStringLiteral("-c:v"), QStringLiteral("libx264"), staged});
    ASSERT_TRUE(ffmpeg.waitForFinished(vltest::remainingMs()));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    {
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QFile::rename(staged, watched + QStringLiteral("/clip.mkv")));

    const auto listVideos = [&session] { return Vidlore::listVideos(session); };
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the handed-over video in the program's list"),
                                [&] { return listVideos().size() == 1; }));
    // Handed over once: the helper's later looks send nothing more.
    session.waitForScans(watched, 2);
    EXPECT_EQ(session.helperLog().count(QStringLiteral("Open: ")), 1);
    EXPECT_EQ(listVideos().size(), 1);
    ASSERT_TRUE(vidlore.quit());
}

// The defaults: the Movies folder watched with autostart, and the outputs
// going to its "Vidlore" folder. A new video gives one output, which never
// goes back to the application (it used to be converted again and again);
// the same with the destination set to the watched folder itself.
// About 5 s: both programs, two short conversions and a few rescans.
TEST(WatchFolderLink, AutostartFolderHoldingTheDestinationConvertsEachVideoOnce)
{
    HelperSession::Options options;
    options.settleSeconds = 0.5;
    options.rescanIntervalMs = 500;
    HelperSession session(options);
    const QString videos = session.home() + QStringLiteral("/Videos");
    const QString staging = session.path(QStringLiteral("staging"));
    QDir().mkpath(videos);
    QDir().mkpath(staging);

    Vidlore vidlore(session);
    ASSERT_TRUE(vidlore.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.helperOwnsName()"), [&] { return session.helperOwnsName(); }));
    // The helper the application started has no chooser answer; this one has.
    session.callHelper(QStringLiteral("Quit"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!session.helperOwnsName()"), [&] { return !session.helperOwnsName(); }));
    QProcessEnvironment choose;
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), videos);
    ASSERT_TRUE(session.startHelper(choose));
    const QString uuid = session.addWatchFolder().value(QStringLiteral("uuid")).toString();
    ASSERT_FALSE(uuid.isEmpty());
    session.callHelper(QStringLiteral("SetAutostart"), {true, uuid});

    const auto dropMovie = [&](const QString &name) {
        const QString staged = staging + QLatin1Char('/') + name;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("testsrc=size=160x120:rate=25:duration=1"),
                                                QStringLiteral("-c:v"), QStringLiteral("libx264"), staged});
        ASSERT_TRUE(ffmpeg.waitForFinished(vltest::remainingMs()));
        ASSERT_EQ(ffmpeg.exitCode(), 0);
        {
            QFile file(staged);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        ASSERT_TRUE(QFile::rename(staged, videos + QLatin1Char('/') + name));
    };
    const auto listVideos = [&session] { return Vidlore::listVideos(session); };
    // The helper saw the output and kept it: positive proof that it looked.
    const auto outputKept = [&session](const QString &output) {
        return vltest::waitFor(QStringLiteral("the helper to keep the output %1").arg(output), [&] {
            return session.helperLog().contains(QStringLiteral("Not handing over, the application wrote it: ") +
                                                QUrl::fromLocalFile(output).toString(QUrl::FullyEncoded));
        });
    };
    const QDir::Filters visibleFiles = QDir::Files | QDir::NoDotAndDotDot;

    dropMovie(QStringLiteral("film.mkv"));
    ASSERT_TRUE(outputKept(videos + QStringLiteral("/Vidlore/film.m4v"))) << session.helperLog().toStdString();
    session.waitForScans(videos, 2);
    EXPECT_EQ(session.helperLog().count(QStringLiteral("Autostart: ")), 1);
    EXPECT_EQ(listVideos().size(), 1);
    EXPECT_EQ(QDir(videos + QStringLiteral("/Vidlore")).entryList(visibleFiles), QStringList{QStringLiteral("film.m4v")});

    // The destination set to the watched folder itself.
    {
        QSettings application(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
        application.setValue(QStringLiteral("VLVideoDestination"), videos.toUtf8());
    }
    dropMovie(QStringLiteral("second.mkv"));
    ASSERT_TRUE(outputKept(videos + QStringLiteral("/second.m4v"))) << session.helperLog().toStdString();
    session.waitForScans(videos, 2);
    EXPECT_EQ(session.helperLog().count(QStringLiteral("Autostart: ")), 2);
    EXPECT_EQ(listVideos().size(), 2);
    EXPECT_EQ(QDir(videos).entryList(visibleFiles, QDir::Name),
              (QStringList{QStringLiteral("film.mkv"), QStringLiteral("second.m4v"), QStringLiteral("second.mkv")}));
    EXPECT_EQ(QDir(videos + QStringLiteral("/Vidlore")).entryList(visibleFiles), QStringList{QStringLiteral("film.m4v")});
    ASSERT_TRUE(vidlore.quit());
}

TEST(WatchFolderLink, InstalledServiceStartsTheInstalledHelper)
{
    QSettings service(QStringLiteral(HELPER_SERVICE_FILE), QSettings::IniFormat);
    service.beginGroup(QStringLiteral("D-BUS Service"));
    EXPECT_EQ(service.value(QStringLiteral("Name")).toString(), QStringLiteral("org.vidlore.VidloreWatchFolderHelper"));
    EXPECT_EQ(service.value(QStringLiteral("Exec")).toString(), QStringLiteral(INSTALLED_HELPER_PATH));
}
