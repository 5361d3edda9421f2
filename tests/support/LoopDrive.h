#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace vltest {

// A real file system for one test, made in an image file at
// "<mountPoint>.img" and mounted at `mountPoint` by a subclass; unmounted,
// detached and removed when it goes. Making one needs root (and, for most
// kinds, a free loop device): where anything is missing, mounted() is false
// and skipReason() says why.
class LoopDrive {
public:
    LoopDrive(const LoopDrive &) = delete;
    LoopDrive &operator=(const LoopDrive &) = delete;
    virtual ~LoopDrive()
    {
        // Lazily: a program a failed test left running may still hold a file there.
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        QFile::remove(m_image);
    }

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    QString path(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

protected:
    explicit LoopDrive(const QString &mountPoint)
        : m_mountPoint(mountPoint)
        , m_image(mountPoint + QStringLiteral(".img"))
    {
    }

    // The empty image of `bytes`, formatted by `format` (the image's path
    // appended to its arguments).
    bool makeImage(qint64 bytes, const QString &format, const QStringList &arguments)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("mounting a drive image needs root");
            return false;
        }
        QDir().mkpath(m_mountPoint);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
            m_skipReason = QStringLiteral("cannot make the image %1").arg(m_image);
            return false;
        }
        image.close();
        return step(format, arguments + QStringList{m_image});
    }
    // The image on a loop device of its own (detached when the drive goes).
    bool attachImage()
    {
        QString device;
        if (!step(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image}, &device))
            return false;
        m_device = device.trimmed();
        return true;
    }
    // Runs the mount command; the drive is mounted when it succeeds.
    bool mount(const QString &program, const QStringList &arguments)
    {
        m_mounted = step(program, arguments);
        return m_mounted;
    }
    // Runs a step of the making; false, with the reason to skip, when it fails.
    bool step(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        return run(program, arguments, output, &m_skipReason);
    }

    const QString m_mountPoint;
    const QString m_image;
    QString m_device;
    QString m_skipReason;

private:
    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr,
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

    bool m_mounted = false;
};

} // namespace vltest
