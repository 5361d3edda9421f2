#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace vltest {

// A real file system that keeps file times in whole seconds, as ext3, FAT,
// exFAT and many network shares do: a small ext4 image made with 128-byte
// inodes, mounted through a loop device at `mountPoint` and writable by every
// user. Mounting needs root and a free loop device; where either is missing,
// mounted() is false and skipReason() says why.
class WholeSecondDrive {
public:
    explicit WholeSecondDrive(const QString &mountPoint, qint64 bytes = 256ll << 20)
        : m_mountPoint(mountPoint)
        , m_image(mountPoint + QStringLiteral(".img"))
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("mounting an ext4 image needs root");
            return;
        }
        QDir().mkpath(mountPoint);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
            m_skipReason = QStringLiteral("cannot make the image %1").arg(m_image);
            return;
        }
        image.close();
        const ProcessResult made = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                                                                     QStringLiteral("128"), m_image});
        if (made.exitCode != 0) {
            m_skipReason = QStringLiteral("mkfs.ext4 failed: %1").arg(QString::fromLocal8Bit(made.err));
            return;
        }
        const ProcessResult mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, mountPoint});
        if (mounted.exitCode != 0) {
            m_skipReason = QStringLiteral("mount failed: %1").arg(QString::fromLocal8Bit(mounted.err));
            return;
        }
        m_mounted = true;
        ::chmod(QFile::encodeName(mountPoint).constData(), 01777);
    }
    ~WholeSecondDrive()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_mountPoint});
        QFile::remove(m_image);
    }
    WholeSecondDrive(const WholeSecondDrive &) = delete;
    WholeSecondDrive &operator=(const WholeSecondDrive &) = delete;

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    QString path(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

private:
    QString m_mountPoint;
    QString m_image;
    QString m_skipReason;
    bool m_mounted = false;
};

} // namespace vltest
