#include "core/application/VLStateFolderLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
}

VLStateFolderLock::Result VLStateFolderLock::lock(QString *error)
{
    const QByteArray path = QFile::encodeName(m_path);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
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
                *error = QStringLiteral("Vidlore is already running with the state folder %1 (process %2, perhaps in "
                                        "another login or session); quit it before starting another")
                             .arg(QFileInfo(m_path).absolutePath(), holder.isEmpty() ? QStringLiteral("?") : holder);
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
