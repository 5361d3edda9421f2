#include "VLOptimizingFolder.h"

#include "VLFileSystemIdentity.h"
#include "VLTemporaryFileJournal.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString optimizingFolderError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

enum class MadeFolder { Ours, OpenToOthers, Another };

// Whether the folder open as `fd` is the one this process has just made
// (at `madeAt` or later): this user's, empty, and born then where the file
// system keeps birth times (anything else was put at its name between the
// making and the opening), and closed to others. A drive that gives every
// file to everyone (FAT or exFAT mounted with umask=0) makes it ours but
// open to others; one mounted umask=022 shows 0755, which is closed.
MadeFolder optimizingFolderIsJustMade(int fd, const struct timespec &madeAt)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return MadeFolder::Another;
    // File systems that keep times in whole seconds (or two) round them down.
    struct statx born = {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0
        && born.stx_btime.tv_sec + 2 < madeAt.tv_sec)
        return MadeFolder::Another;
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return MadeFolder::Another;
    }
    bool empty = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    }
    ::closedir(dir);
    if (!empty)
        return MadeFolder::Another;
    return (info.st_mode & 022) != 0 ? MadeFolder::OpenToOthers : MadeFolder::Ours;
}

// Removes the empty folder open as `fd` from `parent`, where `name` still
// names it.
void optimizingFolderRemoveEmpty(const QByteArray &parent, const QByteArray &name, int fd)
{
    const int folder = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat held = {};
    struct stat named = {};
    if (folder >= 0 && ::fstat(fd, &held) == 0 && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    if (folder >= 0)
        ::close(folder);
}

} // namespace

std::unique_ptr<VLOptimizingFolder> VLOptimizingFolder::make(const QString &parent, QString *reason)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Where the folder's drive is: should it be mounted elsewhere after a
    // kill, what the folder holds is found there.
    VLTemporaryFileJournal::WriteBackTarget where{};
    where.fileSystem = VLFileSystemIdentity::of(parent);
    where.medium = VLFileSystemIdentity::mediumOf(parent);
    const QString parentWithin = VLFileSystemIdentity::pathInFileSystem(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = VLJob::optimizingCopyPrefix();
        for (int i = 0; i < 6; ++i)
            name.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]));
        const QString folder = parent + QLatin1Char('/') + name;
        const QByteArray path = QFile::encodeName(folder);
        where.pathInFileSystem = parentWithin.isEmpty() ? QString() : parentWithin + QLatin1Char('/') + name;
        if (!VLTemporaryFileJournal::recordSharedOptimizingFolder(folder, where, reason)) {
            errno = EIO;
            return nullptr;
        }
        struct timespec madeAt = {};
        ::clock_gettime(CLOCK_REALTIME, &madeAt);
        if (::mkdir(path.constData(), 0700) != 0) {
            const int code = errno;
            VLTemporaryFileJournal::forgetShared(folder);
            errno = code;
            if (code != EEXIST)
                return nullptr;
            continue;
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const MadeFolder made = fd >= 0 ? optimizingFolderIsJustMade(fd, madeAt) : MadeFolder::Another;
        if (made == MadeFolder::OpenToOthers) {
            // Others could change the copy in it before it replaces the file.
            optimizingFolderRemoveEmpty(QFile::encodeName(parent), QFile::encodeName(name), fd);
            ::close(fd);
            VLTemporaryFileJournal::forgetShared(folder);
            *reason = vlFormat("its drive lets every user write the optimizer's folder %@ (it gives every file to "
                               "everyone)",
                               folder);
            errno = EPERM;
            return nullptr;
        }
        if (made == MadeFolder::Another) {
            // Whatever has the name now is not touched; the folder made
            // (renamed elsewhere) holds nothing.
            if (fd >= 0)
                ::close(fd);
            VLTemporaryFileJournal::forgetShared(folder);
            *reason = vlFormat("another folder was put at the name of the optimizer's folder %@ as it was made", folder);
            errno = EEXIST;
            return nullptr;
        }
        struct stat info = {};
        ::fstat(fd, &info);
        // Known by its inode from now on: a later clean-up never takes
        // another folder put at its name for it.
        VLTemporaryFileJournal::recordSharedFolderInode(folder, uint64_t(info.st_ino));
        return std::unique_ptr<VLOptimizingFolder>(new VLOptimizingFolder(folder, fd, uint64_t(info.st_dev), uint64_t(info.st_ino)));
    }
    errno = EEXIST;
    return nullptr;
}

VLOptimizingFolder::VLOptimizingFolder(QString path, int fd, uint64_t device, uint64_t inode)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_device(device)
    , m_inode(inode)
{
}

VLOptimizingFolder::~VLOptimizingFolder()
{
    ::close(m_fd);
}

QString VLOptimizingFolder::pathTo(const QString &name) const
{
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_fd).arg(name);
}

bool VLOptimizingFolder::remove()
{
    const int listed = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0
                && ::unlinkat(m_fd, entry->d_name, 0) != 0 && errno != ENOENT)
                VLMEDIA_LOG_WARN("Failed to remove temporary file: %@ (%@)", m_path + QLatin1Char('/') + QFile::decodeName(entry->d_name),
                                 optimizingFolderError(errno));
        }
        ::closedir(dir);
    } else if (listed >= 0) {
        ::close(listed);
    }
    // The folder goes where the system names it now (it may have been
    // renamed), and only while that name is still this folder.
    char named[PATH_MAX + 1] = {};
    const ssize_t size = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/%1").arg(m_fd)).constData(), named, PATH_MAX);
    const QByteArray now = size > 0 ? QByteArray(named, size) : QFile::encodeName(m_path);
    struct stat info = {};
    if (::lstat(now.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || uint64_t(info.st_dev) != m_device
        || uint64_t(info.st_ino) != m_inode) {
        VLMEDIA_LOG_WARN("Failed to remove temporary file: %@ is not where it was made, and another file has its name",
                         m_path);
        return false;
    }
    if (::rmdir(now.constData()) != 0) {
        VLMEDIA_LOG_WARN("Failed to remove temporary file: %@ (%@)", QFile::decodeName(now), optimizingFolderError(errno));
        return false;
    }
    VLTemporaryFileJournal::forgetShared(m_path);
    return true;
}
