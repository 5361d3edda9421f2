/*
 * Examines the hidden folder of a write-back and holds on to what it proved, so that the copy in
 * it can be read, kept or removed. open() first checks the folder and the files in it (owner,
 * kind, modes), then the sealed record, then that the copy is the one the record names; the first
 * step that fails sets the standing and the reason. The folder's descriptor is shared by the later
 * methods, which reach files through it and not by path, so a folder swapped in afterwards is not
 * read. The object owns its descriptors, and moving it hands them over.
 */
#include "VLWriteBackEvidence.h"

#include "VLFileSystemIdentity.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"
#include "VLWriteBackTrust.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record larger than this is no record of ours (it holds 4 bytes per
// 4 KiB of the film: 256 MiB for a film of a quarter of a terabyte).
constexpr qint64 kEvidenceLargestRecord = qint64(256) << 20;

bool evidenceSameFile(const struct stat &a, const struct stat &b)
{
    // An inode number is unique only within its file system, so the device has to match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file of the folder may be trusted: a regular file of this user
// that no one else may write.
QString evidenceFileProblem(const QString &name, const struct stat &info)
{
    // An empty result means no problem. The status has to come from a call that does not follow
    // links, or this case could not be seen.
    if (S_ISLNK(info.st_mode))
        return vlFormat("%@ in it is a symbolic link", name);
    if (!S_ISREG(info.st_mode))
        return vlFormat("%@ in it is not a file", name);
    if (info.st_uid != ::geteuid())
        return vlFormat("%@ in it belongs to another user", name);
    // 022 are the write bits of group and others: 0664 leaves 020 and is a problem, 0644 leaves 0
    // and is not.
    if ((info.st_mode & 022) != 0)
        return vlFormat("others may write %@ in it", name);
    return {};
}

// The names in the folder open as `fd`, with their status (not following
// links); false where it cannot be read.
bool evidenceListFolder(int fd, QHash<QString, struct stat> *entries)
{
    // closedir() closes the descriptor that fdopendir() was given, so a duplicate is handed over
    // and the caller's stays open.
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return false;
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return false;
    }
    // The copy of the descriptor shares the place an earlier listing left.
    ::rewinddir(dir);
    bool read = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info = {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file gone between readdir and fstatat is no failure. Any other error makes the
            // result false, but the listing goes on, so the caller still gets the names that could
            // be read.
            read = errno == ENOENT && read;
            continue;
        }
        entries->insert(QFile::decodeName(entry->d_name), info);
    }
    ::closedir(dir);
    return read;
}

// Whether all that is left in the folder open as `fd` are the names a FUSE
// drive gives files removed while open (".fuse_hidden…").
bool evidenceOnlyHiddenByFuse(int fd)
{
    QHash<QString, struct stat> files;
    // An empty folder is no reason to wait either: nothing hidden is left in it.
    if (!evidenceListFolder(fd, &files) || files.isEmpty())
        return false;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        if (!file.key().startsWith(QLatin1String(".fuse_hidden")))
            return false;
    }
    // The listing may have changed errno, so it is set back to what the failed rmdir in remove()
    // left.
    errno = ENOTEMPTY;
    return true;
}

QByteArray evidenceReadAll(int fd, qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 got = 0; got < size;) {
        const ssize_t read = ::pread(fd, data.data() + got, size_t(size - got), off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        // Reading 0 bytes before `size` is reached means the file has shrunk. Nothing is returned
        // then, rather than a buffer with an unfilled end.
        if (read <= 0)
            return {};
        got += read;
    }
    return data;
}

} // namespace

VLWriteBackEvidence VLWriteBackEvidence::open(const QString &folder, VLWriteBackTrust *trust, bool anyName)
{
    VLWriteBackEvidence evidence;
    evidence.m_folder = folder;
    // Moves `evidence` out, so each caller must return at once and not touch it again. The
    // folder's descriptor goes along whatever the standing, while an Untrusted result keeps no
    // open copy.
    const auto refuse = [&evidence](Standing standing, const QString &reason) {
        evidence.m_standing = standing;
        evidence.m_reason = reason;
        if (standing == Standing::Untrusted && evidence.m_copy >= 0) {
            ::close(evidence.m_copy);
            evidence.m_copy = -1;
        }
        return std::move(evidence);
    };
    const QString name = QFileInfo(folder).fileName();
    const QByteArray path = QFile::encodeName(folder);
    struct stat entry = {};
    // lstat looks at the entry itself, so a link is seen as a link below and not as the folder it
    // leads to.
    if (::lstat(path.constData(), &entry) != 0)
        return refuse(Standing::Missing, QString::fromLocal8Bit(strerror(errno)));
    // Set before the first refusal that can follow, so that ownerName() can name the owner of a
    // refused folder too.
    evidence.m_owner = entry.st_uid;
    evidence.m_device = entry.st_dev;
    const QString identity = VLFileSystemIdentity::ofDevice(folder, entry.st_dev);
    // The inode is added to the file system's identity, so two folders on one drive differ.
    // Without an identity, device 2049 and inode 77 give "dev:2049:77".
    evidence.m_identity = QStringLiteral("%1:%2").arg(identity.isEmpty() ? QStringLiteral("dev:%1").arg(qulonglong(entry.st_dev))
                                                                         : identity)
                              .arg(qulonglong(entry.st_ino));
    if (!anyName && (!name.startsWith(VLJob::optimizingCopyPrefix()) || !VLTemporaryOutput::isTemporaryOutputName(name)))
        return refuse(Standing::Untrusted, QStringLiteral("it is not a folder the optimizer makes"));
    if (S_ISLNK(entry.st_mode))
        return refuse(Standing::Untrusted, QStringLiteral("it is a symbolic link"));
    // O_NOFOLLOW makes this fail if a link was put in the folder's place since the lstat above.
    evidence.m_folderFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (evidence.m_folderFd < 0)
        return refuse(errno == ENOENT ? Standing::Missing : Standing::Untrusted,
                      errno == ENOTDIR   ? QStringLiteral("it is not a folder")
                      : errno == EACCES ? QStringLiteral("it is closed to this user")
                                        : QString::fromLocal8Bit(strerror(errno)));
    struct stat info = {};
    if (::fstat(evidence.m_folderFd, &info) != 0)
        return refuse(Standing::Untrusted, QString::fromLocal8Bit(strerror(errno)));
    evidence.m_owner = info.st_uid;
    evidence.m_device = info.st_dev;
    // The path was looked up twice, by lstat and by open. Only if both met the same inode do the
    // checks above hold for the folder that is now open.
    if (!evidenceSameFile(info, entry))
        return refuse(Standing::Untrusted, QStringLiteral("it was replaced while it was looked at"));
    if (info.st_uid != ::geteuid())
        return refuse(Standing::Untrusted, QStringLiteral("it belongs to another user"));
    // Modes widened on a folder of this user's own (a share that gives
    // every file one mode, a restore that dropped them) are told apart from
    // anything else that is wrong with it, which is looked for still.
    QString widened = (info.st_mode & 022) != 0 ? QStringLiteral("others may write it") : QString();

    QHash<QString, struct stat> files;
    if (!evidenceListFolder(evidence.m_folderFd, &files))
        return refuse(Standing::Untrusted, QStringLiteral("it cannot be read"));
    const QString link = VLTemporaryOutput::writeBackLinkName();
    const QString recordName = VLWriteBack::formerContentName();
    // Privacy is stricter than the write check: 0755 passes 022 but not 077, so such a folder is
    // accepted and merely not private.
    evidence.m_private = (info.st_mode & 077) == 0;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        // The second name is the film's, whoever owns the film: it only
        // finds the film, whose inode the record must name.
        const QString problem = file.key() == link
                                    ? (S_ISREG(file->st_mode) ? QString() : vlFormat("%@ in it is not a file", file.key()))
                                    : evidenceFileProblem(file.key(), *file);
        // For a regular file of this user the modes are the one problem left. It is remembered and
        // the loop goes on, so that a link or another user's file met later still decides the
        // reason.
        if (!problem.isEmpty() && file.key() != link && S_ISREG(file->st_mode) && file->st_uid == ::geteuid()) {
            if (widened.isEmpty())
                widened = problem;
            continue;
        }
        if (!problem.isEmpty())
            return refuse(Standing::Untrusted, problem);
        if (file.key() != link) {
            // The second name is left out here, as its modes are those of the film and say nothing
            // about the folder.
            evidence.m_private = evidence.m_private && (file->st_mode & 077) == 0;
            if (file.key() != recordName && !VLTemporaryOutput::isTemporaryOutputName(file.key()))
                evidence.m_copyNames.append(file.key());
        }
    }
    // Reached only when the whole folder showed nothing worse, which is what this flag promises.
    if (!widened.isEmpty()) {
        evidence.m_onlyModesWidened = true;
        return refuse(Standing::Untrusted, widened);
    }
    // QHash lists its keys in no fixed order; sorting gives the same list each time.
    evidence.m_copyNames.sort();

    // From here on the folder itself has passed, so what fails is Unsealed and not Untrusted.
    if (!files.contains(recordName))
        return refuse(Standing::Unsealed, QStringLiteral("its record is missing"));
    const int recordFd = ::openat(evidence.m_folderFd, QFile::encodeName(recordName).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat recordInfo = {};
    // The file opened must be the one whose owner and modes were checked in the listing, and have
    // no second hard link through which it could be changed from outside. The size is limited
    // before evidenceReadAll() allocates that much.
    if (recordFd < 0 || ::fstat(recordFd, &recordInfo) != 0 || !evidenceSameFile(recordInfo, files.value(recordName))
        || recordInfo.st_nlink != 1 || recordInfo.st_size > kEvidenceLargestRecord) {
        if (recordFd >= 0)
            ::close(recordFd);
        return refuse(Standing::Unsealed, QStringLiteral("its record cannot be read as the file looked at"));
    }
    const QByteArray data = evidenceReadAll(recordFd, recordInfo.st_size);
    ::close(recordFd);
    QString why;
    std::optional<VLWriteBackRecord> record = VLWriteBackRecord::opened(data, trust, &why);
    if (!record) {
        // A key there but unusable now: that, not the seal, is the reason.
        QString keyWhy;
        evidence.m_keyUnusable = trust && trust->keyStanding(&keyWhy) == VLWriteBackTrust::KeyStanding::Unusable;
        return refuse(Standing::Unsealed, evidence.m_keyUnusable ? keyWhy : why);
    }

    // About the copy that lies here: under the film's name, in a folder
    // that was beside the film (renamed or moved since, it may be anywhere:
    // the film's inode and the copy's bytes bind it).
    const QFileInfo recordedCopy(record->copy.path);
    const QFileInfo recordedFilm(record->film.path);
    const QString copyName = recordedCopy.fileName();
    // The recorded paths are compared with each other, not with where the folder lies now:
    // /m/.h/a.mkv fits the film /m/a.mkv even if the folder has moved since. The copy may not be
    // the record or the second name.
    if (copyName != recordedFilm.fileName() || QFileInfo(recordedCopy.absolutePath()).absolutePath() != recordedFilm.absolutePath()
        || !files.contains(copyName) || copyName == recordName || copyName == link)
        return refuse(Standing::Unsealed, QStringLiteral("its record is not about the copy that lies in it"));
    evidence.m_copy = ::openat(evidence.m_folderFd, QFile::encodeName(copyName).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat copyInfo = {};
    // Only the size is compared with the record. Proven therefore says nothing yet about the
    // copy's bytes, which copyIsAsSealed() hashes.
    if (evidence.m_copy < 0 || ::fstat(evidence.m_copy, &copyInfo) != 0 || !evidenceSameFile(copyInfo, files.value(copyName))
        || copyInfo.st_nlink != 1 || copyInfo.st_size != record->copy.size) {
        if (evidence.m_copy >= 0)
            ::close(evidence.m_copy);
        // Without this the destructor would close the same number again, which may by then belong
        // to another file.
        evidence.m_copy = -1;
        return refuse(Standing::Unsealed, QStringLiteral("its copy is not the one its record names"));
    }
    evidence.m_record = std::move(*record);
    evidence.m_standing = Standing::Proven;
    return evidence;
}

// Goes through the assignment, which closes descriptors of 0 or more, so both must start out
// negative.
VLWriteBackEvidence::VLWriteBackEvidence(VLWriteBackEvidence &&other) noexcept
{
    *this = std::move(other);
}

VLWriteBackEvidence &VLWriteBackEvidence::operator=(VLWriteBackEvidence &&other) noexcept
{
    if (this == &other)
        return *this;
    // The descriptors held so far are closed first, as they would be lost once overwritten below.
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_copy >= 0)
        ::close(m_copy);
    m_standing = other.m_standing;
    m_reason = std::move(other.m_reason);
    m_keyUnusable = other.m_keyUnusable;
    m_private = other.m_private;
    m_onlyModesWidened = other.m_onlyModesWidened;
    m_copyNames = std::move(other.m_copyNames);
    m_folder = std::move(other.m_folder);
    m_identity = std::move(other.m_identity);
    m_owner = other.m_owner;
    m_device = other.m_device;
    // The other object is left with -1, so its destructor closes nothing and each descriptor has
    // one owner.
    m_folderFd = std::exchange(other.m_folderFd, -1);
    m_copy = std::exchange(other.m_copy, -1);
    m_record = std::move(other.m_record);
    return *this;
}

VLWriteBackEvidence::~VLWriteBackEvidence()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_copy >= 0)
        ::close(m_copy);
}

QString VLWriteBackEvidence::ownerName() const
{
    if (m_owner == uid_t(-1))
        return QStringLiteral("an unknown user");
    struct passwd entry = {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(4096);
    // A return of 0 with `found` still null means there is no such user. That, or an entry too
    // large for the buffer, falls back to the bare number.
    if (::getpwuid_r(m_owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return vlFormat("%@ (user %@)", QString::fromLocal8Bit(found->pw_name), qint64(m_owner));
    return vlFormat("user %@", qint64(m_owner));
}

bool VLWriteBackEvidence::copyIsAsSealed() const
{
    if (m_standing != Standing::Proven || m_copy < 0)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Read in pieces of 1 MiB, so a long film is not held in memory. pread leaves the descriptor's
    // position alone, so each call starts from the first byte.
    std::vector<char> buffer(size_t(1) << 20);
    int64_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(m_copy, buffer.data(), buffer.size(), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), got));
        at += got;
    }
    // The copy may have changed since open() compared its size, so the bytes actually read are
    // counted and checked along with the digest.
    return at == m_record.copy.size && hash.result() == m_record.copy.digest;
}

int VLWriteBackEvidence::openFile(const QString &name) const
{
    // A slash could lead out of the folder. The name ".." has none, but it is a folder and fails
    // the check for a regular file below.
    if (!trusted() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return -1;
    const int fd = ::openat(m_folderFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info = {};
    // The status is taken anew from the open descriptor, since the file may have changed after
    // open() listed the folder. The caller has to close what is returned.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && evidenceFileProblem(name, info).isEmpty() && info.st_nlink == 1)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

int VLWriteBackEvidence::openSecondName() const
{
    if (!trusted())
        return -1;
    // This opens the film itself, for writing too. Its inode is not compared with the record here,
    // so the descriptor alone does not prove which film it is. The caller closes it.
    return ::openat(m_folderFd, QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(),
                    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void VLWriteBackEvidence::dropSideFiles() const
{
    // The copy stays, but with its record gone a later open() of this folder can reach Unsealed at
    // best. Unlinking the second name takes away one name of the film, not its content.
    if (!trusted())
        return;
    ::unlinkat(m_folderFd, QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(), 0);
    ::unlinkat(m_folderFd, QFile::encodeName(VLWriteBack::formerContentName()).constData(), 0);
    ::fsync(m_folderFd);
}

int VLWriteBackEvidence::keepCopyBeside(const QString &name, const QString &target, QString *kept) const
{
    // The result is an error number, unlike in remove(), which returns false and leaves the reason
    // in errno.
    if (!trusted())
        return EPERM;
    return VLTemporaryOutput::keepCopyBeside(m_folderFd, name, m_folder + QLatin1Char('/') + name, target, kept);
}

bool VLWriteBackEvidence::remove(const QString &also, bool everyFile, QStringList *removed) const
{
    if (!trusted()) {
        errno = EPERM;
        return false;
    }
    // A FUSE drive hides a file removed while it is open under another name
    // until it is let go of: the copy is not read from here on.
    if (m_copy >= 0) {
        ::close(m_copy);
        // From here on copyIsAsSealed() returns false, so the copy's digest has to be checked
        // before remove() is called.
        m_copy = -1;
    }
    QHash<QString, struct stat> files;
    // The result is not needed: whatever could not be listed stays, and rmdir then fails.
    evidenceListFolder(m_folderFd, &files);
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString &name = file.key();
        // Without `everyFile` the copy under the film's name is kept unless `also` names it, and
        // the folder then stays as well.
        const bool ours = everyFile || name == VLWriteBack::formerContentName()
                          || name == VLTemporaryOutput::writeBackLinkName()
                          || VLTemporaryOutput::isTemporaryOutputName(name) || (!also.isEmpty() && name == also);
        // Links and subfolders are left alone even with `everyFile`. Only what was really unlinked
        // is added to `removed`.
        if (S_ISREG(file->st_mode) && ours && ::unlinkat(m_folderFd, QFile::encodeName(name).constData(), 0) == 0
            && removed)
            removed->append(m_folder + QLatin1Char('/') + name);
    }
    // rmdir takes only an empty folder, so a file kept above cannot be lost here.
    if (::rmdir(QFile::encodeName(m_folder).constData()) == 0)
        return true;
    // What the drive hid goes once it is let go of, in its own time.
    for (int look = 0; look < 100 && errno == ENOTEMPTY && evidenceOnlyHiddenByFuse(m_folderFd); ++look) {
        ::usleep(50 * 1000);
        // Tried after each wait of 50 ms, at most 100 times, so about 5 seconds in all. The loop
        // ends sooner if rmdir fails for another reason or a file with another name is left.
        if (::rmdir(QFile::encodeName(m_folder).constData()) == 0)
            return true;
    }
    return false;
}
