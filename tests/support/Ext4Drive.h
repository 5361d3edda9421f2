#pragma once

#include "LoopDrive.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace vltest {

// A real ext4 file system for one test: a small image (no blocks kept back
// for root, so that it is full for every user alike), on a loop device of
// its own, mounted at `mountPoint`. It can be made read-only while files on
// it stay open for writing, as a share exported read-only again is: a
// read-only view is mounted over it (a remount would be refused while the
// program's log is open), which new calls meet and open files do not. Making
// one needs root and a free loop device; where either is missing, mounted()
// is false and skipReason() says why.
class Ext4Drive : public LoopDrive {
public:
    explicit Ext4Drive(const QString &mountPoint, qint64 bytes = 8ll << 20)
        : LoopDrive(mountPoint)
    {
        if (makeImage(bytes, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0")})
            && attachImage())
            mount(QStringLiteral("mount"), {m_device, m_mountPoint});
    }
    ~Ext4Drive() override { setWritable(); }

    // Every call through the mount point from now on is refused as on a
    // read-only file system.
    bool setReadOnly()
    {
        if (m_readOnly)
            return true;
        m_readOnly = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), m_mountPoint, m_mountPoint}) == 0
                     && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), m_mountPoint}) == 0;
        return m_readOnly;
    }
    void setWritable()
    {
        if (std::exchange(m_readOnly, false))
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }

    // Fills what is left with a file of root's; false when it could not.
    bool fill()
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The last partial blocks.
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
        return true;
    }
    void empty() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_mountPoint + QStringLiteral("/filler"); }

    bool m_readOnly = false;
};

} // namespace vltest
