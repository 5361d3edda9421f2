#include "core/application/VLStateFolderLock.h"

#include "core/application/VLQuitDeadline.h"

#include "VLLogger.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString stateLockErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the marker holds of this process: "<pid> machine=<id> boot=<id>
// pidspace=<id> host=<name>".
QByteArray stateLockMarkerText()
{
    const VLStateFolderLockLease::Holder me = VLStateFolderLockLease::Holder::ofThisProcess();
    return QByteArray::number(me.pid) + " machine=" + me.machine.toLatin1() + " boot=" + me.boot.toLatin1()
           + " pidspace=" + me.pidSpace.toLatin1() + " host=" + me.host.toUtf8() + '\n';
}

// The holder a claim or marker names, as far as this machine can tell who
// it is (VLStateFolderLockLease::Holder::description); "" when it names
// none.
QString stateLockHolder(int descriptor)
{
    char buffer[512] = {};
    const ssize_t read = ::pread(descriptor, buffer, sizeof buffer - 1, 0);
    if (read <= 0)
        return {};
    const QList<QByteArray> fields = QByteArray(buffer, int(read)).trimmed().split(' ');
    VLStateFolderLockLease::Holder holder;
    // Older markers and claims name no boot: of this boot, as they named no
    // other.
    holder.machine = VLTemporaryFileJournal::thisMachine();
    holder.boot = VLRecordOwner::thisBoot();
    holder.pid = fields.first().toLongLong();
    // An older claim names its process alone. One naming this process's own
    // number, which this process does not hold, is of a process space this
    // one cannot see (a sandbox): who it is is not known.
    if (fields.size() == 1 && holder.pid == qint64(::getpid()))
        return {};
    for (const QByteArray &field : fields) {
        if (field.startsWith("machine="))
            holder.machine = QString::fromLatin1(field.mid(8));
        else if (field.startsWith("boot="))
            holder.boot = QString::fromLatin1(field.mid(5));
        else if (field.startsWith("pidspace="))
            holder.pidSpace = QString::fromLatin1(field.mid(9));
        else if (field.startsWith("host="))
            holder.host = QString::fromUtf8(field.mid(5));
    }
    return holder.pid > 0 ? holder.description() : QString();
}

QString stateLockRunningText(const QString &folder, const QString &holder)
{
    return QStringLiteral("Vidlore is already running with the state folder %1 (%2, perhaps in another login or "
                          "session); quit it before starting another")
        .arg(folder, holder.isEmpty() ? QStringLiteral("a program that does not say who it is") : holder);
}

// The folder's path with every symbolic link of it resolved, also of a
// folder that is gone: its deepest existing ancestor's resolved path with
// the rest appended, so that each way to name the folder names one claim.
QString stateLockResolvedPath(const QString &folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString rest;
    while (!existing.isEmpty()) {
        if (const QString canonical = QFileInfo(existing).canonicalFilePath(); !canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        const int slash = int(existing.lastIndexOf(QLatin1Char('/')));
        if (slash <= 0)
            break;
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The folder `path` opened (`name` in `parent`, or `path` itself with
// AT_FDCWD), when it is this user's and nobody else may enter it (what a
// runtime folder must be); else -1 and why not.
int stateLockOpenPrivateFolder(int parent, const QString &path, const char *name, QString *problem)
{
    const int folder = parent == AT_FDCWD
                           ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (folder < 0 || ::fstat(folder, &info) != 0) {
        *problem = QStringLiteral("%1: %2").arg(path, stateLockErrorText(errno));
    } else if (info.st_uid != ::geteuid()) {
        *problem = QStringLiteral("%1 belongs to another user").arg(path);
    } else if ((info.st_mode & 077) != 0) {
        *problem = QStringLiteral("others may enter %1 (mode %2)").arg(path, QString::number(info.st_mode & 0777, 8));
    } else {
        return folder;
    }
    if (folder >= 0)
        ::close(folder);
    return -1;
}

// The process holding a flock on the file `info` is, as the kernel lists
// it; "" when it is not listed (another process namespace).
QString stateLockFlockHolder(const struct stat &info)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(qulonglong(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(5) == file && fields.at(4) != "->")
            return QString::fromLatin1(fields.at(4));
    }
    return {};
}

} // namespace

VLStateFolderLock::VLStateFolderLock(const QString &folder, const QString &runtimeFolder,
                                     VLStateFolderLockLease::Timing leaseTiming)
    : m_path(folder + QStringLiteral("/session.running"))
    , m_runtimeFolder(runtimeFolder)
    , m_lease(folder, leaseTiming)
{
}

VLStateFolderLock::~VLStateFolderLock()
{
    m_lease.stop();
    // The locks go with the descriptors; the marker stays, as after a crash,
    // unless the quit removed it.
    for (const int descriptor : {m_descriptor.load(), m_claim.load(), m_parentClaim.load()}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    for (const int descriptor : m_retired)
        ::close(descriptor);
}

void VLStateFolderLock::retire(int descriptor)
{
    if (descriptor < 0)
        return;
    std::lock_guard guard(m_retiredMutex);
    m_retired.push_back(descriptor);
}

VLStateFolderLock::Result VLStateFolderLock::lock(QString *error)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QString problem;
    const Result claimed = claimOutsideFolder(&problem);
    if (claimed == Result::HeldByAnother) {
        *error = problem;
        return claimed;
    }
    m_claimProblem = problem;
    QString parentProblem;
    if (claimParentFolder(&parentProblem) == Result::HeldByAnother) {
        releaseClaim();
        *error = parentProblem;
        return Result::HeldByAnother;
    }
    int marker = -1;
    bool writable = false;
    Result locked = lockMarker(error, &marker, &writable);
    if (locked == Result::Locked) {
        // The lease before the marker is written: a marker of a program on
        // another machine that still runs is left as it is.
        QString why;
        switch (m_lease.take(&why, &m_takeoverNote, [this] { return m_released.load(); })) {
        case VLStateFolderLockLease::Taken::Taken:
            m_leaseTaken = true;
            break;
        case VLStateFolderLockLease::Taken::HeldByAnother:
            ::flock(marker, LOCK_UN);
            retire(marker);
            marker = -1;
            *error = why;
            locked = Result::HeldByAnother;
            break;
        case VLStateFolderLockLease::Taken::Unavailable:
            // The flocks still hold where they reach, but no other machine
            // on a share whose locks stay on each machine is kept off: the
            // user hears of it as of any claim that cannot be made.
            VLLogWarning(why);
            m_claimProblem = m_claimProblem.isEmpty() ? why : m_claimProblem + QStringLiteral("; ") + why;
            break;
        }
    }
    if (locked == Result::Locked && writable)
        nameMarker(marker, error);
    if (locked == Result::HeldByAnother)
        releaseClaim();
    m_descriptor = marker;
    // The quit let go of everything meanwhile: nothing stays claimed.
    if (m_released) {
        releaseLocks();
        *error = QStringLiteral("Vidlore quit before the state folder %1 answered").arg(QFileInfo(m_path).absolutePath());
        return Result::Unavailable;
    }
    return locked;
}

VLStateFolderLock::Result VLStateFolderLock::claimParentFolder(QString *error)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    const QString parent = QFileInfo(stateLockResolvedPath(folder)).absolutePath();
    const int claim = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (claim < 0) {
        *error = QStringLiteral("Cannot claim %1: %2").arg(parent, stateLockErrorText(errno));
        return Result::Unavailable;
    }
    if (::flock(claim, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        struct stat info {};
        const QString holder = failure == EWOULDBLOCK && ::fstat(claim, &info) == 0 ? stateLockFlockHolder(info) : QString();
        ::close(claim);
        if (failure == EWOULDBLOCK) {
            // The kernel names the claim's holder by a bare process id, and
            // by none where its pid namespace is not seen from here (one of
            // them sandboxed): the marker, which the holder writes once it
            // holds this claim, says who it is, in the words of every owner.
            QString described;
            if (const int marker = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                marker >= 0) {
                described = stateLockHolder(marker);
                ::close(marker);
            }
            if (described.isEmpty() && !holder.isEmpty() && holder != QLatin1String("0"))
                described = QStringLiteral("process %1").arg(holder);
            *error = stateLockRunningText(folder, described);
            return Result::HeldByAnother;
        }
        // A file system without locks on folders: the other claims hold.
        *error = QStringLiteral("Cannot lock %1: %2").arg(parent, stateLockErrorText(failure));
        return Result::Unavailable;
    }
    m_parentClaim = claim;
    return Result::Locked;
}

VLStateFolderLock::Result VLStateFolderLock::claimOutsideFolder(QString *error)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    const auto unavailable = [&](const QString &why) {
        *error = QStringLiteral("Cannot claim the state folder %1: %2").arg(folder, why);
        return Result::Unavailable;
    };
    QStringList candidates{m_runtimeFolder};
    if (m_runtimeFolder.isEmpty()) {
        // The session's runtime folder, else the one logind makes for every
        // session of the user (a runtime folder handed on by su or sudo is
        // another user's).
        candidates = {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(qulonglong(::geteuid()))};
        if (!QDir::isAbsolutePath(candidates.first()))
            candidates.removeFirst();
    }
    QStringList problems;
    QString runtimeFolder;
    int runtime = -1;
    for (const QString &candidate : candidates) {
        runtimeFolder = QDir::cleanPath(candidate);
        QString problem;
        runtime = stateLockOpenPrivateFolder(AT_FDCWD, runtimeFolder, nullptr, &problem);
        if (runtime >= 0)
            break;
        problems.append(problem);
    }
    if (runtime < 0)
        return unavailable(QStringLiteral("no runtime folder of the user's own (%1)").arg(problems.join(QStringLiteral("; "))));
    const auto closeRuntime = qScopeGuard([runtime] { ::close(runtime); });
    const QString claimsFolder = runtimeFolder + QStringLiteral("/vidlore");
    if (::mkdirat(runtime, "vidlore", 0700) != 0 && errno != EEXIST)
        return unavailable(QStringLiteral("%1: %2").arg(claimsFolder, stateLockErrorText(errno)));
    QString problem;
    const int claims = stateLockOpenPrivateFolder(runtime, claimsFolder, "vidlore", &problem);
    if (claims < 0)
        return unavailable(problem);
    const auto closeClaims = qScopeGuard([claims] { ::close(claims); });

    // Named after the folder's path: each folder has its claim, and a folder
    // moved away leaves the claim on the path the next program looks at.
    const QByteArray name = "state-"
                            + QCryptographicHash::hash(QFile::encodeName(stateLockResolvedPath(folder)),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32)
                            + ".lock";
    const int claim = ::openat(claims, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0)
        return unavailable(QStringLiteral("%1/%2: %3").arg(claimsFolder, QString::fromLatin1(name), stateLockErrorText(errno)));
    if (::flock(claim, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        const QString holder = stateLockHolder(claim);
        ::close(claim);
        if (failure == EWOULDBLOCK) {
            *error = stateLockRunningText(folder, holder);
            return Result::HeldByAnother;
        }
        return unavailable(QStringLiteral("%1/%2: %3").arg(claimsFolder, QString::fromLatin1(name), stateLockErrorText(failure)));
    }
    // Who holds it, in the marker's words (process, machine, boot and pid
    // namespace), which a second program names: a process id alone means
    // nothing to a program in another namespace, where it may be its own.
    // The claim holds without it.
    const QByteArray holder = stateLockMarkerText();
    [[maybe_unused]] const bool named = ::ftruncate(claim, 0) == 0
                                        && ::pwrite(claim, holder.constData(), size_t(holder.size()), 0) == holder.size();
    m_claim = claim;
    return Result::Locked;
}

void VLStateFolderLock::nameMarker(int marker, QString *error)
{
    const QByteArray text = stateLockMarkerText();
    if (::ftruncate(marker, 0) != 0 || ::pwrite(marker, text.constData(), size_t(text.size()), 0) != text.size())
        *error = QStringLiteral("Cannot write %1: %2").arg(m_path, stateLockErrorText(errno));
}

bool VLStateFolderLock::markerNamesThisProcess(int marker) const
{
    const QByteArray text = stateLockMarkerText();
    QByteArray found(text.size() + 1, '\0');
    const ssize_t read = ::pread(marker, found.data(), size_t(found.size()), 0);
    // Emptied where it could not be removed: nobody else's either.
    return read == 0 || (read == text.size() && found.left(text.size()) == text);
}

VLStateFolderLock::Result VLStateFolderLock::lockMarker(QString *error, int *locked, bool *writable)
{
    const QByteArray path = QFile::encodeName(m_path);
    // A program that quits removes the marker while holding the lock: the
    // file this one locked may no longer be the one at the path. Then it
    // tries again with the file there now.
    for (int attempt = 0; attempt < 20; ++attempt) {
        *writable = true;
        int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0 && (errno == EACCES || errno == EROFS)) {
            // A marker that cannot be written can still be locked.
            *writable = false;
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
        // program (or is of a program on another machine, which the lease
        // tells).
        m_previousSessionEndedAbnormally = opened.st_size > 0;
        *locked = descriptor;
        return Result::Locked;
    }
    *error = QStringLiteral("Cannot lock %1: it is replaced again and again").arg(m_path);
    return Result::Unavailable;
}

VLStateFolderLock::Claim VLStateFolderLock::checkClaim(QString *why)
{
    std::lock_guard guard(m_mutex);
    // Nothing was claimed (a folder that cannot hold the marker), or the
    // quit let go of it.
    if (m_descriptor < 0 || m_released)
        return Claim::Held;
    struct stat held {};
    struct stat now {};
    if (::fstat(m_descriptor, &held) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &now) == 0
        && held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
        // Another machine took the folder over: it stays its.
        if (QString lost; m_leaseTaken && !m_lease.isHeld(&lost)) {
            *why = lost;
            return Claim::Lost;
        }
        return Claim::Held;
    }
    // The marker is no longer the one held. Where another program's lease
    // stands in this one's place, the folder is that program's: it took the
    // folder over while this one's drive did not answer (and its quit may
    // have removed the marker since), or the folder was put back or synced
    // into place with its lease. Either way it is not claimed again, and
    // the lease tells which of the two it can prove.
    if (QString taken; m_leaseTaken && m_lease.isTakenOver(&taken)) {
        *why = taken;
        return Claim::Lost;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    // The marker held stays until the new one is: it still keeps a second
    // program off the folder that was moved.
    QDir().mkpath(folder);
    QString error;
    int marker = -1;
    bool writable = false;
    if (lockMarker(&error, &marker, &writable) == Result::Locked) {
        // The folder at the path may be one another machine's program holds.
        QString note;
        if (m_leaseTaken
            && m_lease.take(&error, &note, [this] { return m_released.load(); })
                   == VLStateFolderLockLease::Taken::HeldByAnother) {
            ::flock(marker, LOCK_UN);
            retire(marker);
            *why = QStringLiteral("The state folder %1 was moved or replaced while Vidlore ran, and another program "
                                  "holds it now: %2")
                       .arg(folder, error);
            return Claim::Lost;
        }
        if (writable)
            nameMarker(marker, &error);
        const int previous = m_descriptor.exchange(marker);
        ::flock(previous, LOCK_UN);
        retire(previous);
        if (m_released)
            ::flock(marker, LOCK_UN);
        return Claim::Reclaimed;
    }
    *why = QStringLiteral("The state folder %1 was moved or replaced while Vidlore ran, and it cannot be claimed again: %2")
               .arg(folder, error);
    return Claim::Lost;
}

void VLStateFolderLock::releaseClaim()
{
    if (const int parent = m_parentClaim.exchange(-1); parent >= 0) {
        ::flock(parent, LOCK_UN);
        retire(parent);
    }
    const int claim = m_claim.exchange(-1);
    if (claim < 0)
        return;
    // The file stays (removing it would race a program locking it); emptied,
    // it names no holder.
    [[maybe_unused]] const bool emptied = ::ftruncate(claim, 0) == 0;
    ::flock(claim, LOCK_UN);
    retire(claim);
}

void VLStateFolderLock::releaseLocks()
{
    m_released = true;
    m_lease.stop();
    // The marker first, the claim outside the folder last, as a quit does.
    // A flock is let go of in the kernel's own lock table (no call reaches
    // a FUSE drive that keeps no locks of its own); closing could wait on
    // the drive.
    if (const int marker = m_descriptor.load(); marker >= 0)
        ::flock(marker, LOCK_UN);
    if (const int parent = m_parentClaim.load(); parent >= 0)
        ::flock(parent, LOCK_UN);
    if (const int claim = m_claim.load(); claim >= 0) {
        // In the runtime folder, on the program's own drive.
        [[maybe_unused]] const bool emptied = ::ftruncate(claim, 0) == 0;
        ::flock(claim, LOCK_UN);
    }
}

bool VLStateFolderLock::unlockAndRemoveMarker()
{
    std::lock_guard guard(m_mutex);
    // The claim goes last: a program started meanwhile then finds the marker free.
    const auto releaseLast = qScopeGuard([this] {
        if (!m_released)
            releaseClaim();
    });
    const int marker = m_descriptor.load();
    if (marker < 0)
        return true;
    // Once the locks were let go of (a quit that did not wait for this any
    // longer), the marker may be another program's.
    if (m_released)
        return false;
    // A marker a program of another machine wrote (having taken the folder
    // over while this one's drive did not answer) is its: left as it is.
    if (!markerNamesThisProcess(marker)) {
        VLLogWarning(QStringLiteral("%1 names another program now; it is left as it is").arg(m_path));
        if (m_descriptor.exchange(-1) == marker) {
            ::flock(marker, LOCK_UN);
            retire(marker);
        }
        m_lease.stop();
        return true;
    }
    // Emptied and removed before the lock goes, so that no other program
    // takes this session for a crashed one; emptied is enough where the
    // folder cannot be written.
    const bool emptied = ::ftruncate(marker, 0) == 0;
    const bool removed = !m_released && QFile::remove(m_path);
    if (!m_released && m_descriptor.exchange(-1) == marker) {
        ::flock(marker, LOCK_UN);
        retire(marker);
    }
    // The lease last, with the claims: a program of another machine
    // started meanwhile then finds the folder free.
    if (!m_released)
        m_lease.release();
    return emptied || removed;
}

bool VLStateFolderLock::endSession(std::chrono::milliseconds patience)
{
    struct Removal {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool removed = false;
    };
    const auto removal = std::make_shared<Removal>();
    std::thread([this, removal] {
        const bool removed = unlockAndRemoveMarker();
        std::lock_guard guard(removal->mutex);
        removal->done = true;
        removal->removed = removed;
        removal->ended.notify_all();
    }).detach();
    bool finished = false;
    bool removed = false;
    {
        std::unique_lock guard(removal->mutex);
        finished = removal->ended.wait_for(guard, patience, [&] { return removal->done; });
        removed = removal->removed;
    }
    if (!finished) {
        VLLogWarning(QStringLiteral("The state folder's drive did not answer; %1 stays").arg(m_path));
        VLQuitDeadline::noteWorkLeftRunning();
    } else if (!removed) {
        VLLogWarning(QStringLiteral("Could not remove %1").arg(m_path));
    }
    releaseLocks();
    return removed;
}
