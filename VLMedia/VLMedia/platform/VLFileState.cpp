/*
 * Takes snapshots of a file through the stat calls and words the difference between two of them.
 * The two lookups by path and the one by open descriptor fill the state through the same helper,
 * so their results can be compared with each other. When the system call fails, the state carries
 * only the path, with exists left false.
 */
#include "VLFileState.h"

#include <QFile>

#include <sys/stat.h>

namespace {

VLFileState fileStateOfStat(const QString &path, const struct stat &info)
{
    VLFileState state;
    state.path = path;
    state.exists = true;
    state.device = uint64_t(info.st_dev);
    state.inode = uint64_t(info.st_ino);
    state.size = int64_t(info.st_size);
    // Widened to 64 bits before multiplying; 2 s and 5 ns become 2000000005.
    state.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    state.statusChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + int64_t(info.st_ctim.tv_nsec);
    return state;
}

VLFileState fileStateLookedUp(const QString &path, bool followLink)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    // Any failure counts as missing, also a directory on the way that may not be searched.
    if ((followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
        VLFileState missing;
        missing.path = path;
        return missing;
    }
    return fileStateOfStat(path, info);
}

} // namespace

VLFileState VLFileState::of(const QString &path)
{
    return fileStateLookedUp(path, true);
}

VLFileState VLFileState::ofEntry(const QString &path)
{
    return fileStateLookedUp(path, false);
}

VLFileState VLFileState::ofDescriptor(int descriptor, const QString &path)
{
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0) {
        VLFileState missing;
        missing.path = path;
        return missing;
    }
    return fileStateOfStat(path, info);
}

QString VLFileState::changeTo(const VLFileState &now) const
{
    // The first match wins, so the order matters: a replaced file often differs in size and times
    // too, and must be reported as replaced. The path is not compared.
    if (exists && !now.exists)
        return QStringLiteral("was removed");
    if (now.device != device || now.inode != inode)
        return QStringLiteral("was replaced");
    if (now.size != size)
        return QStringLiteral("changed its size from %1 to %2 bytes").arg(size).arg(now.size);
    if (now.modifiedNs != modifiedNs)
        return QStringLiteral("was modified");
    if (now.statusChangedNs != statusChangedNs)
        return QStringLiteral("was modified (its modification time put back) or had its permissions or names changed");
    return {};
}
