/*
 * Builds a new version of a file under a temporary name in the target's folder and then renames it
 * into place, so that the target's name leads to the old content or the new, not to a half-written
 * mix. The order is open(), writing through m_out, then commit() to replace the target or
 * commitWithoutReplacing() to refuse a taken name. Destroying the object without a successful
 * commit deletes the temporary. Process-wide observers, guarded by mutexes, hear of a temporary
 * before it is created and after it is gone, and of a rename before it happens.
 */
#include "TemporaryReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace vl::mp4 {

namespace {

// Tags and other user attributes of `from` onto `to`; what cannot be copied is left.
void copyUserAttributes(const QByteArray &from, const QByteArray &to)
{
    // With no buffer the call just returns the size needed; zero or an error means there is
    // nothing to copy.
    const ssize_t listSize = ::listxattr(from.constData(), nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(listSize));
    const ssize_t got = ::listxattr(from.constData(), names.data(), names.size());
    if (got <= 0)
        return;
    // The list is a run of names, each ended by a zero byte. The index moves past a name before
    // any `continue`, or a skipped one would loop forever.
    for (size_t i = 0; i < size_t(got);) {
        const char *name = names.data() + i;
        i += strlen(name) + 1;
        if (strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t valueSize = ::getxattr(from.constData(), name, nullptr, 0);
        if (valueSize < 0)
            continue;
        std::vector<char> value(static_cast<size_t>(valueSize));
        // A value whose size changed since it was measured is left out, so no truncated or padded
        // one is written.
        if (::getxattr(from.constData(), name, value.data(), value.size()) == valueSize)
            ::setxattr(to.constData(), name, value.data(), value.size(), 0);
    }
}

// Guards the pointer, not the calls made through it. Callers copy the shared_ptr under the lock
// and call after releasing it, so an observer may itself set a new one, and the old one lives
// until running calls end.
std::mutex temporaryObserverMutex;
std::shared_ptr<const TemporaryFileObserver> temporaryObserver;

std::shared_ptr<const TemporaryFileObserver> currentTemporaryObserver()
{
    std::lock_guard lock(temporaryObserverMutex);
    return temporaryObserver;
}

std::mutex namingObserverMutex;
std::shared_ptr<const NamingObserver> namingObserver;

void tellNaming(const QString &file, const QString &place)
{
    std::shared_ptr<const NamingObserver> observer;
    {
        std::lock_guard lock(namingObserverMutex);
        observer = namingObserver;
    }
    if (observer && *observer)
        (*observer)(file, place);
}

// Creation goes ahead without an observer or without its `creating` callback; a callback returning
// false stops it, with its reason in `error`.
bool tellTemporaryCreating(const QString &path, QString *error)
{
    const auto observer = currentTemporaryObserver();
    return !observer || !observer->creating || observer->creating(path, error);
}

void tellTemporaryGone(const QString &path)
{
    if (const auto observer = currentTemporaryObserver(); observer && observer->gone)
        observer->gone(path);
}

void tellNameClaimed(const QString &path)
{
    // Unrecorded, a claim left by a kill stays as an empty file; the rename
    // goes on all the same.
    if (const auto observer = currentTemporaryObserver(); observer && observer->claiming)
        observer->claiming(path);
}

// The path of `name` in the folder `folder` (a descriptor or AT_FDCWD), for
// the record of temporaries.
QString pathInFolder(int folder, const QByteArray &name)
{
    // An absolute name makes the folder descriptor irrelevant, just as it does for the *at system
    // calls.
    if (folder == AT_FDCWD || name.startsWith('/'))
        return QFileInfo(QFile::decodeName(name)).absoluteFilePath();
    // The proc link of an open descriptor leads to the folder's path, which the descriptor alone
    // does not give.
    const QString folderPath = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(folder)).symLinkTarget();
    return QDir(folderPath).filePath(QFile::decodeName(name));
}

// Renames `from` over `to` after taking the name `to` with an empty file of
// its own: a file saved at the name before is never replaced (EEXIST), nor
// one saved over the claim meanwhile (it is no longer the empty file made
// here).
int renameOverClaim(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
{
    const QString claimPath = pathInFolder(toFolder, to);
    // Told before the claim is made, so a kill right after creation still leaves a record of the
    // empty file. Each way out below reports it gone again.
    tellNameClaimed(claimPath);
    const int claim = ::openat(toFolder, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) {
        // Saved at once, since the observer's callback may change errno.
        const int code = errno;
        tellTemporaryGone(claimPath);
        return code;
    }
    // Device, inode and modification time of the claim are noted here, to be compared with what
    // the name leads to after the close. Another inode means the file was swapped; a size or time
    // that differs means it was written to.
    struct stat made = {};
    const bool statted = ::fstat(claim, &made) == 0;
    ::close(claim);
    struct stat now = {};
    const bool untouched = statted && ::fstatat(toFolder, to.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
                           && S_ISREG(now.st_mode) && now.st_dev == made.st_dev && now.st_ino == made.st_ino
                           && now.st_size == 0 && now.st_mtim.tv_sec == made.st_mtim.tv_sec
                           && now.st_mtim.tv_nsec == made.st_mtim.tv_nsec;
    if (!untouched) {
        // Saved over by someone else: theirs now.
        tellTemporaryGone(claimPath);
        return EEXIST;
    }
    // A plain rename replaces its target, which by now is the empty claim. If it fails, the claim
    // is removed so that the name is free again.
    if (::renameat(fromFolder, from.constData(), toFolder, to.constData()) != 0) {
        const int code = errno;
        ::unlinkat(toFolder, to.constData(), 0);
        tellTemporaryGone(claimPath);
        return code;
    }
    tellTemporaryGone(claimPath);
    return 0;
}

// The file a link points to, followed to its end; `path` itself otherwise.
QString replacementResolvedTarget(const QString &path)
{
    // Renaming onto a link would replace the link and leave the file behind it unchanged. A
    // dangling link has no canonical path, so its own path is used.
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

// Returns 0 or an errno value, EEXIST for a taken name. Three methods are tried from strongest to
// weakest, and the next one is used only when the file system or kernel lacks the one before; a
// real failure ends the attempt.
int renameWithoutReplacing(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on a taken name too.
    if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) == 0) {
        if (::unlinkat(fromFolder, from.constData(), 0) == 0)
            return 0;
        // The file would keep its old name as a second one for good: the
        // move is undone and fails.
        const int code = errno;
        ::unlinkat(toFolder, to.constData(), 0);
        return code;
    }
    // errno still comes from linkat here. These three codes lead on to the claim; anything else,
    // such as EXDEV for another file system, is returned.
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return errno;
    // Nor hard links (FAT, exFAT, FUSE mounts).
    return renameOverClaim(fromFolder, from, toFolder, to);
}

// An empty function turns the notices off, as tellNaming checks for one before calling.
void setNamingObserver(NamingObserver observer)
{
    auto shared = std::make_shared<const NamingObserver>(std::move(observer));
    std::lock_guard lock(namingObserverMutex);
    namingObserver = std::move(shared);
}

void setTemporaryFileObserver(TemporaryFileObserver observer)
{
    auto shared = std::make_shared<const TemporaryFileObserver>(std::move(observer));
    std::lock_guard lock(temporaryObserverMutex);
    temporaryObserver = std::move(shared);
}

TemporaryReplacement::TemporaryReplacement(QString target) : m_target(replacementResolvedTarget(target)) {}

// m_path is set once open() has created the file, so a refused or failed creation deletes nothing
// here. A failed commit does end here with the temporary removed.
TemporaryReplacement::~TemporaryReplacement()
{
    m_out.close();
    if (!m_committed && !m_path.isEmpty()) {
        QFile::remove(m_path);
        tellTemporaryGone(m_path);
    }
}

// Staying in the target's folder keeps the later rename within one file system. For clip.mp4 the
// name is the fixed prefix, eight random characters, a dash and clip.mp4.
QString TemporaryReplacement::temporaryPathBeside(const QString &target)
{
    const QFileInfo info(target);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString prefix = QString::fromLatin1(temporaryFilePrefix);
    // sizeof counts the closing zero byte, so one is taken off; bounded() excludes its limit,
    // giving indexes 0 to 35.
    for (int i = 0; i < 8; ++i)
        prefix.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]));
    prefix.append(QLatin1Char('-'));
    // The extension stays: it chooses the brands of a new file.
    QString name = info.fileName();
    // The suffix length includes the dot: 4 for clip.mp4.
    const qsizetype suffix = info.suffix().isEmpty() ? 0 : info.suffix().size() + 1;
    // The limit of 255 is in encoded bytes, not characters, so the name is measured again after
    // each cut. Characters go from just before the extension: clip.mp4 loses the character at 8 -
    // 4 - 1 = 3 and becomes cli.mp4.
    while (QFile::encodeName(prefix + name).size() > 255 && name.size() > suffix)
        name.remove(name.size() - suffix - 1, 1);
    return info.absoluteDir().filePath(prefix + name);
}

// Tries up to 16 random names. A name already taken leads to another try; any other error ends the
// search, as does a refusal by the observer.
Result TemporaryReplacement::open()
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = temporaryPathBeside(m_target);
        if (QString refusal; !tellTemporaryCreating(candidate, &refusal))
            return Result(Result::OpenFailed, refusal);
        // O_EXCL makes the creation fail on an existing file instead of opening it, so somebody
        // else's file is not overwritten.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            tellTemporaryGone(candidate);
            if (error == EEXIST)
                continue;
            return Result(error == ENOSPC ? Result::DiskFull : Result::OpenFailed,
                          QStringLiteral("cannot create a temporary file beside %1: %2").arg(m_target, QString::fromLocal8Bit(strerror(error))))
                .setSystemError(error);
        }
        ::close(fd);
        // Set before m_out opens the file, so that the destructor cleans up even if that fails.
        m_path = candidate;
        if (!m_out.open(m_path, FileHandle::Mode::Create))
            return Result(Result::OpenFailed, QStringLiteral("cannot open %1").arg(m_path)).setSystemError(m_out.error());
        return {};
    }
    return Result(Result::OpenFailed, QStringLiteral("cannot find a free temporary name beside %1").arg(m_target));
}

Result TemporaryReplacement::writeFailure() const
{
    return Result(m_out.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed,
                  QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(m_out.error()))))
        .setSystemError(m_out.error());
}

// The steps both commits share before the rename. Flush and sync come first, so that a write error
// surfaces while the target is still untouched.
Result TemporaryReplacement::prepareCommit(bool keepAttributes)
{
    if (!m_out.flush() || !m_out.sync())
        return writeFailure();
    m_out.close();
    // A separately named model takes precedence over the target. If the model does not exist, as
    // with a new target, the temporary keeps the mode it was created with.
    const QString &model = m_attributesFrom.isEmpty() ? m_target : m_attributesFrom;
    if (QFileInfo::exists(model)) {
        QFile::setPermissions(m_path, QFile::permissions(model));
        // A separate model passes on its user attributes even when keepAttributes is false, as it
        // is for commitWithoutReplacing().
        if (keepAttributes || !m_attributesFrom.isEmpty())
            copyUserAttributes(QFile::encodeName(model), QFile::encodeName(m_path));
    }
    return {};
}

Result TemporaryReplacement::commitWithoutReplacing()
{
    if (const Result prepared = prepareCommit(false); !prepared)
        return prepared;
    // Told before the rename, so an observer may hear of a naming that then fails.
    tellNaming(m_path, m_target);
    if (const int error = renameWithoutReplacing(AT_FDCWD, QFile::encodeName(m_path), AT_FDCWD, QFile::encodeName(m_target));
        error != 0) {
        return Result(Result::WriteFailed, QStringLiteral("cannot give %1 its name: %2").arg(m_target, QString::fromLocal8Bit(strerror(error))))
            .setSystemError(error);
    }
    // Set only after the rename has worked; until then the destructor still owns the temporary and
    // deletes it.
    m_committed = true;
    tellTemporaryGone(m_path);
    return {};
}

Result TemporaryReplacement::commit(bool keepAttributes)
{
    if (const Result prepared = prepareCommit(keepAttributes); !prepared)
        return prepared;
    tellNaming(m_path, m_target);
    // rename() swaps the target in one step, so there is no moment at which its name is missing.
    // On failure the old file stays in place.
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0) {
        const int error = errno;
        return Result(Result::WriteFailed, QStringLiteral("cannot replace %1: %2").arg(m_target, QString::fromLocal8Bit(strerror(error))))
            .setSystemError(error);
    }
    m_committed = true;
    tellTemporaryGone(m_path);
    return {};
}

} // namespace vl::mp4
