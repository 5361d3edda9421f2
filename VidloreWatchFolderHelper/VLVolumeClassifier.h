#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Tells folders on network file systems and on removable or external disks
// from those on local, fixed ones: inotify does not see changes made by other
// machines, and a watch on a removable disk would keep it from being
// unmounted, so such folders are watched by their rescans only.
// The kernel's view (the mount table through QStorageInfo and sysfs) is read
// through this class, so that a test can give a mount of its own and a sysfs
// tree of its own.
class VLVolumeClassifier {
public:
    struct Volume {
        QByteArray fileSystemType;
        QString rootPath;
        QByteArray device;
    };

    explicit VLVolumeClassifier(const QString &sysfsRoot = QStringLiteral("/sys"));

    // The mounted volume of the path's nearest existing ancestor; none when
    // its properties cannot be read.
    static std::optional<Volume> volumeForPath(const QString &path);

    bool isRescanOnly(const Volume &volume) const;
    // A volume that cannot be read counts as rescan only.
    bool isRescanOnly(const QString &path) const;

private:
    // The whole disk ("sdb") of a device ("/dev/sdb1"), "" when not a disk.
    QString diskOfDevice(const QByteArray &device) const;

    QString m_sysfsRoot;
};
