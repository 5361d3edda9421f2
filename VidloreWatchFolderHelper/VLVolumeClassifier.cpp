/*
 * Judges whether the volume under a path is one to be covered by rescans alone. The path is traced
 * to its nearest existing ancestor and the volume mounted there; then the file system type, the
 * mount point and finally the disk's removable flag in sysfs are tested. A volume that cannot be
 * determined counts as rescan-only, but one whose disk is unknown does not.
 */
#include "VLVolumeClassifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStorageInfo>

VLVolumeClassifier::VLVolumeClassifier(const QString &sysfsRoot)
    : m_sysfsRoot(sysfsRoot)
{
}

std::optional<VLVolumeClassifier::Volume> VLVolumeClassifier::volumeForPath(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    // Climbs one level at a time: if only /a exists, /a/b/c leads to /a/b and then /a. The root
    // ends the loop at the latest.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo storage(existing);
    if (!storage.isValid())
        return std::nullopt;
    return Volume{storage.fileSystemType(), storage.rootPath(), storage.device()};
}

bool VLVolumeClassifier::isRescanOnly(const QString &path) const
{
    const std::optional<Volume> volume = volumeForPath(path);
    return !volume || isRescanOnly(*volume);
}

bool VLVolumeClassifier::isRescanOnly(const Volume &volume) const
{
    static const QList<QByteArray> networkTypes{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p",
                                                "davfs", "fuse.davfs2", "afs", "ceph", "glusterfs"};
    if (networkTypes.contains(volume.fileSystemType))
        return true;
    // Where desktops mount the disks that come and go.
    if (volume.rootPath.startsWith(QLatin1String("/media/")) || volume.rootPath.startsWith(QLatin1String("/run/media/")))
        return true;
    const QString disk = diskOfDevice(volume.device);
    // File systems without a device node, such as tmpfs, end here.
    if (disk.isEmpty())
        return false;
    QFile removable(m_sysfsRoot + QStringLiteral("/block/%1/removable").arg(disk));
    // A flag that cannot be read counts as not removable.
    return removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1";
}

QString VLVolumeClassifier::diskOfDevice(const QByteArray &device) const
{
    if (!device.startsWith("/dev/"))
        return {};
    // /dev/disk/by-uuid/... names the same device through a link.
    const QString devicePath = QFile::decodeName(device);
    // A link resolving to /dev/sdb1 gives "sdb1". If the device node cannot be resolved, the last
    // part of the given name is used.
    QString name = QFileInfo(devicePath).canonicalFilePath().section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        name = devicePath.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return {};
    // A partition's sysfs entry sits inside its disk's: .../block/sdb/sdb1.
    const QString entry = m_sysfsRoot + QStringLiteral("/class/block/") + name;
    // Only partitions have this file. The class entry is a link, so it is resolved before its
    // parent is taken: sdb1 gives "sdb", while a whole disk keeps its own name.
    if (QFileInfo::exists(entry + QStringLiteral("/partition")))
        return QFileInfo(QFileInfo(entry).canonicalFilePath()).dir().dirName();
    return name;
}
