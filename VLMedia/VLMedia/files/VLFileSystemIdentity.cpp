#include "VLFileSystemIdentity.h"

#include "VLMountChanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStorageInfo>

#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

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

// The mount table writes a blank, a tab, a line break and a backslash in a
// path as an octal escape ("\040").
QString unescapedMountField(const QByteArray &field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && field.at(i + 1) >= '0' && field.at(i + 1) <= '3') {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(char(code));
                i += 3;
                continue;
            }
        }
        text.append(field.at(i));
    }
    return QFile::decodeName(text);
}

// The device of a mount table's "major:minor" field.
dev_t deviceOfField(const QByteArray &field)
{
    const qsizetype colon = field.indexOf(':');
    return colon > 0 ? makedev(field.left(colon).toUInt(), field.mid(colon + 1).toUInt()) : dev_t(0);
}

bool mountPointHolds(const QString &point, const QString &path)
{
    return point == QLatin1String("/") || path == point || path.startsWith(point + QLatin1Char('/'));
}

// Whether a mount's source tells one medium from another: a remote place
// ("host:/path", "remote:") or a folder; not a device node, which the next
// drive plugged in takes over, and not a placeholder ("none", "fuse").
bool sourceNamesAMedium(const QString &source)
{
    if (source.startsWith(QLatin1String("/dev/")))
        return false;
    return source.startsWith(QLatin1Char('/')) || source.contains(QLatin1Char(':'));
}

// Where `pathInFileSystem` is reached through the mount of the mount table's
// line `fields` (its root within the file system, its mount point), if that
// mount holds it.
std::optional<QString> placeInMount(const QList<QByteArray> &fields, const QString &pathInFileSystem)
{
    const QString root = unescapedMountField(fields.at(3));
    const QString point = unescapedMountField(fields.at(4));
    if (pathInFileSystem != root && !pathInFileSystem.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
        return std::nullopt;
    return QDir::cleanPath(point + QLatin1Char('/') + pathInFileSystem.mid(root.size()));
}

} // namespace

VLFileSystemIdentity::Mount VLFileSystemIdentity::mountIn(const QByteArray &table, const QString &path, dev_t device)
{
    return mountIn(table, path, QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device)));
}

VLFileSystemIdentity::Mount VLFileSystemIdentity::mountHolding(const QByteArray &table, const QString &path)
{
    return mountIn(table, path, QByteArray());
}

bool VLFileSystemIdentity::keepsFileNumbers(const QString &path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString type = mountHolding(table.readAll(), QFileInfo(path).absoluteFilePath()).type;
    // "fuseblk" too: the FUSE driver of exFAT numbers files as it meets them.
    return type != QLatin1String("fuse") && type != QLatin1String("fuseblk") && !type.startsWith(QLatin1String("fuse."));
}

VLFileSystemIdentity::Mount VLFileSystemIdentity::mountIn(const QByteArray &table, const QString &path, const QByteArray &number)
{
    Mount found;
    for (const QByteArray &line : table.split('\n')) {
        // id parent major:minor root point options [optional fields] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size() || (!number.isEmpty() && fields.at(2) != number))
            continue;
        const QString point = unescapedMountField(fields.at(4));
        // The deepest mount point holding the path; of equal ones the
        // last, which is mounted over the others.
        if (!mountPointHolds(point, path) || point.size() < found.point.size())
            continue;
        found = {point, unescapedMountField(fields.at(3)), unescapedMountField(fields.at(separator + 1)),
                 unescapedMountField(fields.at(separator + 2))};
    }
    return found;
}

QString VLFileSystemIdentity::pathInFileSystem(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat info {};
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &info) != 0
        || !table.open(QIODevice::ReadOnly))
        return {};
    const Mount mount = mountIn(table.readAll(), canonical, info.st_dev);
    if (mount.point.isEmpty() || mount.root.isEmpty())
        return {};
    const QString below = mount.point == QLatin1String("/") ? canonical : canonical.mid(mount.point.size());
    return QDir::cleanPath(mount.root + QLatin1Char('/') + below);
}

bool VLFileSystemIdentity::isShareSource(const QString &identity)
{
    return identity.startsWith(QLatin1String("mount:")) && identity.indexOf(QLatin1Char(':'), 6) > 6;
}

QStringList VLFileSystemIdentity::placesOf(const QString &identity, const QString &pathInFileSystem, const QString &medium)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return placesIn(table.readAll(), identity, pathInFileSystem, medium);
}

QStringList VLFileSystemIdentity::placesIn(const QByteArray &table, const QString &identity,
                                           const QString &pathInFileSystem, const QString &medium)
{
    QStringList places;
    const bool share = isShareSource(identity);
    const bool shareMedium = medium.startsWith(QLatin1String("share:"));
    // A drive whose file system has no identity of its own (exFAT through
    // its FUSE driver) is known by its medium alone: its disk's id, or the
    // image behind its loop device.
    const bool byMedium = !share && !provesSameFileSystem(identity, identity) && isDiskMedium(medium);
    if ((!share && !byMedium && !provesSameFileSystem(identity, identity)) || pathInFileSystem.isEmpty())
        return places;
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5)
            continue;
        // A share by its type and source as the table says them: nothing
        // asks the share itself, which may not answer.
        const bool described = separator >= 6 && separator + 2 < fields.size();
        const QString typeAndSource = described ? unescapedMountField(fields.at(separator + 1)) + QLatin1Char(':')
                                                      + unescapedMountField(fields.at(separator + 2))
                                                : QString();
        const bool bySource = described
                              && (share ? QStringLiteral("mount:") + typeAndSource == identity
                                        : shareMedium && QStringLiteral("share:") + typeAndSource == medium);
        if ((share && !bySource) || (!bySource && fields.at(2).startsWith("0:")))
            continue;
        const std::optional<QString> found = placeInMount(fields, pathInFileSystem);
        if (!found)
            continue;
        const QString place = *found;
        if (places.contains(place))
            continue;
        if (bySource || (byMedium ? mediumOfDevice(deviceOfField(fields.at(2))) == medium : of(unescapedMountField(fields.at(4))) == identity))
            places.append(place);
    }
    return places;
}

QStringList VLFileSystemIdentity::sharePlacesIn(const QByteArray &table, const QString &pathInFileSystem)
{
    QStringList places;
    if (!pathInFileSystem.startsWith(QLatin1Char('/')))
        return places;
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size() || !fields.at(2).startsWith("0:"))
            continue;
        const QString type = unescapedMountField(fields.at(separator + 1));
        if (type != QLatin1String("fuse") && !type.startsWith(QLatin1String("fuse.")))
            continue;
        const std::optional<QString> found = placeInMount(fields, pathInFileSystem);
        if (!found)
            continue;
        const QString place = *found;
        if (!places.contains(place))
            places.append(place);
    }
    return places;
}

QStringList VLFileSystemIdentity::sharePlacesOf(const QString &pathInFileSystem)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return sharePlacesIn(table.readAll(), pathInFileSystem);
}

bool VLFileSystemIdentity::isDiskMedium(const QString &medium)
{
    return medium.startsWith(QLatin1String("id:")) || medium.startsWith(QLatin1String("loop:"));
}

bool VLFileSystemIdentity::isOtherMedium(const QString &recorded, const QString &now)
{
    const auto share = [](const QString &medium) { return medium.startsWith(QLatin1String("share:")); };
    return !recorded.isEmpty() && !now.isEmpty() && recorded != now && !share(recorded) && !share(now);
}

QString VLFileSystemIdentity::mediumOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (const QString disk = mediumOfDevice(info.st_dev); !disk.isEmpty())
        return disk;
    // A network or FUSE share has no device: where it is mounted from is
    // where to look for it once it is mounted elsewhere.
    if (major(info.st_dev) != 0)
        return {};
    const QString share = shareOf(path, info.st_dev);
    return share.isEmpty() ? QString() : QStringLiteral("share:") + share;
}

QString VLFileSystemIdentity::mediumOfDevice(dev_t number)
{
    struct stat info {};
    info.st_dev = number;
    const QString block = QStringLiteral("/sys/dev/block/%1:%2").arg(major(info.st_dev)).arg(minor(info.st_dev));
    // A partition's loop device or disk is its parent.
    for (const QString &device : {block, block + QStringLiteral("/..")}) {
        QFile backing(device + QStringLiteral("/loop/backing_file"));
        if (backing.open(QIODevice::ReadOnly))
            return QStringLiteral("loop:") + QString::fromUtf8(backing.readAll().trimmed());
    }
    const QDir folder(QStringLiteral("/dev/disk/by-id"));
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        struct stat node {};
        if (::stat(QFile::encodeName(folder.filePath(name)).constData(), &node) == 0 && S_ISBLK(node.st_mode)
            && node.st_rdev == info.st_dev)
            return QStringLiteral("id:") + name;
    }
    return {};
}

bool VLFileSystemIdentity::provesSameFileSystem(const QString &saved, const QString &now)
{
    return !saved.isEmpty() && saved == now && !saved.startsWith(QLatin1String("mount:"));
}

QString VLFileSystemIdentity::of(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return ofStatus(path, info);
}

QString VLFileSystemIdentity::ofDevice(const QString &path, dev_t device)
{
    // Per device number, as long as no mount changes: the next file system
    // mounted may take a number that was given out before.
    static std::mutex mutex;
    static uint64_t generation = 0;
    static QHash<dev_t, QString> known;
    const uint64_t before = VLMountChanges::generation();
    {
        std::lock_guard lock(mutex);
        if (generation != before) {
            known.clear();
            generation = before;
        }
        if (const auto found = known.constFind(device); found != known.cend())
            return *found;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QString identity = ofStatus(path, info);
    // Kept only when nothing was mounted meanwhile and the path still
    // stood on that device.
    std::lock_guard lock(mutex);
    if (info.st_dev == device && VLMountChanges::generation() == before && generation == before)
        known.insert(device, identity);
    return info.st_dev == device ? identity : QString();
}

QString VLFileSystemIdentity::ofStatus(const QString &path, const struct stat &info)
{
    const QByteArray encoded = QFile::encodeName(path);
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
        && (rootInfo.stx_mask & STATX_BTIME) != 0 && rootInfo.stx_btime.tv_sec != 0)
        born = QStringLiteral(":%1.%2").arg(rootInfo.stx_btime.tv_sec).arg(rootInfo.stx_btime.tv_nsec);
    if (fsid[0] != 0 || fsid[1] != 0 || !born.isEmpty()) {
        return QStringLiteral("fs:%1:%2:%3%4")
            .arg(qulonglong(system.f_type), 0, 16)
            .arg(uint(fsid[0]), 8, 16, QLatin1Char('0'))
            .arg(uint(fsid[1]), 8, 16, QLatin1Char('0'))
            .arg(born);
    }

    // FUSE file systems without a device have neither; where they were
    // mounted from tells them apart.
    const QString share = shareOf(path, info.st_dev);
    return share.isEmpty() ? QString() : QStringLiteral("mount:") + share;
}

QString VLFileSystemIdentity::shareOf(const QString &path, dev_t device)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const Mount mount = mountIn(mounts.readAll(), canonical.isEmpty() ? path : canonical, device);
    if (mount.type.isEmpty() || !sourceNamesAMedium(mount.source))
        return {};
    return mount.type + QLatin1Char(':') + mount.source;
}
