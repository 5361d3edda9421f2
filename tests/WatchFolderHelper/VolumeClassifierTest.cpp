// Which folders are watched by their rescans only: network file systems and
// removable disks, told apart through the mount table and sysfs.
#include "VLVolumeClassifier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A sysfs tree as the kernel lays it out: /sys/block/<disk>/removable, and
// /sys/class/block/<name> a link into the device tree, where a partition
// sits inside its disk and has a "partition" file.
void addDisk(const QString &sysfs, const QString &disk, bool removable, const QString &partition = {})
{
    const QString device = sysfs + QStringLiteral("/devices/pci0000:00/block/") + disk;
    writeFile(device + QStringLiteral("/removable"), removable ? "1\n" : "0\n");
    QDir().mkpath(sysfs + QStringLiteral("/block"));
    QDir().mkpath(sysfs + QStringLiteral("/class/block"));
    ASSERT_TRUE(QFile::link(device, sysfs + QStringLiteral("/block/") + disk));
    ASSERT_TRUE(QFile::link(device, sysfs + QStringLiteral("/class/block/") + disk));
    if (!partition.isEmpty()) {
        writeFile(device + QLatin1Char('/') + partition + QStringLiteral("/partition"), "1\n");
        ASSERT_TRUE(QFile::link(device + QLatin1Char('/') + partition, sysfs + QStringLiteral("/class/block/") + partition));
    }
}

} // namespace

TEST(VolumeClassifier, NetworkAndRemovableVolumesAreRescanOnly)
{
    QTemporaryDir root;
    const QString sysfs = root.filePath(QStringLiteral("sys"));
    addDisk(sysfs, QStringLiteral("nvme0n1"), false, QStringLiteral("nvme0n1p2"));
    addDisk(sysfs, QStringLiteral("sdb"), true, QStringLiteral("sdb1"));
    addDisk(sysfs, QStringLiteral("sr0"), true);
    const VLVolumeClassifier classifier(sysfs);

    const struct {
        const char *type;
        const char *root;
        const char *device;
        bool rescanOnly;
    } cases[] = {
        {"ext4", "/", "/dev/nvme0n1p2", false},
        {"vfat", "/mnt/stick", "/dev/sdb1", true}, // partition of a removable disk
        {"iso9660", "/mnt/cdrom", "/dev/sr0", true}, // a whole removable disk
        {"ext4", "/data", "/dev/sdz1", false}, // unknown to sysfs
        {"tmpfs", "/tmp", "tmpfs", false},
        {"overlay", "/", "overlay", false},
        {"nfs4", "/mnt/share", "server:/export", true},
        {"cifs", "/mnt/smb", "//server/share", true},
        {"fuse.sshfs", "/home/u/remote", "u@host:", true},
        {"ext4", "/media/u/Backup", "/dev/nvme0n1p2", true},
        {"ext4", "/run/media/u/Backup", "/dev/nvme0n1p2", true},
        {"ext4", "/mediacenter", "/dev/nvme0n1p2", false},
    };
    for (const auto &c : cases) {
        const VLVolumeClassifier::Volume volume{c.type, QString::fromLatin1(c.root), c.device};
        EXPECT_EQ(classifier.isRescanOnly(volume), c.rescanOnly) << c.type << " " << c.root << " " << c.device;
    }
}

TEST(VolumeClassifier, NotYetMadeFolderIsJudgedByItsNearestAncestor)
{
    QTemporaryDir root;
    const auto existing = VLVolumeClassifier::volumeForPath(root.path());
    const auto missing = VLVolumeClassifier::volumeForPath(root.filePath(QStringLiteral("not/yet/there")));
    ASSERT_TRUE(existing.has_value());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->rootPath, existing->rootPath);
    EXPECT_EQ(missing->device, existing->device);
}
