// Two programs on one home from two D-Bus sessions (a second login, a
// remote shell): the second says so and ends; it never takes the first for
// a crashed one, so the first one's job, list, logs and marker are left alone.
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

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

TEST(SecondInstanceSessionTest, ASecondProgramOnTheSameStateLeavesTheRunningJobAlone)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    VidloreSession first;
    VidloreSession second;
    ASSERT_TRUE(first.isReady() && second.isReady());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        second.setEnvironmentValue(QString::fromLatin1(name), first.environment().value(QString::fromLatin1(name)));

    // Ten minutes, long enough to stop it on its way: half a minute made
    // once and copied twenty times over.
    const QString part = first.makeMovie(QStringLiteral("in/Part.mkv"), false, 30);
    ASSERT_FALSE(part.isEmpty());
    const QString source = first.path(QStringLiteral("in/Long.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("19"), QStringLiteral("-i"), part,
                                QStringLiteral("-c"), QStringLiteral("copy"), source}));
    const QString out = first.makeFolder(QStringLiteral("out"));
    ASSERT_TRUE(first.start());
    const QString video = first.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    first.setProperty(video, QStringLiteral("Destination"), out);
    first.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    // Held in its run, its temporary output written, while the second program starts.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"),
        [&] {
            return first.property(video, QStringLiteral("Status")).toLongLong() >= 5 ||
                   !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty();
        }));
    first.callApp(QStringLiteral("TogglePause"));
    if (first.property(video, QStringLiteral("Status")).toLongLong() >= 5)
        GTEST_SKIP() << "the conversion ended before it could be paused";
    const QString state = first.stateHome() + QStringLiteral("/vidlore");
    const QByteArray marker = secondInstanceFile(state + QStringLiteral("/session.running"));
    ASSERT_EQ(marker.trimmed(), QByteArray::number(first.pid()));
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

} // namespace
