// A folder of videos opened in the real program, with lookups that fail
// against a service that refuses connections: once the list has settled,
// the listed videos hold no threads of their own (no decoder, no lookup).
#include "TestSupport.h"
#include "VidloreSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdio>

using vltest::VidloreSession;

namespace {

// A field of /proc/PID/status ("Threads", "VmRSS"), -1 when unreadable.
qint64 processStatus(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

// About 20 s: 60 videos loaded and looked up, then the idle threads' end.
TEST(ListedVideosFootprint, SettledListHoldsNoThreadsPerVideo)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    {
        QSettings settings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
        for (const char *service : {"TheMovieDB", "TheTVDB", "IMVDb", "ITunesStore", "AppleTV", "CloudDatabase",
                                    "ChapterDb", "OpenSubtitles"})
            settings.setValue(QStringLiteral("Services/%1/BaseURL").arg(QLatin1String(service)),
                              QStringLiteral("http://127.0.0.1:9/"));
        // With keys, so that each lookup really goes out and fails.
        settings.setValue(QStringLiteral("Services/TheMovieDB/ApiKey"), QStringLiteral("key"));
        settings.setValue(QStringLiteral("Services/ChapterDb/ApiKey"), QStringLiteral("key"));
    }

    // Half H.264 and AAC, copied when converted; half MPEG-4 Part 2 and MPEG
    // audio, whose conversion decodes both (the decoders of a job that has
    // not run must not be open, nor their threads).
    constexpr int Count = 60;
    const QString folder = session.path(QStringLiteral("clips"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copied = session.path(QStringLiteral("copied.mkv"));
    const QString decoded = session.path(QStringLiteral("decoded.avi"));
    ASSERT_TRUE(vltest::makeMovie(copied, false, 1));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-c:v", "mpeg4", "-c:a", "mp2", decoded}));
    for (int i = 1; i <= Count; ++i) {
        const QString &source = i % 2 ? copied : decoded;
        ASSERT_TRUE(QFile::copy(source, folder + QStringLiteral("/clip %1.%2").arg(i).arg(QFileInfo(source).suffix())));
    }

    ASSERT_TRUE(session.start());
    const qint64 pid = session.pid();
    const qint64 threadsBefore = processStatus(pid, "Threads");
    const qint64 residentBefore = processStatus(pid, "VmRSS");
    ASSERT_GT(threadsBefore, 0);

    const QDBusMessage opened = session.callApp(QStringLiteral("OpenVideos"), {QStringList{folder}});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    QStringList videos;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("every video listed"), [&] {
        videos = session.listVideos();
        return videos.size() == Count;
    }));
    // Settled: every lookup has ended (failed).
    for (const QString &video : std::as_const(videos)) {
        const QDBusMessage done = session.call(video, QStringLiteral("org.vidlore.Video1"),
                                               QStringLiteral("WaitUntilMetadataUpdateComplete"));
        ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
    }

    // The threads that loading and the lookups needed end when idle.
    qint64 threads = -1;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program's threads to come down after the opening"), [&] {
        threads = processStatus(pid, "Threads");
        return threads >= 0 && threads <= threadsBefore + 40;
    })) << threads << " threads, " << threadsBefore << " before opening " << Count << " videos";
    // Memory is the bench's (bench/app): sanitizers and debug builds hold more.
    std::printf("resident memory: %lld KiB before, %lld KiB after %d videos\n", residentBefore,
                processStatus(pid, "VmRSS"), Count);
    EXPECT_EQ(session.listVideos().size(), Count);
    EXPECT_TRUE(session.quit());
}
