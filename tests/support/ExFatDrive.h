#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace vltest {

// A real exFAT file system for one test: a small image made by mkfs.exfat
// (exfatprogs), attached to a loop device and mounted with the FUSE driver
// (exfat-fuse) at `mountPoint`, writable by every user, as a USB stick is. It
// keeps no user extended attributes and refuses '?', '*', '"' and the like in
// names. Mounting needs root, a free loop device and /dev/fuse; where any of
// it is missing, mounted() is false and skipReason() says why.
class ExFatDrive {
public:
    explicit ExFatDrive(const QString &mountPoint, qint64 bytes = 64ll << 20)
        : m_mountPoint(mountPoint)
        , m_image(mountPoint + QStringLiteral(".img"))
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("mounting an exFAT image needs root");
            return;
        }
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            m_skipReason = QStringLiteral("no /dev/fuse here");
            return;
        }
        QDir().mkpath(mountPoint);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
            m_skipReason = QStringLiteral("cannot make the image %1").arg(m_image);
            return;
        }
        image.close();
        if (!step(QStringLiteral("mkfs.exfat"), {m_image}))
            return;
        QString device;
        if (!step(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image}, &device))
            return;
        m_device = device.trimmed();
        // allow_other: a FUSE mount is otherwise closed to every user but root.
        if (!step(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("-o"), QStringLiteral("allow_other"), m_device, mountPoint}))
            return;
        m_mounted = true;
    }
    ~ExFatDrive()
    {
        if (m_mounted)
            runDriveCommand(QStringLiteral("umount"), {m_mountPoint});
        if (!m_device.isEmpty())
            runDriveCommand(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        QFile::remove(m_image);
    }
    ExFatDrive(const ExFatDrive &) = delete;
    ExFatDrive &operator=(const ExFatDrive &) = delete;

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    QString path(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

private:
    static bool runDriveCommand(const QString &program, const QStringList &arguments, QString *output = nullptr,
                                QString *error = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted(30000)) {
            if (error)
                *error = QStringLiteral("%1 is missing").arg(program);
            return false;
        }
        process.waitForFinished(60000);
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            if (error)
                *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }
    bool step(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        return runDriveCommand(program, arguments, output, &m_skipReason);
    }

    QString m_mountPoint;
    QString m_image;
    QString m_device;
    QString m_skipReason;
    bool m_mounted = false;
};

} // namespace vltest
