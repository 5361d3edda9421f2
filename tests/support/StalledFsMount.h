#pragma once

// stalled-fs (tests/tools/stalled-fs) mounted at a folder while alive: the
// process behind the tests' drives that stop answering. Unmounted lazily and
// ended when it goes, so that a call still held on it cannot hang the test.
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <csignal>

namespace vltest {

#ifdef VL_STALLED_FS_PATH
class StalledFsMount {
public:
    // Runs stalled-fs with `options`, the mount point and `operands`.
    StalledFsMount(const QStringList &options, const QString &mountPoint, const QStringList &operands = {})
        : m_mountPoint(QDir::cleanPath(mountPoint))
    {
        QDir().mkpath(m_mountPoint);
        m_process.start(QStringLiteral(VL_STALLED_FS_PATH), options + QStringList{m_mountPoint} + operands);
        // Told by the mount table: a look at the mount point may stall.
        m_mounted = m_process.waitForStarted() && waitFor(QStringLiteral("stalled-fs to mount"), [&] {
            return isMountPoint(m_mountPoint) || m_process.state() == QProcess::NotRunning;
        }) && m_process.state() == QProcess::Running;
    }
    ~StalledFsMount() { unmount(); }
    StalledFsMount(const StalledFsMount &) = delete;
    StalledFsMount &operator=(const StalledFsMount &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &mountPoint() const { return m_mountPoint; }
    QProcess &process() { return m_process; }

    // Every stalled call answers from now on.
    void release() { signal(SIGUSR1); }
    // Starts stalling the chosen calls of a drive mounted `--deaf`.
    void arm() { signal(SIGUSR2); }
    // The same, returning once the drive says it stalls: the signal is
    // taken in its own time.
    bool armAndWait()
    {
        arm();
        QByteArray said;
        return waitFor(QStringLiteral("the drive to stop answering"), [&] {
            m_process.waitForReadyRead(20);
            said += m_process.readAllStandardOutput();
            return said.contains("armed");
        });
    }

    void unmount()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(-1);
    }

private:
    // Only to a running drive: the id of one that ended is 0, and a signal
    // to 0 would reach the test's own process group.
    void signal(int number)
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(pid_t(pid), number);
    }

    QString m_mountPoint;
    QProcess m_process;
    bool m_mounted = false;
};
#endif

} // namespace vltest
