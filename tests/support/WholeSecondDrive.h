#pragma once

#include "LoopDrive.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace vltest {

// A real file system that keeps file times in whole seconds, as ext3, FAT,
// exFAT and many network shares do: a small ext4 image made with 128-byte
// inodes, mounted through a loop device at `mountPoint` and writable by every
// user. Mounting needs root and a free loop device; where either is missing,
// mounted() is false and skipReason() says why.
class WholeSecondDrive : public LoopDrive {
public:
    explicit WholeSecondDrive(const QString &mountPoint, qint64 bytes = 256ll << 20)
        : LoopDrive(mountPoint)
    {
        if (makeImage(bytes, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"), QStringLiteral("128")})
            && mount(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint}))
            ::chmod(QFile::encodeName(m_mountPoint).constData(), 01777);
    }
};

} // namespace vltest
