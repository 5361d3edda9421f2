// The real program where requests cross: an opening that arrives with the
// quit, and the removal of the video being converted.
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using vltest::VidloreSession;

namespace {

class QueueRacesSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    // Sends a call without waiting for its answer.
    void sendToApp(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"),
                                                              QStringLiteral("/org/vidlore/Vidlore"),
                                                              QStringLiteral("org.vidlore.Vidlore1"), method);
        message.setArguments(arguments);
        ASSERT_TRUE(session.bus().send(message));
    }

    qint64 applicationStatus()
    {
        return session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("Status"),
                                QStringLiteral("org.vidlore.Vidlore1"))
            .toLongLong();
    }

    VidloreSession session;
};

// A file that starts to open as the program quits used to be opened on its
// own thread while the program was taken down (a crash about one launch in
// seven). Every launch here gets both at once, in either order and a few
// milliseconds apart, and must end by itself. About 8 s: thirty launches.
TEST_F(QueueRacesSessionTest, OpenVideoArrivingWithQuitEndsTheProgramCleanly)
{
    const QString movie = session.makeMovie(QStringLiteral("in/Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    const QString savedList = session.stateHome() + QStringLiteral("/vidlore/videos.cbor");
    for (int launch = 0; launch < 30; ++launch) {
        SCOPED_TRACE(launch);
        // An empty list at each launch: nothing else to open or save.
        QFile::remove(savedList);
        ASSERT_TRUE(session.start());
        const bool quitFirst = launch % 2 == 1;
        const unsigned long gapMs = static_cast<unsigned long>((launch / 2) % 5) * 10;
        if (quitFirst)
            sendToApp(QStringLiteral("Quit"), {true});
        else
            sendToApp(QStringLiteral("OpenVideo"), {movie});
        QThread::msleep(gapMs);
        if (quitFirst)
            sendToApp(QStringLiteral("OpenVideo"), {movie});
        else
            sendToApp(QStringLiteral("Quit"), {true});
        ASSERT_TRUE(session.waitForExit());
        ASSERT_EQ(session.exitCode(), 0) << "ended by a signal or with an error";
    }
}

// Removing the video being converted, paused, cancels it, and the program is
// idle and no longer paused afterwards (not "processing" until another video
// starts); the next video converts.
TEST_F(QueueRacesSessionTest, RemovingTheVideoBeingConvertedLeavesTheQueueIdle)
{
    // Ten minutes of a plain picture: long to convert, quick to make.
    const QString source = session.makeFolder(QStringLiteral("in")) + QStringLiteral("/Long.mkv");
    ASSERT_TRUE(vltest::ffmpegShared({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=c=gray:size=64x48:rate=25:duration=600"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=8000:cl=mono"),
                                      QStringLiteral("-t"), QStringLiteral("600"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                                      QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("8k")},
                                     QStringLiteral("mkv"), source));
    const QString next = session.makeMovie(QStringLiteral("in/Next.mkv"));
    ASSERT_FALSE(next.isEmpty());
    const QString out = session.makeFolder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());

    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    ASSERT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
    // Held while its output is being written, so that it is surely converting
    // when it is removed.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"), [&] {
        return session.property(video, QStringLiteral("Status")).toLongLong() >= 5 ||
               (applicationStatus() == 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }));
    session.callApp(QStringLiteral("TogglePause"));
    if (session.property(video, QStringLiteral("Status")).toLongLong() >= 5)
        GTEST_SKIP() << "the conversion ended before it could be held";
    ASSERT_EQ(applicationStatus(), 2);

    ASSERT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))), QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program to stop processing after the removal"), [&] { return applicationStatus() != 2; }))
        << "still processing after the removal";
    EXPECT_TRUE(session.listVideos().isEmpty());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the cancelled output to be removed"), [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty(); }))
        << "the cancelled output is left behind";

    // The pause was the removed job's: it ended with it.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the queue to run again after the removal"), [&] {
        return !session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                 QStringLiteral("org.vidlore.Vidlore1"))
                    .toBool();
    }));
    const QString second = session.openVideo(next);
    ASSERT_FALSE(second.isEmpty());
    session.setProperty(second, QStringLiteral("Destination"), out);
    ASSERT_EQ(vltest::errorName(session.call(second, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
    EXPECT_EQ(session.waitForStatus(second, 5), 5) << session.log().toStdString();
    EXPECT_EQ(applicationStatus(), 5);
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/Next.m4v")));
    ASSERT_TRUE(session.quit());
}

} // namespace
