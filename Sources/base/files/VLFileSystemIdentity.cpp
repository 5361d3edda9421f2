#include "base/files/VLFileSystemIdentity.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// The name of the entry of /dev/disk/by-uuid for the block device `device`.
QString fileSystemUuidOfDevice(dev_t device)
{
    const QDir folder(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder.filePath(name)).constData(), &info) == 0 && S_ISBLK(info.st_mode)
            && info.st_rdev == device)
            return name;
    }
    return {};
}

} // namespace

QString VLFileSystemIdentity::of(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0)
        return {};
    if (const QString uuid = fileSystemUuidOfDevice(info.st_dev); !uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;

    // The id of some file systems (FAT, exFAT) comes from the device number
    // alone, and the device numbers of file systems without a device are
    // given out again: the birth of the root folder tells those apart.
    struct statfs system {};
    if (::statfs(encoded.constData(), &system) != 0)
        return {};
    int fsid[2] = {};
    static_assert(sizeof fsid == sizeof system.f_fsid);
    std::memcpy(fsid, &system.f_fsid, sizeof fsid);
    QString born;
    const QString root = QStorageInfo(path).rootPath();
    struct statx rootInfo {};
    if (!root.isEmpty()
        && ::statx(AT_FDCWD, QFile::encodeName(root).constData(), AT_STATX_DONT_SYNC, STATX_BTIME, &rootInfo) == 0
        && (rootInfo.stx_mask & STATX_BTIME) != 0)
        born = QStringLiteral(":%1.%2").arg(rootInfo.stx_btime.tv_sec).arg(rootInfo.stx_btime.tv_nsec);
    if (fsid[0] == 0 && fsid[1] == 0 && born.isEmpty())
        return {};
    return QStringLiteral("fs:%1:%2:%3%4")
        .arg(qulonglong(system.f_type), 0, 16)
        .arg(uint(fsid[0]), 8, 16, QLatin1Char('0'))
        .arg(uint(fsid[1]), 8, 16, QLatin1Char('0'))
        .arg(born);
}
