#include "VLWriteBackTrust.h"

#include <VLMedia/VLMedia.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kTrustKeySize = 32;
// What was told is kept for this many folders; the oldest half goes beyond.
constexpr qsizetype kTrustToldLimit = 2000;

QString trustSystemError(int code)
{
    if (code == ELOOP)
        return QStringLiteral("it is a symbolic link, which is not followed");
    return QString::fromLocal8Bit(strerror(code));
}

bool trustReadFully(int fd, char *buffer, qsizetype size)
{
    for (qsizetype got = 0; got < size;) {
        const ssize_t read = ::read(fd, buffer + got, size_t(size - got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        got += read;
    }
    return true;
}

bool trustWriteFully(int fd, const char *data, qsizetype size)
{
    for (qsizetype written = 0; written < size;) {
        const ssize_t wrote = ::write(fd, data + written, size_t(size - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        written += wrote;
    }
    return true;
}

// The key in the file `name` of the folder `folder`: only a regular file of
// this user, of the key's size, that no one else may read or write. One
// whose mode was widened (a restore, a sync that drops modes) inside a
// folder of this user's that others cannot enter was out of their reach: it
// is closed again and used (not where its drive refuses to close it: one
// that keeps no modes shows a private folder that proves nothing). In a
// folder others may enter it is not used:
// anyone could have read it and sealed records as this user's program; the
// user is told to close it again. Empty with `error` (and errno ENOENT
// where there is no file).
QByteArray trustReadKey(const QString &folder, const QString &name, QString *error)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    const int fd = dir < 0 ? -1
                           : ::openat(dir, QFile::encodeName(name).constData(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        *error = trustSystemError(code);
        if (dir >= 0)
            ::close(dir);
        errno = code;
        return {};
    }
    struct stat info = {};
    struct stat folderInfo = {};
    QByteArray key(kTrustKeySize, Qt::Uninitialized);
    const bool folderKnown = ::fstat(dir, &folderInfo) == 0;
    const bool folderOwn = folderKnown && folderInfo.st_uid == ::geteuid();
    const bool folderPrivate = folderOwn && (folderInfo.st_mode & 077) == 0;
    // Why a key of this user's in a private folder could not be closed
    // again (a read-only drive, one that keeps no modes); 0 where it was not
    // tried or was closed.
    int closeFailure = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0
        && folderPrivate) {
        if (::fchmod(fd, 0600) == 0) {
            VLMEDIA_LOG_INFO("The key %@ had mode %@ in a folder no one else may enter; closed to others again",
                             folder + QLatin1Char('/') + name, QString::number(info.st_mode & 07777, 8));
        } else {
            closeFailure = errno;
        }
    }
    if (::fstat(fd, &info) != 0) {
        *error = trustSystemError(errno);
        key.clear();
    } else if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("it is not a file");
        key.clear();
    } else if (info.st_uid != ::geteuid()) {
        *error = vlFormat("it belongs to another user (%@)", qint64(info.st_uid));
        key.clear();
    } else if ((info.st_mode & 077) != 0) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString mode = QString::number(info.st_mode & 07777, 8);
        if (folderPrivate) {
            // Its folder keeps others out as far as its mode says, but a
            // drive that refuses the mode's change may keep no modes at all.
            *error = vlFormat("its mode is %@ and it cannot be closed to others again (%@); a drive that refuses to "
                              "change its mode may not keep others out by modes at all, so nothing it seals proves "
                              "anything until it is closed to them (chmod 600 %@)",
                              mode,
                              closeFailure != 0 ? trustSystemError(closeFailure)
                                                : QStringLiteral("its drive kept the mode as it was"),
                              path);
        } else if (folderKnown && !folderOwn) {
            *error = vlFormat("its mode is %@ and its folder %@ belongs to another user (%@), so others may have read "
                              "it and sealed records as this user's Vidlore; nothing it seals proves anything until it "
                              "is closed to them again (chmod 600 %@)",
                              mode, folder, qint64(folderInfo.st_uid), path);
        } else {
            *error = vlFormat("its mode is %@ and its folder %@ may be entered by others (mode %@), so other users may "
                              "have read it and sealed records as this user's Vidlore; nothing it seals proves anything "
                              "until it is closed to them again (chmod 600 %@)",
                              mode, folder, QString::number(folderInfo.st_mode & 07777, 8), path);
        }
        key.clear();
    } else if (info.st_size != kTrustKeySize || !trustReadFully(fd, key.data(), kTrustKeySize)) {
        *error = QStringLiteral("it does not hold a whole key");
        key.clear();
    }
    ::close(fd);
    ::close(dir);
    errno = 0;
    return key;
}

// Makes the key at `path`: written whole under a name of its own, then
// given the key's name only where none has it (a link fails on a taken
// name), so that a program reading it meanwhile never sees half a key.
bool trustMakeKey(const QString &folder, const QByteArray &path, QString *error)
{
    QByteArray key(kTrustKeySize, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                         reinterpret_cast<quint32 *>(key.data() + key.size()));
    const QByteArray draft = path + ".new-" + QByteArray::number(QRandomGenerator::system()->generate(), 16);
    const int fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = trustSystemError(errno);
        return false;
    }
    const bool written = trustWriteFully(fd, key.constData(), key.size()) && ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    const bool named = written && (::link(draft.constData(), path.constData()) == 0 || errno == EEXIST);
    const int linkCode = errno;
    ::unlink(draft.constData());
    if (!named) {
        *error = trustSystemError(written ? linkCode : code);
        return false;
    }
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

QString VLWriteBackTrust::keyFileName()
{
    return QStringLiteral("write-back.key");
}

QString VLWriteBackTrust::toldRecordName()
{
    return QStringLiteral("told-folders");
}

std::shared_ptr<VLWriteBackTrust> VLWriteBackTrust::inFolder(const QString &folder)
{
    auto trust = std::make_shared<VLWriteBackTrust>(QByteArray(), folder + QLatin1Char('/') + toldRecordName());
    trust->m_folder = folder;
    return trust;
}

VLWriteBackTrust::VLWriteBackTrust(QByteArray key, QString toldRecord)
    : m_toldRecord(std::move(toldRecord))
    , m_key(std::move(key))
{
}

QByteArray VLWriteBackTrust::key(bool make, QString *error, bool *missing)
{
    if (missing)
        *missing = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_key.isEmpty() || m_folder.isEmpty()) {
            if (m_key.isEmpty() && error)
                *error = QStringLiteral("there is no key");
            if (m_key.isEmpty() && missing)
                *missing = true;
            return m_key;
        }
    }
    // Read, or made, without the lock: two threads doing it at once read the
    // same key, as a key made is given its name only where none has it.
    QString why;
    QByteArray key = trustReadKey(m_folder, keyFileName(), &why);
    if (key.isEmpty() && errno == ENOENT) {
        if (!make) {
            if (error)
                *error = QStringLiteral("there is no key");
            if (missing)
                *missing = true;
            return {};
        }
        QDir().mkpath(m_folder);
        if (trustMakeKey(m_folder, QFile::encodeName(m_folder + QLatin1Char('/') + keyFileName()), &why))
            key = trustReadKey(m_folder, keyFileName(), &why);
    }
    if (key.isEmpty()) {
        const QString reason = vlFormat("the key that proves Vidlore's own write-backs, %@, cannot be used: %@",
                                        m_folder + QLatin1Char('/') + keyFileName(), why);
        VLMEDIA_LOG_ERROR("%@", reason);
        if (error)
            *error = reason;
        return {};
    }
    std::lock_guard lock(m_mutex);
    if (m_key.isEmpty())
        m_key = key;
    return m_key;
}

bool VLWriteBackTrust::canSeal(QString *error)
{
    return !key(true, error).isEmpty();
}

QByteArray VLWriteBackTrust::seal(const QByteArray &data)
{
    const QByteArray secret = key(true, nullptr);
    if (secret.isEmpty())
        return {};
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

bool VLWriteBackTrust::proves(const QByteArray &data, const QByteArray &seal)
{
    const QByteArray secret = key(false, nullptr);
    if (secret.isEmpty())
        return false;
    const QByteArray expected = QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
    if (expected.size() != seal.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected.at(i) ^ seal.at(i));
    return difference == 0;
}

VLWriteBackTrust::KeyStanding VLWriteBackTrust::keyStanding(QString *why)
{
    bool missing = false;
    if (!key(false, why, &missing).isEmpty())
        return KeyStanding::Usable;
    return missing ? KeyStanding::Missing : KeyStanding::Unusable;
}

bool VLWriteBackTrust::firstTelling(const QString &what)
{
    // The file's own lock keeps two looks apart, in this process too: no
    // mutex waits on the state folder's drive.
    if (m_toldRecord.isEmpty())
        return true;
    const int fd =
        ::open(QFile::encodeName(m_toldRecord).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0
        || info.st_size > kTrustToldLimit * 80) {
        ::close(fd);
        return true;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    QByteArray text(qsizetype(info.st_size), Qt::Uninitialized);
    const bool read = ::pread(fd, text.data(), size_t(text.size()), 0) == ssize_t(text.size());
    // One line per thing told: the hash of its description.
    const QByteArray line = QCryptographicHash::hash(what.toUtf8(), QCryptographicHash::Sha256).toHex();
    QList<QByteArray> lines = text.split('\n');
    lines.removeAll(QByteArray());
    bool first = !read || !lines.contains(line);
    if (read && first) {
        lines.append(line);
        if (lines.size() > kTrustToldLimit)
            lines = lines.mid(lines.size() - kTrustToldLimit / 2);
        const QByteArray whole = lines.join('\n') + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, whole.constData(), size_t(whole.size()), 0) != ssize_t(whole.size())
            || ::fdatasync(fd) != 0)
            VLMEDIA_LOG_WARN("Cannot record in %@ what was told: %@", m_toldRecord, trustSystemError(errno));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return first;
}
