// The real helper and the real application together, as a user meets them:
// many videos at once while the application is still starting, a helper
// killed while it hands a file over, and a watched folder on an exFAT drive
// that holds the application's outputs.
#include "ExFatDrive.h"
#include "HelperSession.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using vltest::HelperSession;
using vltest::VidloreProcess;

namespace {

const QString ApplicationName = QStringLiteral("org.vidlore.Vidlore");

QString sessionURI(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A clip of `seconds` made by FFmpeg at `path`.
void makeClip(const QString &path, int seconds = 1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds),
                                            QStringLiteral("-c:v"), QStringLiteral("libx264"), path});
    ASSERT_TRUE(ffmpeg.waitForFinished(vltest::remainingMs()));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
}

void ageFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
}

// A clip copied into `folder` as film.mkv, its time a minute ago.
void dropFilm(const HelperSession &session, const QString &folder)
{
    const QString staged = session.path(QStringLiteral("staging/film.mkv"));
    makeClip(staged);
    ASSERT_TRUE(QFile::copy(staged, folder + QStringLiteral("/film.mkv")));
    ageFile(folder + QStringLiteral("/film.mkv"));
}

QDBusMessage callVidlore(const HelperSession &session, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(ApplicationName, QStringLiteral("/org/vidlore/Vidlore"),
                                                       QStringLiteral("org.vidlore.Vidlore1"), method);
    call.setArguments(arguments);
    return session.bus().call(call, QDBus::Block, vltest::remainingMs());
}

QVariant videoProperty(const HelperSession &session, const QString &video, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(ApplicationName, video, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.vidlore.Video1") << name;
    const QDBusMessage reply = session.bus().call(call, QDBus::Block, vltest::remainingMs());
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant()
                                                      : QVariant();
}

bool setVideoProperty(const HelperSession &session, const QString &video, const QString &name, const QVariant &value)
{
    QDBusMessage call = QDBusMessage::createMethodCall(ApplicationName, video, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Set"));
    call << QStringLiteral("org.vidlore.Video1") << name << QVariant::fromValue(QDBusVariant(value));
    return session.bus().call(call, QDBus::Block, vltest::remainingMs()).type() == QDBusMessage::ReplyMessage;
}

// Half a second to settle, a look through the folder every half second.
HelperSession::Options quickOptions()
{
    HelperSession::Options options;
    options.settleSeconds = 0.5;
    options.rescanIntervalMs = 500;
    return options;
}

// Settings of the application, written before it starts.
void setApplicationSettings(const HelperSession &session, const QVariantMap &values)
{
    QSettings application(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        application.setValue(value.key(), value.value());
}

// The application started for the session, then the helper the test drives
// (the one the application starts has no chooser answer) watching `folder`.
struct ApplicationAndHelper {
    ApplicationAndHelper(HelperSession &session, const QString &folder, bool autostart)
        : vidlore(session)
    {
        if (!vidlore.start() || !vltest::waitFor(QStringLiteral("session.helperOwnsName()"), [&] { return session.helperOwnsName(); }))
            return;
        session.callHelper(QStringLiteral("Quit"));
        if (!vltest::waitFor(QStringLiteral("!session.helperOwnsName()"), [&] { return !session.helperOwnsName(); }))
            return;
        QProcessEnvironment choose;
        choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
        if (!session.startHelper(choose))
            return;
        uuid = session.addWatchFolder().value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty() && autostart)
            session.callHelper(QStringLiteral("SetAutostart"), {true, uuid});
    }
    bool ready() const { return !uuid.isEmpty(); }

    VidloreProcess vidlore;
    QString uuid;
};

} // namespace

// 50 videos moved in at once while the application is not running: the first
// hand-over starts it, and it takes longer to answer than a hand-over used to
// wait. The call it had not answered yet went over a second time once it was
// there (51 videos for 50 files).
// About 70 s: the application's slow start, then 50 openings.
TEST(WatchedFolderSession, FiftyVideosGoOverOnceWhileTheApplicationStartsForThem)
{
    HelperSession::Options options;
    options.settleSeconds = 0.5;
    options.rescanIntervalMs = 1000;
    HelperSession session(options);
    const QString folder = session.path(QStringLiteral("W"));
    const QString staging = session.path(QStringLiteral("staging"));
    QDir().mkpath(folder);
    // Started by the first hand-over, and slow to come up (a busy machine).
    {
        QFile service(session.dataHome() + QStringLiteral("/dbus-1/services/org.vidlore.Vidlore.service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.vidlore.Vidlore\nExec=/bin/sh -c \"sleep 32 && exec " VIDLORE_PATH
                      " --headless --no-helper\"\n");
    }
    QProcessEnvironment choose;
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
    ASSERT_TRUE(session.startHelper(choose));
    ASSERT_FALSE(session.addWatchFolder().value(QStringLiteral("uuid")).toString().isEmpty());

    makeClip(staging + QStringLiteral("/clip.mkv"));
    constexpr int count = 50;
    for (int i = 0; i < count; ++i) {
        const QString name = staging + QStringLiteral("/clip %1.mkv").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(staging + QStringLiteral("/clip.mkv"), name));
        ageFile(name);
    }
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("/clip %1.mkv").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::rename(staging + name, folder + name));
    }

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.helperLog().count((\"Open: \")) >= count"), [&] { return session.helperLog().count(QStringLiteral("Open: ")) >= count; }))
        << session.helperLog().toStdString();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("VidloreProcess::listVideos(session).size() >= count"), [&] { return VidloreProcess::listVideos(session).size() >= count; }));
    session.waitForScans(folder, 2);
    EXPECT_EQ(VidloreProcess::listVideos(session).size(), count);
    const QString log = session.helperLog();
    EXPECT_EQ(log.count(QStringLiteral("Open: ")), count);
    EXPECT_EQ(log.count(QStringLiteral("FAILED")), 0) << log.toStdString();
    for (int i = 0; i < count; ++i) {
        const QString uri = sessionURI(folder + QStringLiteral("/clip %1.mkv").arg(i, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(log.count(QStringLiteral("Open: ") + uri + QLatin1Char('\n')), 1) << uri.toStdString();
    }
    callVidlore(session, QStringLiteral("Quit"), {true});
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("!session.bus().interface()->isServiceRegistered(ApplicationName).value()"), [&] {
        return !session.bus().interface()->isServiceRegistered(ApplicationName).value();
    }));
}

// On exFAT no mark can be stored. An autostart folder that holds the
// destination converted its own outputs again without end (19 generations a
// minute); now each video gives one output, and a copy of an output, new to
// the folder, is converted once.
TEST(WatchedFolderSession, AutostartFolderOnAnExFatDriveConvertsEachVideoOnce)
{
    HelperSession session(quickOptions());
    const vltest::ExFatDrive drive(session.path(QStringLiteral("stick")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString folder = drive.path(QStringLiteral("Videos"));
    QDir().mkpath(folder);
    setApplicationSettings(session, {{QStringLiteral("VLVideoDestination"), folder.toUtf8()}});
    ApplicationAndHelper programs(session, folder, true);
    ASSERT_TRUE(programs.ready()) << session.helperLog().toStdString();

    dropFilm(session, folder);
    const auto kept = [&session](const QString &output) {
        return vltest::waitFor(QStringLiteral("the helper to keep the output %1").arg(output), [&] {
            return session.helperLog().contains(QStringLiteral("Not handing over, the application wrote it: ")
                                                + sessionURI(output));
        });
    };
    ASSERT_TRUE(kept(folder + QStringLiteral("/film.m4v"))) << session.helperLog().toStdString();
    session.waitForScans(folder, 2);
    EXPECT_EQ(VidloreProcess::listVideos(session).size(), 1);
    const QDir::Filters visibleFiles = QDir::Files | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(folder).entryList(visibleFiles, QDir::Name),
              (QStringList{QStringLiteral("film.m4v"), QStringLiteral("film.mkv")}));
    EXPECT_TRUE(QFile::exists(session.stateHome() + QStringLiteral("/vidlore/written-files.record")));

    // The user copies the output: a new video, converted once.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), folder + QStringLiteral("/film.m4v"),
                                                       folder + QStringLiteral("/copy.m4v")}),
              0);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("VidloreProcess::listVideos(session).size() == 2"), [&] { return VidloreProcess::listVideos(session).size() == 2; }));
    ASSERT_TRUE(kept(folder + QStringLiteral("/copy-1.m4v"))) << session.helperLog().toStdString();
    session.waitForScans(folder, 2);
    EXPECT_EQ(VidloreProcess::listVideos(session).size(), 2);
    EXPECT_EQ(QDir(folder).entryList(visibleFiles, QDir::Name),
              (QStringList{QStringLiteral("copy-1.m4v"), QStringLiteral("copy.m4v"), QStringLiteral("film.m4v"),
                           QStringLiteral("film.mkv")}));
    ASSERT_TRUE(programs.vidlore.quit());
}

// The record of written files cannot be written (it is read-only, and the
// programs run as an ordinary user), and outputs on exFAT carry no mark: an
// autostart folder that holds the destination converted its own outputs again
// and again (film-1-1-...-1.m4v), and nobody was told. The application keeps
// the record in memory, does not take its own output back and says so.
TEST(WatchedFolderSession, UnwritableRecordOfWrittenFilesOnExFatConvertsOnceAndSaysSo)
{
    HelperSession::Options options = quickOptions();
    options.withoutPermissionOverride = true;
    HelperSession session(options);
    const vltest::ExFatDrive drive(session.path(QStringLiteral("stick")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString folder = drive.path(QStringLiteral("Videos"));
    QDir().mkpath(folder);
    setApplicationSettings(session, {{QStringLiteral("VLVideoDestination"), folder.toUtf8()},
                                     {QStringLiteral("VLLogLevel"), 31}});
    const QString record = session.stateHome() + QStringLiteral("/vidlore/written-files.record");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).absolutePath()));
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ApplicationAndHelper programs(session, folder, true);
    ASSERT_TRUE(programs.ready()) << session.helperLog().toStdString();

    dropFilm(session, folder);
    // The helper finds neither a mark nor an entry and hands the output over.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the application to keep its output out of the list"), [&] {
        return programs.vidlore.log().contains(QStringLiteral("Not listed, Vidlore wrote it: ") + folder
                                               + QStringLiteral("/film.m4v"));
    })) << session.helperLog().toStdString() << programs.vidlore.log().toStdString();
    session.waitForScans(folder, 2);
    EXPECT_EQ(VidloreProcess::listVideos(session).size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("film.m4v"), QStringLiteral("film.mkv")}));
    const QString log = programs.vidlore.log();
    EXPECT_EQ(log.count(QStringLiteral("Vidlore cannot keep its record of the files it wrote: ")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(record)) << "the message names the record";
    EXPECT_EQ(QFileInfo(record).size(), 0);
    ASSERT_TRUE(programs.vidlore.quit());
}

// The helper stores a hand-over once the application has answered it. Killed
// while it waited for the answer, it handed the same file over again when it
// started, and the list held the video twice (51 entries for 50 files). The
// application lists a file once per version, however often it comes.
TEST(WatchedFolderSession, HelperKilledMidHandOverListsTheFileOnce)
{
    HelperSession session(quickOptions());
    const QString folder = session.path(QStringLiteral("W"));
    QDir().mkpath(folder);
    setApplicationSettings(session, {{QStringLiteral("VLLogLevel"), 31}});
    ApplicationAndHelper programs(session, folder, false);
    ASSERT_TRUE(programs.ready()) << session.helperLog().toStdString();

    // The hand-over, seen on the bus.
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), session.address(),
                   QStringLiteral("type='method_call',interface='org.freedesktop.Application',member='Open'")});
    QByteArray seen;
    const auto monitorSees = [&](const QByteArray &text) {
        return vltest::waitFor(QStringLiteral("dbus-monitor to see ") + QString::fromLatin1(text), [&] {
            monitor.waitForReadyRead(50);
            seen += monitor.readAll();
            return seen.contains(text);
        });
    };
    ASSERT_TRUE(monitorSees("NameAcquired")) << seen.toStdString();

    // The application does not answer yet, and the helper is killed while
    // it waits.
    const qint64 application = programs.vidlore.pid();
    ASSERT_EQ(::kill(pid_t(application), SIGSTOP), 0);
    const QString staged = session.path(QStringLiteral("staging/film.mkv"));
    makeClip(staged);
    ageFile(staged);
    const QString video = folder + QStringLiteral("/film.mkv");
    ASSERT_TRUE(QFile::rename(staged, video));
    const bool handedOver = monitorSees("member=Open");
    ASSERT_EQ(::kill(pid_t(session.helperProcess()->processId()), SIGKILL), 0);
    ASSERT_TRUE(session.helperProcess()->waitForFinished(vltest::remainingMs()));
    ASSERT_EQ(::kill(pid_t(application), SIGCONT), 0);
    ASSERT_TRUE(handedOver) << seen.toStdString();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video in the list"),
                                [&] { return VidloreProcess::listVideos(session).size() == 1; }));
    EXPECT_FALSE(session.helperLog().contains(QStringLiteral("Open: ") + sessionURI(video)));

    // Started again, the helper hands the same file over once more.
    ASSERT_TRUE(session.startHelper());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the second hand-over"), [&] {
        return session.helperLog().contains(QStringLiteral("Open: ") + sessionURI(video));
    })) << session.helperLog().toStdString();
    session.waitForScans(folder, 2);
    EXPECT_EQ(VidloreProcess::listVideos(session).size(), 1);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program's log line of the file handed over again"), [&] {
        return programs.vidlore.log().contains(QStringLiteral("Not listed again, handed over before as it is: ") + video);
    })) << programs.vidlore.log().toStdString();
    monitor.kill();
    monitor.waitForFinished();
    ASSERT_TRUE(programs.vidlore.quit());
}

// A copy into an autostart folder that pauses longer than the settle delay:
// the part copied so far was converted, and once the copy was whole, the
// whole file too, into a "-1" name; both said "Finished". The conversion of
// the part is reported failed once the file comes again, saying that its
// output holds the file as it was.
TEST(WatchedFolderSession, CopyThatPausesReportsTheConversionOfItsFirstPartFailed)
{
    HelperSession session(quickOptions());
    const QString folder = session.path(QStringLiteral("W"));
    const QString out = session.path(QStringLiteral("out"));
    QDir().mkpath(folder);
    QDir().mkpath(out);
    setApplicationSettings(session, {{QStringLiteral("VLVideoDestination"), out.toUtf8()}});
    ApplicationAndHelper programs(session, folder, true);
    ASSERT_TRUE(programs.ready()) << session.helperLog().toStdString();

    const QString staged = session.path(QStringLiteral("staging/film.mkv"));
    makeClip(staged, 4);
    QFile whole(staged);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile copy(folder + QStringLiteral("/film.mkv"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    ASSERT_EQ(copy.write(bytes.left(bytes.size() / 2)), bytes.size() / 2);
    ASSERT_TRUE(copy.flush());
    const auto statuses = [&session] {
        QList<qint64> all;
        for (const QString &video : VidloreProcess::listVideos(session))
            all.append(videoProperty(session, video, QStringLiteral("Status")).toLongLong());
        std::sort(all.begin(), all.end());
        return all;
    };
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first part converted"),
                                [&] { return statuses() == QList<qint64>{5}; }));

    // The copy goes on.
    ASSERT_EQ(copy.write(bytes.mid(bytes.size() / 2)), bytes.size() - bytes.size() / 2);
    copy.close();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("both conversions to end"), [&] {
        const QList<qint64> now = statuses();
        return now.size() == 2 && now.first() >= 5;
    })) << session.helperLog().toStdString();
    EXPECT_EQ(statuses(), (QList<qint64>{5, 6}));
    for (const QString &video : VidloreProcess::listVideos(session)) {
        if (videoProperty(session, video, QStringLiteral("Status")).toLongLong() != 6)
            continue;
        const QString reason = videoProperty(session, video, QStringLiteral("ErrorText")).toString();
        EXPECT_TRUE(reason.contains(QStringLiteral("changed after it was converted"))
                    && reason.contains(out + QStringLiteral("/film.m4v")))
            << reason.toStdString();
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("film-1.m4v"), QStringLiteral("film.m4v")}));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program's log line of the changed source"), [&] {
        return programs.vidlore.log().contains(QStringLiteral("changed after it was converted"));
    })) << programs.vidlore.log().toStdString();
    ASSERT_TRUE(programs.vidlore.quit());
}

// exFAT refuses '?', '*', '"', '<', '>', '|' and '\' in names: a title with
// them failed at once with "No such file or directory". The output's name
// leaves them out, and says so before the conversion.
TEST(WatchedFolderSession, OutputOnAnExFatDriveTakesANameTheDriveAccepts)
{
    HelperSession session;
    const vltest::ExFatDrive drive(session.path(QStringLiteral("stick")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    VidloreProcess vidlore(session);
    ASSERT_TRUE(vidlore.start({QStringLiteral("--no-helper")}));

    const QString source = session.path(QStringLiteral("videos/film.mkv"));
    makeClip(source);
    const QDBusMessage opened = callVidlore(session, QStringLiteral("OpenVideo"), {source});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    const QString video = opened.arguments().value(0).value<QDBusObjectPath>().path();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videoProperty(session, video, (\"IsEditable\")).toBool()"), [&] { return videoProperty(session, video, QStringLiteral("IsEditable")).toBool(); }));
    ASSERT_TRUE(setVideoProperty(session, video, QStringLiteral("Destination"), drive.path(QStringLiteral("Out"))));
    ASSERT_TRUE(setVideoProperty(session, video, QStringLiteral("FileName"),
                                 QStringLiteral("Who? \"Me\" <A|B\\C*>.m4v")));
    const QString expected = drive.path(QStringLiteral("Out/Who Me ABC.m4v"));
    EXPECT_EQ(videoProperty(session, video, QStringLiteral("OutputURL")).toString(), expected);

    QDBusMessage start = QDBusMessage::createMethodCall(ApplicationName, video, QStringLiteral("org.vidlore.Video1"),
                                                        QStringLiteral("Start"));
    ASSERT_EQ(session.bus().call(start, QDBus::Block, vltest::remainingMs()).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videoProperty(session, video, (\"Status\")).toLongLong() >= 5"), [&] { return videoProperty(session, video, QStringLiteral("Status")).toLongLong() >= 5; }));
    EXPECT_EQ(videoProperty(session, video, QStringLiteral("Status")).toLongLong(), 5)
        << videoProperty(session, video, QStringLiteral("ErrorText")).toString().toStdString();
    EXPECT_TRUE(QFile::exists(expected));
    ASSERT_TRUE(vidlore.quit());
}
