// The tracer of the session tests' main thread: what it counts as a call on
// the user's files, read from a trace as strace writes it, and a real trace
// of a program that looks at a user's file on its main thread.
#include "MainThreadTrace.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The trace is written by hand so that each line tries one rule, and the real trace in the next
// test shows that strace writes such lines.
TEST(MainThreadTraceTest, OnlyTheMainThreadsCallsOnTheUsersPathsCount)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("trace"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 100 is the program's main thread, 101 another of its threads.
    file.write(
        "100 execve(\"/opt/vidlore\", [\"/opt/vidlore\"], 0x7ffc /* 30 vars */) = 0\n"
        "100 openat(AT_FDCWD</work>, \"/usr/lib/libQt6Core.so.6\", O_RDONLY|O_CLOEXEC) = 3</usr/lib/libQt6Core.so.6>\n"
        "100 readlink(\"/s\", 0x7ffe, 1023) = -1 EINVAL (Invalid argument)\n"
        "100 newfstatat(AT_FDCWD</work>, \"/s/state/vidlore/list\", {st_mode=S_IFREG|0600, ...}, 0) = 0\n"
        "101 newfstatat(AT_FDCWD</work>, \"/s/movie.mkv\", {st_mode=S_IFREG|0644, ...}, 0) = 0\n"
        "100 read(7<socket:[1234]>, \"l\\1\\0\\1/s/movie.mkv\", 2048) = 40\n"
        "100 statx(AT_FDCWD</work>, \"/nas/dest\", AT_STATX_SYNC_AS_STAT, STATX_ALL <unfinished ...>\n"
        "100 openat(9</s/videos>, \"far.mkv\", O_RDONLY) = 10</s/videos/far.mkv>\n"
        "100 read(10</s/videos/far.mkv>, \"\\32E\\337\\243\", 4096) = 4096\n"
        "100 close(10</s/videos/far.mkv>) = 0\n"
        "100 close(11</s/state/vidlore/list>) = 0\n"
        "100 +++ exited with 0 +++\n");
    // Closing flushes the buffered lines to disk, since the tracer reads the log by its path.
    file.close();

    // The arguments are the program, the users' roots and the paths left out. Not counted: the
    // library outside the roots, the readlink of "/s" itself, both calls on the list under
    // /s/state, thread 101's call, and the socket read, whose data merely holds a path. Counted:
    // the unfinished statx, the openat whose relative "far.mkv" lies in descriptor 9's folder, and
    // the read and close known by descriptor 10's path.
    const QStringList calls = vltest::MainThreadTrace(log).callsOnUserPaths(
        QStringLiteral("/opt/vidlore"), {QStringLiteral("/s"), QStringLiteral("/nas")}, {QStringLiteral("/s/state")});
    // An ASSERT, because at(0) to at(3) below need four entries.
    ASSERT_EQ(calls.size(), 4) << calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(calls.at(0).startsWith(QStringLiteral("statx(AT_FDCWD</work>, \"/nas/dest\"")));
    EXPECT_TRUE(calls.at(1).startsWith(QStringLiteral("openat(9</s/videos>, \"far.mkv\"")));
    EXPECT_TRUE(calls.at(2).startsWith(QStringLiteral("read(10</s/videos/far.mkv>")));
    EXPECT_TRUE(calls.at(3).startsWith(QStringLiteral("close(10</s/videos/far.mkv>")));
}

TEST(MainThreadTraceTest, AProgramLookingAtAUsersFileOnItsMainThreadIsCaught)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    const QString stat = QStringLiteral("/usr/bin/stat");
    if (!QFile::exists(stat))
        GTEST_SKIP() << "no /usr/bin/stat";
    QTemporaryDir user;
    const QString movie = user.filePath(QStringLiteral("movie.mkv"));
    QFile made(movie);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    // An empty file is enough, as stat looks at the file without reading it.
    made.close();
    const vltest::MainThreadTrace trace(user.filePath(QStringLiteral("trace")));
    QProcess process;
    process.start(vltest::MainThreadTrace::program(), trace.arguments(stat, {movie}));
    ASSERT_TRUE(process.waitForFinished(vltest::remainingMs()));
    // strace passes on the exit code of the program it ran, so 0 means that stat found the movie.
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The log lies in the user's folder too, so it is left out by name.
    const QStringList calls = trace.callsOnUserPaths(stat, {user.path()}, {user.filePath(QStringLiteral("trace"))});
    EXPECT_FALSE(calls.isEmpty());
    EXPECT_TRUE(calls.join(QLatin1Char('\n')).contains(movie)) << calls.join(QLatin1Char('\n')).toStdString();
}
