#pragma once

#include "LoopDrive.h"

#include <QStringList>

namespace vltest {

// A real exFAT file system for one test: a small image made by mkfs.exfat
// (exfatprogs), attached to a loop device and mounted with the FUSE driver
// (exfat-fuse) at `mountPoint`, open to every user, as a USB stick is. It
// keeps no user extended attributes and refuses '?', '*', '"' and the like in
// names. `options` are added to the mount's (a desktop gives the drive to the
// user who plugs it in: "uid=N,gid=N,umask=022"). Mounting needs root, a free
// loop device and /dev/fuse; where any of it is missing, mounted() is false
// and skipReason() says why.
class ExFatDrive : public LoopDrive {
public:
    explicit ExFatDrive(const QString &mountPoint, qint64 bytes = 64ll << 20, const QString &options = {})
        : LoopDrive(mountPoint)
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            m_skipReason = QStringLiteral("no /dev/fuse here");
            return;
        }
        // allow_other: a FUSE mount is otherwise closed to every user but root.
        if (makeImage(bytes, QStringLiteral("mkfs.exfat"), {}) && attachImage())
            mount(QStringLiteral("mount.exfat-fuse"),
                  {QStringLiteral("-o"), QStringLiteral("allow_other") + (options.isEmpty() ? QString() : QLatin1Char(',') + options),
                   m_device, m_mountPoint});
    }
};

} // namespace vltest
