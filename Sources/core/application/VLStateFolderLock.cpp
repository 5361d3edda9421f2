#include "core/application/VLStateFolderLock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString stateLockErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The process id the holder wrote, "" when there is none.
QString stateLockHolder(int descriptor)
{
    char buffer[32] = {};
    const ssize_t read = ::pread(descriptor, buffer, sizeof buffer - 1, 0);
    return read > 0 ? QString::fromLatin1(buffer, int(read)).trimmed() : QString();
}

QString stateLockRunningText(const QString &folder, const QString &holder)
{
    return QStringLiteral("Vidlore is already running with the state folder %1 (process %2, perhaps in another login or "
                          "session); quit it before starting another")
        .arg(folder, holder.isEmpty() ? QStringLiteral("?") : holder);
}

// The abstract socket address of the user's claim on `folder`: no file
// stands for it, and it goes with the process that holds it.
sockaddr_un stateLockClaimAddress(const QString &folder, socklen_t *length)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QByteArray path = QFile::encodeName(canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath())
                                                                  : canonical);
    const QByteArray name = "org.vidlore.Vidlore.state." + QByteArray::number(qulonglong(::getuid())) + '.'
                            + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(48);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name.
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return address;
}

} // namespace

VLStateFolderLock::VLStateFolderLock(const QString &folder)
    : m_path(folder + QStringLiteral("/session.running"))
{
}

VLStateFolderLock::~VLStateFolderLock()
{
    // The lock goes with the descriptor; the marker stays, as after a crash,
    // unless the quit removed it.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_claimNotifier.reset();
    if (m_claim >= 0)
        ::close(m_claim);
}

VLStateFolderLock::Result VLStateFolderLock::lock(QString *error)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (claimName(error) == Result::HeldByAnother)
        return Result::HeldByAnother;
    return lockMarker(error);
}

VLStateFolderLock::Result VLStateFolderLock::claimName(QString *error)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    socklen_t length = 0;
    const sockaddr_un address = stateLockClaimAddress(folder, &length);
    // A program that has bound the name listens a moment later.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (claim < 0)
            break;
        if (::bind(claim, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(claim, 16) == 0) {
            m_claim = claim;
            // Programs asking who holds the name are let go at once, so that
            // the queue of them never fills.
            if (QCoreApplication::instance() && ::fcntl(claim, F_SETFL, O_NONBLOCK) == 0) {
                m_claimNotifier = std::make_unique<QSocketNotifier>(claim, QSocketNotifier::Read);
                QObject::connect(m_claimNotifier.get(), &QSocketNotifier::activated, [claim] {
                    for (int asking; (asking = ::accept4(claim, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                        ::close(asking);
                });
            }
            return Result::Locked;
        }
        const int failure = errno;
        ::close(claim);
        if (failure != EADDRINUSE)
            break;
        // Held: by whom? (Not waiting should its queue be full.)
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            break;
        ucred holder {};
        socklen_t size = sizeof holder;
        const bool connected = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), length) == 0
                               && ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0;
        ::close(probe);
        if (connected && holder.uid == ::getuid()) {
            *error = stateLockRunningText(folder, QString::number(qint64(holder.pid)));
            return Result::HeldByAnother;
        }
        if (connected) {
            // Taken by another user, who cannot run on this user's folder:
            // the marker's lock alone decides.
            *error = QStringLiteral("The name that keeps a second Vidlore off %1 is taken by another user").arg(folder);
            return Result::Unavailable;
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("Cannot claim the state folder %1: %2").arg(folder, stateLockErrorText(errno));
    return Result::Unavailable;
}

VLStateFolderLock::Result VLStateFolderLock::lockMarker(QString *error)
{
    const QByteArray path = QFile::encodeName(m_path);
    // A program that quits removes the marker while holding the lock: the
    // file this one locked may no longer be the one at the path. Then it
    // tries again with the file there now.
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool writable = true;
        int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0 && (errno == EACCES || errno == EROFS)) {
            // A marker that cannot be written can still be locked.
            writable = false;
            descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (descriptor < 0) {
            *error = QStringLiteral("Cannot open %1: %2").arg(m_path, stateLockErrorText(errno));
            return Result::Unavailable;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int failure = errno;
            const QString holder = stateLockHolder(descriptor);
            ::close(descriptor);
            if (failure == EWOULDBLOCK) {
                *error = stateLockRunningText(QFileInfo(m_path).absolutePath(), holder);
                return Result::HeldByAnother;
            }
            *error = QStringLiteral("Cannot lock %1: %2").arg(m_path, stateLockErrorText(failure));
            return Result::Unavailable;
        }
        struct stat opened {};
        struct stat current {};
        if (::fstat(descriptor, &opened) != 0 || ::stat(path.constData(), &current) != 0
            || opened.st_dev != current.st_dev || opened.st_ino != current.st_ino) {
            ::close(descriptor);
            continue;
        }
        // A new marker is empty; one with a process id in it outlived its
        // program.
        m_previousSessionEndedAbnormally = opened.st_size > 0;
        if (writable) {
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(descriptor, 0) != 0 || ::pwrite(descriptor, pid.constData(), size_t(pid.size()), 0) != pid.size())
                *error = QStringLiteral("Cannot write %1: %2").arg(m_path, stateLockErrorText(errno));
        }
        m_descriptor = descriptor;
        return Result::Locked;
    }
    *error = QStringLiteral("Cannot lock %1: it is replaced again and again").arg(m_path);
    return Result::Unavailable;
}

bool VLStateFolderLock::unlockAndRemoveMarker()
{
    // The name goes last: a program started meanwhile then finds the marker free.
    const auto releaseClaim = qScopeGuard([this] {
        m_claimNotifier.reset();
        if (m_claim >= 0)
            ::close(m_claim);
        m_claim = -1;
    });
    if (m_descriptor < 0)
        return true;
    // Emptied and removed before the lock goes, so that no other program
    // takes this session for a crashed one; emptied is enough where the
    // folder cannot be written.
    const bool emptied = ::ftruncate(m_descriptor, 0) == 0;
    const bool removed = QFile::remove(m_path);
    ::close(m_descriptor);
    m_descriptor = -1;
    return emptied || removed;
}
