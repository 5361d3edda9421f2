// Two programs on one home from two D-Bus sessions (a second login, a
// remote shell): the second says so and ends; it never takes the first for
// a crashed one, so the first one's job, list, logs and marker are left alone.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"
#include "WithoutPermissionOverride.h"

#include "core/application/VLQuitDeadline.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

QByteArray secondInstanceFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program's logs of the session, each under its name.
std::string secondInstanceLogs(VidloreSession &session)
{
    std::string text;
    for (const QString &name : session.logFiles())
        text += "--- " + name.toStdString() + "\n"
                + secondInstanceFile(session.stateHome() + QStringLiteral("/vidlore/logs/") + name).toStdString();
    return text;
}

// The process that owns `name` on the session's bus, 0 when none.
uint secondInstanceOwner(VidloreSession &session, const QString &name)
{
    const QDBusReply<uint> pid = session.bus().interface()->servicePid(name);
    return pid.isValid() ? pid.value() : 0;
}

// A conversion held in its run: a movie of ten minutes (half a minute made
// once and copied twenty times over) started into the folder "out" of the
// session, which it starts, waited for until its temporary output is there
// or it has ended.
struct SecondInstanceConversion {
    QString source;
    QString video;
    QString out;
};

SecondInstanceConversion secondInstanceStartLongConversion(VidloreSession &session)
{
    SecondInstanceConversion conversion;
    const QString part = session.makeMovie(QStringLiteral("in/Part.mkv"), false, 30);
    const QString source = session.path(QStringLiteral("in/Long.mkv"));
    if (part.isEmpty()
        || !vltest::ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("19"), QStringLiteral("-i"), part,
                            QStringLiteral("-c"), QStringLiteral("copy"), source}))
        return conversion;
    conversion.out = session.makeFolder(QStringLiteral("out"));
    if (!session.start())
        return conversion;
    conversion.video = session.openVideo(source);
    if (conversion.video.isEmpty())
        return conversion;
    conversion.source = source;
    session.setProperty(conversion.video, QStringLiteral("Destination"), conversion.out);
    session.call(conversion.video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"), [&] {
        return session.property(conversion.video, QStringLiteral("Status")).toLongLong() >= 5
               || !QDir(conversion.out).entryList(QDir::Files | QDir::Hidden).isEmpty();
    });
    return conversion;
}

TEST(SecondInstanceSessionTest, ASecondProgramOnTheSameStateLeavesTheRunningJobAlone)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    VidloreSession first;
    VidloreSession second;
    ASSERT_TRUE(first.isReady() && second.isReady());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        second.setEnvironmentValue(QString::fromLatin1(name), first.environment().value(QString::fromLatin1(name)));

    // Held in its run, its temporary output written, while the second program starts.
    const SecondInstanceConversion conversion = secondInstanceStartLongConversion(first);
    ASSERT_FALSE(conversion.source.isEmpty());
    const QString &video = conversion.video;
    const QString &out = conversion.out;
    first.callApp(QStringLiteral("TogglePause"));
    if (first.property(video, QStringLiteral("Status")).toLongLong() >= 5)
        GTEST_SKIP() << "the conversion ended before it could be paused";
    const QString state = first.stateHome() + QStringLiteral("/vidlore");
    const QByteArray marker = secondInstanceFile(state + QStringLiteral("/session.running"));
    ASSERT_TRUE(marker.startsWith(QByteArray::number(first.pid()) + " machine=")) << marker.toStdString();
    const QStringList temporaries = QDir(out).entryList(QDir::Files | QDir::Hidden);
    ASSERT_FALSE(temporaries.isEmpty());
    const QStringList logs = first.logFiles();

    // On a bus of its own, so it is the instance there, on the first one's files.
    QProcess other;
    other.setProcessEnvironment(second.environment());
    other.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--headless"), QStringLiteral("--no-helper")});
    ASSERT_TRUE(other.waitForFinished(vltest::remainingMs()));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(other.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("already running")) && said.contains(state)) << said.toStdString();
    EXPECT_EQ(secondInstanceFile(state + QStringLiteral("/session.running")), marker);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), temporaries);
    EXPECT_EQ(first.logFiles(), logs);
    EXPECT_TRUE(QDir(state).entryList({QStringLiteral("videos.*-*.cbor")}, QDir::Files).isEmpty());

    first.callApp(QStringLiteral("TogglePause"));
    EXPECT_EQ(first.waitForStatus(video, 5), 5);
    const QString output = first.property(video, QStringLiteral("OutputURL")).toString();
    EXPECT_TRUE(QFileInfo(output).isFile() && QFileInfo(output).size() > 0) << output.toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("did not end normally")));
    ASSERT_TRUE(first.quit());
    EXPECT_FALSE(QFile::exists(state + QStringLiteral("/session.running")));
}

// What happens to the state folder while the first program runs (its marker
// deleted, the folder moved away, removed, made read-only) never lets a
// second program of the same user in on the same state: each is refused, as
// an ordinary user meets it.
TEST(SecondInstanceSessionTest, ASecondProgramIsRefusedWhateverHappensToTheStateFolder)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (::geteuid() == 0 && !user)
        GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to run the program as";
    VidloreSession first(user);
    VidloreSession second(user);
    ASSERT_TRUE(first.isReady() && second.isReady());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        second.setEnvironmentValue(QString::fromLatin1(name), first.environment().value(QString::fromLatin1(name)));
    ASSERT_TRUE(first.start());
    // It claims the state folder after its bus name, before it answers.
    first.listVideos();
    const QString state = first.stateHome() + QStringLiteral("/vidlore");
    ASSERT_TRUE(QFile::exists(state + QStringLiteral("/session.running")));

    const struct {
        const char *what;
        std::function<bool()> change;
    } cases[] = {
        {"its marker deleted", [&] { return QFile::remove(state + QStringLiteral("/session.running")); }},
        {"the folder moved away", [&] { return QDir().rename(state, state + QStringLiteral("-moved")); }},
        {"the folder removed", [&] { return !QFileInfo::exists(state) || QDir(state).removeRecursively(); }},
        {"the folder read-only",
         [&] { return QDir().mkpath(state) && ::chmod(QFile::encodeName(state).constData(), 0555) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.change());
        QProcess other;
        other.setProcessEnvironment(second.environment());
        if (user) {
            const VidloreSession::User account = *user;
            other.setChildProcessModifier([account] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
                    ::_exit(126);
            });
        }
        other.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--headless"), QStringLiteral("--no-helper")});
        ASSERT_TRUE(other.waitForFinished(30000));
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(other.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(other.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("already running")) && said.contains(state)) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::number(first.pid()))) << said.toStdString();
    }
    EXPECT_EQ(errorName(first.callApp(QStringLiteral("ListVideos"))), QString()) << "the first one runs on";
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0755), 0);
    ASSERT_TRUE(first.quit());
}

// The claim lives in the user's runtime folder, which another local user
// (here the tests' own, without its right to override permissions) can
// neither enter nor take over; a second program of the user in a network of
// its own (as sandboxed applications get) meets it all the same. With the
// state folder moved away while the first runs, the second is refused.
TEST(SecondInstanceSessionTest, AnotherUserCannotTakeTheClaimNorASandboxMissIt)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-run-session")) || !vltest::haveProgram(QStringLiteral("setpriv")))
        GTEST_SKIP() << "dbus-run-session or setpriv is not installed";
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (!user)
        GTEST_SKIP() << "needs root and the user \"nobody\" to have two users";
    VidloreSession first(user);
    ASSERT_TRUE(first.isReady());
    const QString movie = first.makeMovie(QStringLiteral("in/Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(first.start());
    ASSERT_FALSE(first.openVideo(movie).isEmpty());

    const QString claims = first.runtimeDir() + QStringLiteral("/vidlore");
    const QStringList held = QDir(claims).entryList(QDir::Files);
    ASSERT_EQ(held.size(), 1) << "the claim in the runtime folder";
    bool reached = true;
    ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
        const int opened = ::open(QFile::encodeName(claims + QLatin1Char('/') + held.first()).constData(), O_RDONLY);
        const int made = ::open(QFile::encodeName(claims + QStringLiteral("/other")).constData(), O_CREAT | O_RDWR, 0600);
        const bool moved = ::rename(QFile::encodeName(claims).constData(),
                                    QFile::encodeName(first.runtimeDir() + QStringLiteral("/taken")).constData()) == 0;
        reached = opened >= 0 || made >= 0 || moved;
        for (const int descriptor : {opened, made}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }));
    EXPECT_FALSE(reached) << "another user reached the claim";

    const QString state = first.stateHome() + QStringLiteral("/vidlore");
    ASSERT_TRUE(QDir().rename(state, state + QStringLiteral("-moved")));
    // On a bus of its own, in a network of its own where the machine allows
    // one; then also in a pid namespace of its own, where the first one's
    // process id means nothing (it may be the second's own): the first is
    // named by its namespace, never by that number.
    const bool ownNetwork = vltest::run(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("true")}).exitCode == 0;
    const bool ownPids = vltest::run(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                                 QStringLiteral("--mount-proc"), QStringLiteral("true")})
                             .exitCode == 0;
    const QString firstSpace =
        QFileInfo(QStringLiteral("/proc/%1/ns/pid").arg(first.pid())).symLinkTarget().section(QLatin1Char('['), 1).chopped(1);
    SCOPED_TRACE(ownNetwork ? "in a network of its own" : "in the same network (unshare --net is not allowed here)");
    for (const bool inOwnPids : {false, true}) {
        if (inOwnPids && !ownPids)
            continue;
        SCOPED_TRACE(inOwnPids ? "in a pid namespace of its own" : "in the first one's pid namespace");
        QStringList command{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user->uid),
                            QStringLiteral("--regid=%1").arg(user->gid), QStringLiteral("--clear-groups"),
                            QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral(VIDLORE_PATH),
                            QStringLiteral("--headless"), QStringLiteral("--no-helper")};
        if (inOwnPids)
            command = QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc")} + command;
        if (ownNetwork)
            command = QStringList{QStringLiteral("--net")} + command;
        if (inOwnPids || ownNetwork)
            command.prepend(QStringLiteral("unshare"));
        QProcessEnvironment environment = first.environment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess other;
        other.setProcessEnvironment(environment);
        other.start(command.takeFirst(), command);
        ASSERT_TRUE(other.waitForFinished(vltest::remainingMs()));
        const QString said = QString::fromLocal8Bit(other.readAllStandardError());
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(other.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("already running")) && said.contains(state)) << said.toStdString();
        const QString byNumber = QStringLiteral("(process %1)").arg(first.pid());
        if (inOwnPids) {
            EXPECT_TRUE(said.contains(QStringLiteral("pid namespace %1").arg(firstSpace)) && !said.contains(byNumber))
                << said.toStdString();
        } else {
            EXPECT_TRUE(said.contains(byNumber)) << said.toStdString();
        }
    }

    EXPECT_EQ(first.listVideos().size(), 1) << "the first one runs on with its list";
    ASSERT_TRUE(first.quit());
}

// A second program in a sandbox with a runtime folder, a bus and a network
// of its own never sees the claim in the first one's runtime folder: the
// claim on the folder that holds the state folder refuses it, also once the
// state folder was moved away. The first program, its state folder
// replaced meanwhile by one holding another list, saves its videos beside
// that list, says so (the Error signal), and the next launch has every
// video of both.
TEST(SecondInstanceSessionTest, ASandboxWithARuntimeFolderOfItsOwnIsRefusedAndAReplacedFolderLosesNoVideo)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-run-session")) || !vltest::haveProgram(QStringLiteral("setpriv")))
        GTEST_SKIP() << "dbus-run-session or setpriv is not installed";
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (!user)
        GTEST_SKIP() << "needs root and the user \"nobody\"";
    VidloreSession first(user);
    ASSERT_TRUE(first.isReady());
    const QString before = first.makeMovie(QStringLiteral("in/Before.mkv"));
    const QString after = first.makeMovie(QStringLiteral("in/After.mkv"));
    ASSERT_FALSE(before.isEmpty() || after.isEmpty());
    ASSERT_TRUE(first.start());
    ASSERT_FALSE(first.openVideo(before).isEmpty());
    const QString state = first.stateHome() + QStringLiteral("/vidlore");
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the list to be saved"),
                                [&] { return secondInstanceFile(state + QStringLiteral("/videos.cbor")).contains("Before.mkv"); }));
    ASSERT_TRUE(QDir().rename(state, state + QStringLiteral("-moved")));

    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), user->uid, user->gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const bool ownNetwork = vltest::run(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("true")}).exitCode == 0;
    QStringList command{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user->uid),
                        QStringLiteral("--regid=%1").arg(user->gid), QStringLiteral("--clear-groups"),
                        QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral(VIDLORE_PATH),
                        QStringLiteral("--headless"), QStringLiteral("--no-helper")};
    if (ownNetwork)
        command = QStringList{QStringLiteral("unshare"), QStringLiteral("--net")} + command;
    SCOPED_TRACE(ownNetwork ? "in a network of its own" : "in the same network (unshare --net is not allowed here)");
    QProcessEnvironment environment = first.environment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess sandboxed;
    sandboxed.setProcessEnvironment(environment);
    sandboxed.start(command.takeFirst(), command);
    ASSERT_TRUE(sandboxed.waitForFinished(vltest::remainingMs()));
    const QString said = QString::fromLocal8Bit(sandboxed.readAllStandardError());
    EXPECT_EQ(sandboxed.exitCode(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("already running")) && said.contains(state)
                && said.contains(QString::number(first.pid())))
        << said.toStdString();
    // The first program may have claimed the folder's place again for a
    // save of its own meanwhile (a lookup ending changes its list); the
    // sandboxed one, which has no videos, saved nothing there.
    EXPECT_TRUE(!QFileInfo::exists(state + QStringLiteral("/videos.cbor"))
                || secondInstanceFile(state + QStringLiteral("/videos.cbor")).contains("Before.mkv"))
        << "the sandboxed one saved nothing";

    // Another session's list at the folder's place now.
    SignalRecorder recorder;
    ASSERT_TRUE(first.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                    QStringLiteral("Error"), &recorder, SLOT(error(QString))));
    ASSERT_TRUE(QDir(state).removeRecursively() && QDir().mkpath(state));
    ASSERT_TRUE(QFile::copy(state + QStringLiteral("-moved/videos.cbor"), state + QStringLiteral("/videos.cbor")));
    for (const QString &made : {state, state + QStringLiteral("/videos.cbor")})
        ASSERT_EQ(::chown(QFile::encodeName(made).constData(), user->uid, user->gid), 0);
    const QByteArray theirs = secondInstanceFile(state + QStringLiteral("/videos.cbor"));
    ASSERT_FALSE(first.openVideo(after).isEmpty());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the program to say where it saves its videos"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                           [](const QString &error) { return error.contains(QStringLiteral("saved beside it as")); });
    }));
    ASSERT_TRUE(first.quit());
    EXPECT_EQ(secondInstanceFile(state + QStringLiteral("/videos.cbor")), theirs) << "their list is left as it is";
    const QStringList beside = QDir(state).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files);
    ASSERT_EQ(beside.size(), 1);
    EXPECT_TRUE(secondInstanceFile(state + QLatin1Char('/') + beside.first()).contains("After.mkv"));

    ASSERT_TRUE(first.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("both videos to be listed"), [&] { return first.listVideos().size() == 2; }))
        << first.log().toStdString();
    ASSERT_TRUE(first.quit());
}

// A launch while the program quits with a conversion running: the quitting
// program takes nothing new, and the launch waits for it to end and becomes
// the program, with its file and the list the quitting one saved. The
// quitting program is held (SIGSTOP) until the launch is on the bus, so that
// the launch surely meets it still quitting; held past the quit's bound, it
// ends abruptly at once when it goes on, letting go of its name and its claim
// on the state folder a moment before its process ends, and the list it saved
// before the quit is all there is.
TEST(SecondInstanceSessionTest, ALaunchWhileTheProgramQuitsStartsOnceItHasEnded)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    for (const bool pastTheBound : {false, true}) {
        SCOPED_TRACE(pastTheBound ? "held past the quit's bound" : "held until the launch is on the bus");
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        const QString added = session.makeMovie(QStringLiteral("later/Added.mkv"));
        ASSERT_FALSE(added.isEmpty());
        const SecondInstanceConversion conversion = secondInstanceStartLongConversion(session);
        ASSERT_FALSE(conversion.source.isEmpty());
        const QString &source = conversion.source;
        if (session.property(conversion.video, QStringLiteral("Status")).toLongLong() >= 5)
            GTEST_SKIP() << "the conversion ended before the quit";

        EXPECT_EQ(errorName(session.callApp(QStringLiteral("Quit"), {true})), QString());
        const QDeadlineTimer bound(VLQuitDeadline::Limit + std::chrono::seconds(1));
        const pid_t quitting = pid_t(session.pid());
        ::kill(quitting, SIGSTOP);
        if (secondInstanceOwner(session, QStringLiteral("org.vidlore.Vidlore")) != uint(quitting)) {
            ::kill(quitting, SIGCONT);
            GTEST_SKIP() << "the program ended before it could be held";
        }

        QProcess launch;
        launch.setProcessEnvironment(session.environment());
        launch.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--no-helper"), added});
        const bool onTheBus = vltest::waitFor(QStringLiteral("the launch to connect to the bus"), [&] {
            if (launch.state() == QProcess::NotRunning)
                return true;
            const QStringList names = session.bus().interface()->registeredServiceNames().value();
            return std::any_of(names.begin(), names.end(), [&](const QString &name) {
                return name.startsWith(QLatin1Char(':')) && secondInstanceOwner(session, name) == uint(launch.processId());
            });
        });
        if (pastTheBound)
            QThread::msleep(quint64(std::max<qint64>(0, bound.remainingTime())));
        ::kill(quitting, SIGCONT);
        ASSERT_TRUE(onTheBus);
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.exitCode(), 0);

        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch to become the program"), [&] {
            return launch.state() == QProcess::NotRunning
                   || secondInstanceOwner(session, QStringLiteral("org.vidlore.Vidlore")) == uint(launch.processId());
        }));
        ASSERT_EQ(launch.state(), QProcess::Running)
            << "exit code " << launch.exitCode() << ": " << launch.readAllStandardError().toStdString();
        QStringList files;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launched file and the interrupted one in the list"), [&] {
            files.clear();
            for (const QString &listed : session.listVideos())
                files.append(session.property(listed, QStringLiteral("FileURL")).toString());
            return files.contains(added) && files.contains(source);
        })) << files.join(QStringLiteral(", ")).toStdString() << "\nthe launch said: "
            << launch.readAllStandardError().toStdString() << secondInstanceLogs(session);
        if (pastTheBound) {
            EXPECT_NE(secondInstanceLogs(session).find("did not end in time after the quit"), std::string::npos)
                << secondInstanceLogs(session);
        }

        EXPECT_EQ(errorName(session.callApp(QStringLiteral("Quit"), {true})), QString());
        ASSERT_TRUE(launch.waitForFinished(vltest::remainingMs()));
        EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    }
}

// A running program that does not answer (stopped, hung): a launch handing it
// files says that it waits. Continued while the launch waits, it opens them
// and the launch ends well; continued after the launch gave up (and said so,
// and that the files were not handed over), it never opens them.
TEST(SecondInstanceSessionTest, ALaunchMeetingAProgramThatDoesNotAnswerIsToldTheTruthInEitherOrder)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    for (const bool continuedInTime : {true, false}) {
        SCOPED_TRACE(continuedInTime ? "continued while the launch waits" : "continued after the launch gave up");
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        const QString added = session.makeMovie(QStringLiteral("Added.mkv"));
        ASSERT_FALSE(added.isEmpty());
        ASSERT_TRUE(session.start());
        const pid_t running = pid_t(session.pid());
        ::kill(running, SIGSTOP);

        QProcess launch;
        launch.setProcessEnvironment(session.environment());
        launch.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--no-helper"), added});
        QByteArray said;
        const bool toldWaiting = vltest::waitFor(QStringLiteral("the launch to say that it waits"), [&] {
            said += launch.readAllStandardError();
            return said.contains("waiting for the running Vidlore to answer") || launch.state() == QProcess::NotRunning;
        });
        if (continuedInTime)
            ::kill(running, SIGCONT);
        const bool ended = launch.waitForFinished(vltest::remainingMs());
        ::kill(running, SIGCONT);
        ASSERT_TRUE(toldWaiting && ended) << said.toStdString();
        said += launch.readAllStandardError();
        const auto listed = [&] {
            for (const QString &video : session.listVideos()) {
                if (session.property(video, QStringLiteral("FileURL")).toString() == added)
                    return true;
            }
            return false;
        };
        if (continuedInTime) {
            EXPECT_EQ(launch.exitCode(), 0) << said.toStdString();
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the file to be listed"), listed)) << said.toStdString();
        } else {
            EXPECT_EQ(launch.exitCode(), 1);
            EXPECT_TRUE(said.contains("did not answer within") && said.contains("not handed to it")) << said.toStdString();
            // The request it reads once continued is turned away, and the
            // file never listed.
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program to turn the late request away"), [&] {
                return session.log().contains(QStringLiteral("Files a launch handed over are not opened"));
            })) << session.log().toStdString();
            EXPECT_FALSE(listed());
        }
        EXPECT_TRUE(session.quit());
    }
}

} // namespace
