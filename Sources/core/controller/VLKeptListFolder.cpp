/*
 * Keeps copies of lists in folders private to the user below one root, in files named by a hash of
 * the list's path. Work on a file first opens its folder through openOwnFolder(), which checks
 * owner and mode, and then goes through that descriptor, so the folder checked is the folder used.
 * folders() finds the folders that pass, usableFolder() picks or makes one to write into, and
 * write() puts a file in place by a rename. Beside the copies, a small mark file holds a number
 * for each list, read back as the highest found in the folders.
 */
#include "core/controller/VLKeptListFolder.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/mp4/TemporaryReplacement.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString keptErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The part of a list's file names that names the list: its path hashed.
QString keptListKey(const QString &listPath)
{
    // The path is made absolute and cleaned as text, so "a/../b" and "b" from the same current
    // folder give one key. Symbolic links are not resolved: a list reached through a link has a
    // key of its own. The 32 hex digits kept are the first 16 bytes of the hash.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QFileInfo(listPath).absoluteFilePath()));
    return QStringLiteral("videos-")
           + QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(32));
}

// What a file's name is followed by while it is written, before its rename.
constexpr char SavingInfix[] = ".saving-";

// Writes all of `bytes`; false with errno set.
bool writeWhole(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // A write may take fewer bytes than asked. Of 10 bytes with 6 taken, the next round starts at
    // the seventh with 4 left. Empty input succeeds without a write.
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

// An empty root stays empty: folders() then finds nothing and usableFolder() fails with a problem
// text.
VLKeptListFolder::VLKeptListFolder(QString root)
    : m_root(root.isEmpty() ? QString() : QDir::cleanPath(root))
{
}

QString VLKeptListFolder::prefix() const
{
    // For effective user id 1000 this is "vidlore-1000", which keeps users sharing one root apart.
    return QStringLiteral("vidlore-%1").arg(qulonglong(::geteuid()));
}

// Returns an open descriptor that the caller must close, or -1 with `*problem` filled in;
// `problem` must not be null.
int VLKeptListFolder::openOwnFolder(const QString &path, QString *problem)
{
    // A symbolic link as the last part of the path, or anything but a folder, fails to open here.
    // Owner and mode are then read from the descriptor, so renaming the folder meanwhile cannot
    // change what was checked.
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (folder < 0 || ::fstat(folder, &info) != 0) {
        *problem = QStringLiteral("%1: %2").arg(path, keptErrorText(errno));
    } else if (info.st_uid != ::geteuid()) {
        *problem = QStringLiteral("%1 belongs to another user").arg(path);
    } else if ((info.st_mode & 0777) == 0700 || ::fchmod(folder, 0700) == 0) {
        // Its mode changed by the user (a chmod, a restore): set back, so
        // that its copies are still found and it takes new ones. What
        // others may have put in it meanwhile is not the user's, and no
        // file that is not is read.
        return folder;
    } else {
        *problem = QStringLiteral("%1 cannot be closed to others: %2").arg(path, keptErrorText(errno));
    }
    if (folder >= 0)
        ::close(folder);
    return -1;
}

QStringList VLKeptListFolder::folders() const
{
    const QString own = prefix();
    QStringList found;
    if (m_root.isEmpty())
        return found;
    DIR *root = ::opendir(QFile::encodeName(m_root).constData());
    if (!root)
        return found;
    QStringList others;
    while (const dirent *entry = ::readdir(root)) {
        const QString name = QFile::decodeName(entry->d_name);
        // The dash matters: without it, user 100 would also match "vidlore-1000". Names with a
        // dash are those usableFolder() makes when the plain name is taken.
        if (name != own && !name.startsWith(own + QLatin1Char('-')))
            continue;
        const QString path = m_root + QLatin1Char('/') + name;
        QString problem;
        const int folder = openOwnFolder(path, &problem);
        if (folder < 0)
            continue;
        ::close(folder);
        (name == own ? found : others).append(path);
    }
    ::closedir(root);
    // readdir() promises no order. Sorting the others and putting the plain name first lets
    // usableFolder() choose the same folder each time while the set stays the same.
    std::sort(others.begin(), others.end());
    return found + others;
}

QString VLKeptListFolder::usableFolder(QString *problem) const
{
    if (m_root.isEmpty()) {
        *problem = QStringLiteral("no folder is set for copies kept locally");
        return {};
    }
    // Making a folder comes last, so repeated calls do not pile up new ones.
    if (const QStringList existing = folders(); !existing.isEmpty())
        return existing.first();
    const QString primary = m_root + QLatin1Char('/') + prefix();
    if (::mkdir(QFile::encodeName(primary).constData(), 0700) == 0) {
        // Checked as any other: the mode the umask left, the owner.
        QString why;
        if (const int folder = openOwnFolder(primary, &why); folder >= 0) {
            ::close(folder);
            return primary;
        }
    }
    // Taken by someone else (or not a folder of ours): a name of our own.
    QByteArray pattern = QFile::encodeName(primary + QStringLiteral("-XXXXXX"));
    // mkdtemp() writes the chosen letters over the six X's in `pattern` itself, which is why the
    // name is read back from it below.
    if (!::mkdtemp(pattern.data())) {
        *problem = QStringLiteral("no folder of the user's own can be made in %1: %2").arg(m_root, keptErrorText(errno));
        return {};
    }
    const QString made = QFile::decodeName(pattern);
    const int folder = openOwnFolder(made, problem);
    if (folder < 0)
        return {};
    ::close(folder);
    return made;
}

QString VLKeptListFolder::keptName(const QString &listPath)
{
    return keptListKey(listPath) + QStringLiteral(".cbor");
}

QString VLKeptListFolder::markName(const QString &listPath)
{
    return keptListKey(listPath) + QStringLiteral(".generation");
}

QString VLKeptListFolder::setAsideName(const QString &listPath)
{
    return keptListKey(listPath) + notRestoredInfix() + QStringLiteral(".cbor");
}

QString VLKeptListFolder::notRestoredInfix()
{
    // The counter keeps two names made by this process within one millisecond apart; the machine
    // and process id do so for other writers.
    static std::atomic<int> serial{0};
    return QStringLiteral(".not-restored-%1-%2-%3-%4")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
             VLTemporaryFileJournal::thisMachine().left(8))
        .arg(qint64(::getpid()))
        .arg(++serial);
}

QStringList VLKeptListFolder::keptCopies(const QString &listPath) const
{
    QStringList copies;
    const QByteArray name = QFile::encodeName(keptName(listPath));
    for (const QString &path : folders()) {
        QString problem;
        const int folder = openOwnFolder(path, &problem);
        if (folder < 0)
            continue;
        struct stat info {};
        // This asks just whether an entry of that name exists, without following a link. Whether
        // it is a regular file of the user's is checked by read().
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            copies.append(path + QLatin1Char('/') + keptName(listPath));
        ::close(folder);
    }
    return copies;
}

QStringList VLKeptListFolder::keptTemporaries(const QString &listPath) const
{
    // Matches names such as "videos-….cbor.saving-4242-1". Temporaries of mark files have
    // ".generation" before the infix and are not listed.
    return filesNamedFrom(QFile::encodeName(keptName(listPath)) + SavingInfix);
}

QStringList VLKeptListFolder::setAsideCopies(const QString &listPath) const
{
    // This text must stay the fixed start of what notRestoredInfix() makes, or copies set aside
    // are no longer found.
    return filesNamedFrom(QFile::encodeName(keptListKey(listPath) + QStringLiteral(".not-restored-")));
}

QStringList VLKeptListFolder::filesNamedFrom(const QByteArray &prefix) const
{
    QStringList temporaries;
    for (const QString &path : folders()) {
        QString problem;
        const int folder = openOwnFolder(path, &problem);
        if (folder < 0)
            continue;
        // Listed through the folder checked, not through its name again.
        DIR *listing = ::fdopendir(folder);
        // On success the stream owns the descriptor and closedir() closes it; on failure it is
        // still ours to close.
        if (!listing) {
            ::close(folder);
            continue;
        }
        while (const dirent *entry = ::readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
                continue;
            struct stat info {};
            if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
                && info.st_uid == ::geteuid())
                temporaries.append(path + QLatin1Char('/') + QFile::decodeName(entry->d_name));
        }
        ::closedir(listing);
    }
    // Sorted by whole path across the folders, so the order of folders() is not kept.
    temporaries.sort();
    return temporaries;
}

// Writes a temporary in the same folder and renames it over `name`, so a reader finds the earlier
// file or the whole new one, not a half-written one. `reason` must not be null, as each failure is
// told through it.
bool VLKeptListFolder::write(const QString &folderPath, const QString &name, const QByteArray &bytes, bool sync,
                             QString *reason) const
{
    const int folder = openOwnFolder(folderPath, reason);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    static std::atomic<int> serial{0};
    const QByteArray target = QFile::encodeName(name);
    // Process 4242 writing "x.cbor" for the first time uses "x.cbor.saving-4242-1"; the counter
    // keeps threads of one process from sharing a temporary.
    const QByteArray temporary =
        target + SavingInfix + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++serial);
    const int descriptor =
        ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *reason = QStringLiteral("%1/%2: %3").arg(folderPath, QFile::decodeName(temporary), keptErrorText(errno));
        return false;
    }
    bool ok = writeWhole(descriptor, bytes) && (!sync || ::fsync(descriptor) == 0);
    // Saved at once, because the close and unlink below may change errno before the reason is
    // worded.
    int failure = errno;
    // Some file systems report a failed write only at close, so this is checked before the rename
    // replaces the earlier file.
    if (::close(descriptor) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::renameat(folder, temporary.constData(), folder, target.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.constData(), 0);
        *reason = QStringLiteral("%1/%2: %3").arg(folderPath, name, keptErrorText(failure));
        return false;
    }
    // Syncing the file settled its bytes; the rename is a change to the folder and needs a sync of
    // its own.
    if (sync)
        ::fsync(folder);
    return true;
}

bool VLKeptListFolder::read(const QString &path, QByteArray *bytes, QString *problem) const
{
    const QFileInfo info(path);
    const int folder = openOwnFolder(info.absolutePath(), problem);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the check of the
    // file type below then refuses it.
    const int descriptor =
        ::openat(folder, QFile::encodeName(info.fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        *problem = QStringLiteral("%1: %2").arg(path, keptErrorText(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    const auto closeFile = qScopeGuard([descriptor] { ::close(descriptor); });
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        *problem = QStringLiteral("%1 is not a file of the user's own").arg(path);
        return false;
    }
    QFile file;
    // The scope guard owns the descriptor. Without DontCloseHandle, QFile would close it as well,
    // and the second close could hit a descriptor another thread had just been given.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *problem = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *problem = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool VLKeptListFolder::remove(const QString &path) const
{
    const QFileInfo info(path);
    QString problem;
    const int folder = openOwnFolder(info.absolutePath(), &problem);
    if (folder < 0)
        return false;
    // With flags 0 a folder is not removed, and for a symbolic link the link itself goes, not its
    // target.
    const bool removed = ::unlinkat(folder, QFile::encodeName(info.fileName()).constData(), 0) == 0;
    ::close(folder);
    return removed;
}

// The file stays in its folder and just changes its name. Returns the new path, or an empty string
// when the folder is refused or the rename fails, for instance because `name` exists.
QString VLKeptListFolder::rename(const QString &path, const QString &name) const
{
    const QFileInfo info(path);
    QString problem;
    const int folder = openOwnFolder(info.absolutePath(), &problem);
    if (folder < 0)
        return {};
    // A list set aside earlier may be there: it stays.
    const bool renamed =
        vl::mp4::renameWithoutReplacing(folder, QFile::encodeName(info.fileName()), folder, QFile::encodeName(name)) == 0;
    ::close(folder);
    return renamed ? info.absolutePath() + QLatin1Char('/') + name : QString();
}

qint64 VLKeptListFolder::mark(const QString &listPath) const
{
    // Missing, unreadable or non-numeric marks count as 0. Marks of 3 and 7 in two folders give 7,
    // so an older mark left in one folder does not lower the result.
    qint64 highest = 0;
    for (const QString &folder : folders()) {
        QByteArray bytes;
        QString problem;
        if (read(folder + QLatin1Char('/') + markName(listPath), &bytes, &problem))
            highest = std::max(highest, bytes.trimmed().toLongLong());
    }
    return highest;
}

bool VLKeptListFolder::noteMark(const QString &folder, const QString &listPath, qint64 generation) const
{
    QString problem;
    // Stored as text, 7 as "7" and a newline, which mark() trims. It is written without a sync, so
    // a mark just noted may be lost in a power cut.
    return write(folder, markName(listPath), QByteArray::number(generation) + '\n', false, &problem);
}
