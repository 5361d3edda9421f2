#pragma once

// A drive that stops answering one kind of call (stalled-fs: a FUSE file
// system of one file), for the widget tests of what the windows do with a
// file or folder the user named there. A watchdog answers every stalled call
// after a while, so that a main thread caught in one fails its test instead
// of hanging it.
#include "StalledFsMount.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace vltest {

#ifdef VL_STALLED_FS_PATH
class StalledDrive {
public:
    // Stalls `calls` ("stat", "open", "read", "write") of the file `name`,
    // whose bytes are those of `content` (1 KiB of zeros without).
    StalledDrive(const QString &calls, const QString &name, const QByteArray &content = {})
        : m_mountPoint(m_folder.filePath(QStringLiteral("drive"))), m_name(name)
    {
        // Open to every user, outside any folder a test walks.
        QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                   | QFileDevice::ExeOther);
        QStringList options{QStringLiteral("--stall"), calls};
        QStringList operands{name};
        if (!content.isEmpty()) {
            const QString contentPath = m_folder.filePath(QStringLiteral("content"));
            QFile file(contentPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
            options << QStringLiteral("--content") << contentPath;
        } else {
            operands << QStringLiteral("1024");
        }
        m_drive.emplace(options, m_mountPoint, operands);
        if (m_drive->mounted())
            m_watchdog = std::thread([this] { watch(); });
    }
    // A folder `name` on a drive that answers until stopAnswering(), and
    // stalls `calls` from then on (every status but its root's, for "stat").
    struct AnsweringFirst {};
    StalledDrive(AnsweringFirst, const QString &calls, const QString &name)
        : m_mountPoint(m_folder.filePath(QStringLiteral("drive"))), m_name(name)
    {
        QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                   | QFileDevice::ExeOther);
        const QString backing = m_folder.filePath(QStringLiteral("backing"));
        QDir().mkpath(backing + QLatin1Char('/') + name);
        m_drive.emplace(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"), calls}, m_mountPoint);
        if (m_drive->mounted())
            m_watchdog = std::thread([this] { watch(); });
    }
    // Of a drive AnsweringFirst: its calls stall from now on; false when it
    // did not say so.
    bool stopAnswering()
    {
        m_drive->arm();
        QByteArray said;
        return waitFor(QStringLiteral("stalled-fs to stop answering"), [&] {
            m_drive->process().waitForReadyRead(20);
            said += m_drive->process().readAllStandardOutput();
            return said.contains("armed");
        });
    }
    ~StalledDrive()
    {
        release();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }
    StalledDrive(const StalledDrive &) = delete;
    StalledDrive &operator=(const StalledDrive &) = delete;

    bool mounted() const { return m_drive->mounted(); }
    QString filePath() const { return m_drive->mountPoint() + QLatin1Char('/') + m_name; }
    // Every stalled call answers from now on.
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        m_drive->release();
    }
    // True when the drive answered only because the watchdog released it:
    // something waited on it (the test's main thread, surely) that long.
    bool releasedByWatchdog() const { return m_watchdogFired; }

    // Why the tests cannot run here; "" when they can.
    static QString missing()
    {
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("mounting a FUSE file system needs root and /dev/fuse");
        return {};
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; }))
            return;
        m_watchdogFired = true;
        lock.unlock();
        m_drive->release();
    }

    QTemporaryDir m_folder;
    QString m_mountPoint;
    QString m_name;
    std::optional<StalledFsMount> m_drive;
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::atomic<bool> m_watchdogFired{false};
};

// The main thread handles its events while the drive still stalls: a route
// that waited on the drive would have come back only once it answered.
inline void expectAnswersWhileStalled(const StalledDrive &drive)
{
    bool ticked = false;
    const QObject context;
    QTimer::singleShot(1, &context, [&ticked] { ticked = true; });
    EXPECT_TRUE(waitFor(QStringLiteral("an event while the drive stalls"), [&] { return ticked; }));
    EXPECT_FALSE(drive.releasedByWatchdog()) << "the main thread waited on the stalled drive";
}
#endif

} // namespace vltest
