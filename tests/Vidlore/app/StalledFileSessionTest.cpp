// The real program given a regular file whose reads never answer (a share
// or FUSE drive that stopped answering), on a FUSE file system of its own.
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

using vltest::VidloreSession;

namespace {

#ifdef VL_STALLED_FS_PATH
// stalled-fs mounted at `mountPoint` with one file of 1 MiB; unmounted and
// ended when it goes.
class StalledFileSystem {
public:
    StalledFileSystem(const QString &mountPoint, const QString &name) : m_mountPoint(mountPoint)
    {
        QDir().mkpath(mountPoint);
        m_process.start(QStringLiteral(VL_STALLED_FS_PATH), {mountPoint, name, QStringLiteral("1048576")});
        m_mounted = m_process.waitForStarted() && vltest::waitFor(QStringLiteral("stalled-fs to mount"), [&] {
            return QFileInfo(filePath(name)).size() == 1048576 || m_process.state() == QProcess::NotRunning;
        }) && m_process.state() == QProcess::Running;
    }
    ~StalledFileSystem()
    {
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool mounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

private:
    QString m_mountPoint;
    QProcess m_process;
    bool m_mounted = false;
};
#endif

} // namespace

// Its opening holds neither the files opened after it, in the same request
// or another, nor the end of the program.
TEST(StalledFileSessionTest, ABlockedReadHoldsNeitherLaterOpeningsNorQuit)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    // LeakSanitizer stops every thread with ptrace when the program ends; a
    // thread in a FUSE read waits for the answer through that stop, so the
    // check would wait for good. Ending with such a thread is what is tested.
    QString sanitizerOptions = session.environment().value(QStringLiteral("ASAN_OPTIONS"));
    if (!sanitizerOptions.isEmpty())
        sanitizerOptions += QLatin1Char(':');
    session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions + QStringLiteral("detect_leaks=0"));
    StalledFileSystem stalled(session.path(QStringLiteral("stalled")), QStringLiteral("stalled.mkv"));
    if (!stalled.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    const QString first = session.makeMovie(QStringLiteral("first.mkv"));
    const QString second = session.makeMovie(QStringLiteral("second.mkv"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    ASSERT_TRUE(session.start());

    // The blocked file first, then a movie in the same request.
    const QDBusMessage request = session.callApp(
        QStringLiteral("OpenVideos"), {QStringList{stalled.filePath(QStringLiteral("stalled.mkv")), first}});
    ASSERT_EQ(vltest::errorName(request), QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the movie after the blocked file to be listed"),
                                [&] { return session.listVideos().size() == 1; }));
    // Another request, answered once its own file is open.
    EXPECT_FALSE(session.openVideo(second).isEmpty());
    EXPECT_EQ(session.listVideos().size(), 2);

    // The blocked opening is not waited for.
    EXPECT_TRUE(session.quit());
    EXPECT_EQ(session.exitCode(), 0);
#endif
}
