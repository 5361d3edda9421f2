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

} // namespace
