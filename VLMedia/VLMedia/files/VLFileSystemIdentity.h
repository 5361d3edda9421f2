#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// What tells one file system from another mounted later at the same place
// (two USB sticks taking turns at one mount point): the file system's UUID
// where the system lists one for its device, else its file system id with
// the birth time of its root folder, else, for a file system that has
// neither (FUSE mounts without a device: sshfs, rclone, bindfs), its type
// and the source it was mounted from. Stable across unmounting and mounting
// the same file system again. It looks only at the file system's status and
// the mount table, never at files in it, but it waits as long as the file
// system takes to answer (a network mount that hangs): any thread but the
// main thread.
class VLFileSystemIdentity {
public:
    // The identity of the file system holding `path` (which must exist);
    // "" when it cannot be told: no UUID, id or birth time, and a source
    // that names no particular medium (none, or a device node that the next
    // drive plugged in takes over).
    static QString of(const QString &path);
    // The same for `path`, whose status just gave `device`: read once per
    // device and kept until a file system is mounted or unmounted, so that
    // it costs file after file of one drive next to nothing. Where it is
    // read, "" when the path no longer stands on that device.
    static QString ofDevice(const QString &path, dev_t device);
    // Whether two identities prove one file system, so that a file missing
    // from it is gone: equal, and not made of a mount's source alone (two
    // remotes mounted from the same "localhost:/videos" through two
    // tunnels have the same source).
    static bool provesSameFileSystem(const QString &saved, const QString &now);

    // What tells the medium holding `path` from a block-for-block copy of
    // it, which has the same identity: the disk's own id (its model and
    // serial number, as /dev/disk/by-id lists it), or for a loop device the
    // image file behind it; for a network or FUSE share without a device,
    // "share:" and its mount's type and source (where to look for it, never
    // proof of it). "" where none is known. Same threads as of().
    static QString mediumOf(const QString &path);

    // The mount holding `path` (canonical) on the device `device`, as the
    // table (the text of /proc/self/mountinfo) lists it: its mount point,
    // the folder of its file system mounted there, type and source.
    struct Mount {
        QString point;
        QString root;
        QString type;
        QString source;
    };
    static Mount mountIn(const QByteArray &table, const QString &path, dev_t device);
    // The same on whichever device: the deepest mount point holding `path`,
    // told by the table alone (nothing on the drive is asked).
    static Mount mountHolding(const QByteArray &table, const QString &path);

    // `path` as its file system holds it, wherever that is mounted: the
    // folder mounted joined to what follows the mount point; "" where it
    // cannot be told.
    static QString pathInFileSystem(const QString &path);
    // Where the file system `identity` (one that proves a file system:
    // provesSameFileSystem; or, where it has none, on the disk `medium`
    // names: isDiskMedium) shows `pathInFileSystem` in the mounts now,
    // wherever its drive was mounted (a desktop mounts a stick again under
    // another name while the old one is still taken). Only the mounts of
    // block devices are asked: a network mount that does not answer is
    // never waited on. A share known by its source (isShareSource, or a
    // `medium` of mediumOf naming one: NFS, SMB) is found by the mount table
    // alone, among the mounts of that type and source: such a place proves
    // nothing, what is there does. Same threads as of().
    static QStringList placesOf(const QString &identity, const QString &pathInFileSystem, const QString &medium = {});
    // The same, in `table` (the text of /proc/self/mountinfo).
    static QStringList placesIn(const QByteArray &table, const QString &identity, const QString &pathInFileSystem,
                                const QString &medium);
    // Where `pathInFileSystem` is on each FUSE mount without a device now
    // (sshfs, rclone, bindfs, whatever it was mounted from), told by the
    // table alone: a share mounted from a source that names no place, or
    // back under another name, is found only by what such a place holds.
    // Any thread.
    static QStringList sharePlacesOf(const QString &pathInFileSystem);
    // The same, in `table` (the text of /proc/self/mountinfo).
    static QStringList sharePlacesIn(const QByteArray &table, const QString &pathInFileSystem);
    // Whether `medium` (mediumOf) names a disk: its id, or the image behind
    // a loop device.
    static bool isDiskMedium(const QString &medium);
    // Whether a film recorded on the medium `recorded` is on another one now
    // (a clone of its drive): a share's source is only where to look, as
    // one share can be mounted by several names of its server.
    static bool isOtherMedium(const QString &recorded, const QString &now);
    // Whether `identity` is made of a mount's type and source (a FUSE
    // share: sshfs, rclone, bindfs).
    static bool isShareSource(const QString &identity);
    // Whether the file system holding `path` keeps its files' numbers
    // (inodes) from one mount to the next, and gives a file one number for
    // all its names: not a FUSE file system (sshfs, rclone, bindfs, and
    // the FUSE drivers of drives, as exFAT's), which numbers files as they
    // are looked up. Told by the mount table alone: any thread.
    static bool keepsFileNumbers(const QString &path);

private:
    // `number`: the device ("major:minor"), or "" for any.
    static Mount mountIn(const QByteArray &table, const QString &path, const QByteArray &number);
    static QString ofStatus(const QString &path, const struct stat &info);
    // mediumOf for a disk or loop device `device`; "" for any other.
    static QString mediumOfDevice(dev_t device);
    // "<type>:<source>" of the mount holding `path` on `device`, where its
    // source names a medium (a remote place, a folder); "" otherwise.
    static QString shareOf(const QString &path, dev_t device);
};
