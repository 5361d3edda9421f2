#include "core/application/VLStateFolderLockLease.h"

#include "core/application/VLMachineBoots.h"

#include "core/controller/VLSavedListStamp.h"

#include "VLLogger.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray LeaseMagic = "vidlore-lease 1";
constexpr qint64 LeaseLargest = 4096;

enum class LeaseFile { Missing, Read, Unreadable };

// A file's modification time in ms since 1970, by the clock of the drive
// that holds it.
qint64 leaseFileTime(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The lease at `path` as it is now: never followed through a link, never
// waiting on what a name there may be (a pipe), at most 4 KiB. `modified`
// is when its file was last written, by the drive's clock (0 unknown).
LeaseFile leaseRead(const QString &path, QByteArray *bytes, QString *problem = nullptr, qint64 *modified = nullptr)
{
    bytes->clear();
    if (modified)
        *modified = 0;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return LeaseFile::Missing;
        if (problem)
            *problem = QString::fromLocal8Bit(std::strerror(errno));
        return LeaseFile::Unreadable;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        // Something else at its name is no lease, but taken for one of
        // another program: it is watched, never removed.
        bytes->append("not a file");
        return LeaseFile::Read;
    }
    if (modified)
        *modified = leaseFileTime(info);
    char buffer[LeaseLargest];
    qint64 at = 0;
    while (at < LeaseLargest) {
        const ssize_t got = ::read(descriptor, buffer + at, size_t(LeaseLargest - at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        at += got;
    }
    ::close(descriptor);
    bytes->append(buffer, int(at));
    return LeaseFile::Read;
}

QString leaseErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The writer's own file beside the lease: named by machine, boot and
// process (VLRecordOwner::nameTag), so that no other writer removes or
// renames it, nor a copy of this machine.
QString leaseTemporaryPath(const QString &path, qint64 pid)
{
    return path + QLatin1Char('.') + VLRecordOwner::nameTag() + QLatin1Char('-') + QString::number(pid);
}

// Writes the lease whole beside it and renames it into place; false with
// why. With `expected`, only while the lease there is still that one (read
// again right before the rename: a write held by a drive that stopped
// answering may end after another machine took the lease over); `replaced`
// then says so. The file's time, set by the folder's drive, tells how this
// machine's clock stands to the drive's.
// `fileTime`: when the lease written was, by the drive's clock (0 unknown).
bool leaseWrite(const QString &path, const QByteArray &bytes, QString *problem, const QByteArray *expected = nullptr,
                bool *replaced = nullptr, qint64 *fileTime = nullptr)
{
    if (fileTime)
        *fileTime = 0;
    const QString temporary = leaseTemporaryPath(path, qint64(::getpid()));
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        *problem = leaseErrorText(errno);
        return false;
    }
    bool written = ::write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size();
    int error = errno;
    struct stat info {};
    const bool timed = written && ::fstat(descriptor, &info) == 0;
    if (::close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && expected) {
        QByteArray found;
        if (leaseRead(path, &found) != LeaseFile::Read || found != *expected) {
            ::unlink(name.constData());
            *replaced = true;
            *problem = QStringLiteral("the lease was replaced");
            return false;
        }
    }
    if (written && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(name.constData());
        *problem = leaseErrorText(error);
        return false;
    }
    if (timed) {
        VLSavedListStamp::noteFolderClock(leaseFileTime(info), before, QDateTime::currentMSecsSinceEpoch());
        if (fileTime)
            *fileTime = leaseFileTime(info);
    }
    return true;
}

// What earlier processes of this machine left of their writes beside the
// lease (a kill between making the file and renaming it): only those whose
// owner is known to have ended (VLRecordOwner), never a copy's of this
// machine writing now.
void leaseRemoveLeftTemporaries(const QString &path)
{
    const QFileInfo lease(path);
    const QString prefix = lease.fileName() + QLatin1Char('.');
    for (const QString &name : QDir(lease.absolutePath()).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('-'));
        bool ok = false;
        // "<machine>-<pid>" of older versions: of this boot.
        const VLRecordOwner owner = parts.size() == 3   ? VLRecordOwner::named(parts.at(0), parts.at(1), parts.at(2).toLongLong(&ok))
                                    : parts.size() == 2 ? VLRecordOwner::named(parts.at(0), QString(), parts.at(1).toLongLong(&ok))
                                                        : VLRecordOwner();
        if (ok && owner.standing() == VLRecordOwner::Standing::Ended)
            QFile::remove(lease.absolutePath() + QLatin1Char('/') + name);
    }
}

// A lease of this machine id under another boot, written after this boot
// began (by the drive's clock, as this machine's clock stands to it): that
// boot ran while this one runs, so it is no earlier boot of this machine but
// a copy's (one made of this machine's disk while it ran holds the record of
// that boot too), whatever this machine's record of its boots says. Its
// records are left alone from then on. Where the clocks disagree, a reboot
// may be taken for a copy, which only leaves its records alone, told.
void leaseDisownBootSeenSinceThisBoot(const QString &path, const QString &boot)
{
    struct stat info {};
    QFile stat(QStringLiteral("/proc/stat"));
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !stat.open(QIODevice::ReadOnly))
        return;
    qint64 bootTime = 0;
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (line.startsWith("btime "))
            bootTime = line.mid(6).trimmed().toLongLong() * 1000;
    }
    const qint64 written = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000
                           - VLSavedListStamp::folderClockOffset();
    if (bootTime > 0 && written >= bootTime && VLRecordOwner::isBootOfThisMachine(boot)) {
        QString problem;
        VLMachineBoots::disown(boot, &problem);
        VLLogWarning(QStringLiteral("The lease %1 of boot %2 of this machine id was renewed after this boot began: it is "
                                    "a copy of this computer's, whose records are left alone")
                         .arg(path, boot));
    }
}

QString leaseSeconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

} // namespace

// MARK: the holder

QString VLStateFolderLockLease::Holder::description() const
{
    VLRecordOwner owner;
    owner.pid = pid;
    owner.started = started;
    // A lease names its machine always: one naming none is of no machine
    // known, never this one.
    owner.machine = machine.isEmpty() ? QStringLiteral("?") : machine;
    owner.boot = boot;
    owner.pidSpace = pidSpace;
    return owner.description(host);
}

QByteArray VLStateFolderLockLease::Holder::encode() const
{
    QByteArray bytes = LeaseMagic + '\n';
    bytes += "machine=" + machine.toLatin1() + '\n';
    bytes += "boot=" + boot.toLatin1() + '\n';
    bytes += "pidspace=" + pidSpace.toLatin1() + '\n';
    bytes += "host=" + host.toUtf8() + '\n';
    bytes += "pid=" + QByteArray::number(pid) + '\n';
    bytes += "started=" + started + '\n';
    bytes += "renewals=" + QByteArray::number(renewals) + '\n';
    bytes += "renewed=" + QByteArray::number(renewed) + '\n';
    if (released > 0)
        bytes += "released=" + QByteArray::number(released) + '\n';
    return bytes;
}

std::optional<VLStateFolderLockLease::Holder> VLStateFolderLockLease::Holder::decode(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines.first() != LeaseMagic)
        return std::nullopt;
    Holder holder;
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "machine")
            holder.machine = QString::fromLatin1(value);
        else if (key == "boot")
            holder.boot = QString::fromLatin1(value);
        else if (key == "pidspace")
            holder.pidSpace = VLRecordOwner::field(QString::fromLatin1(value.left(32)));
        else if (key == "host")
            holder.host = QString::fromUtf8(value).left(255);
        else if (key == "pid")
            holder.pid = value.toLongLong();
        else if (key == "started")
            holder.started = value.left(32);
        else if (key == "renewals")
            holder.renewals = value.toLongLong();
        else if (key == "renewed")
            holder.renewed = value.toLongLong();
        else if (key == "released")
            holder.released = value.toLongLong();
    }
    if (holder.machine.isEmpty() || holder.pid <= 0)
        return std::nullopt;
    return holder;
}

VLStateFolderLockLease::Holder VLStateFolderLockLease::Holder::ofThisProcess()
{
    Holder holder;
    holder.machine = VLRecordOwner::thisMachine();
    holder.boot = VLRecordOwner::thisBoot();
    holder.host = QSysInfo::machineHostName();
    const VLRecordOwner owner = VLRecordOwner::current();
    holder.pid = owner.pid;
    holder.started = owner.started;
    holder.pidSpace = owner.pidSpace;
    return holder;
}

bool VLStateFolderLockLease::Holder::isSameProcess(const Holder &other) const
{
    return machine == other.machine && boot == other.boot && pidSpace == other.pidSpace && pid == other.pid
           && started == other.started;
}

// MARK: the lease

struct VLStateFolderLockLease::Shared {
    QString folder;
    QString path;
    Timing timing;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool renewing = false;
    // What this process wrote last, and as whom; when its file was written,
    // by the drive's clock (0 unknown).
    QByteArray written;
    Holder holder;
    qint64 writtenFileTime = 0;
    // Why the lease is no longer this program's; "" while it is.
    QString lost;
    // The lease lost stood in another program's name (not removed).
    bool lostToAnother = false;
    // This program took the lease over from another one's stale lease.
    bool tookOver = false;
    // Whose claim take() waits out, for the user; "" when it waits for none.
    QString waiting;
    // Held while the lease file is written, so that a release never races
    // a renewal that would put the lease back.
    std::mutex writing;
};

namespace {

QString leaseTimeText(qint64 at)
{
    return QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Whether a lease found in place of this program's was written by its
// program after this one last renewed its own: its file is newer than that
// renewal's (both by the drive's clock), and its own time is not older than
// its file by more than clocks disagree (a copy made later of an old lease,
// its time not kept). A folder put back from a backup or synced into place
// holds a lease as old as the copy: such a lease took nothing over.
bool leaseWrittenAfter(const std::optional<VLStateFolderLockLease::Holder> &other, qint64 foundFileTime,
                       qint64 lastRenewalFileTime)
{
    if (!other || foundFileTime <= 0 || lastRenewalFileTime <= 0 || foundFileTime <= lastRenewalFileTime)
        return false;
    const qint64 ownTime = std::max(other->renewed, other->released);
    return ownTime > 0 && foundFileTime - ownTime <= VLSavedListStamp::ClockAllowance;
}

// Why a lease found in place of this program's takes the folder from it,
// telling only what is known: a takeover only where the lease found was
// written after this program's last renewal.
QString leaseLostText(const QString &path, bool removed, const QByteArray &found, qint64 foundFileTime,
                      qint64 lastRenewalFileTime)
{
    if (removed)
        return QStringLiteral("its lease %1 was removed while Vidlore ran").arg(path);
    const auto other = VLStateFolderLockLease::Holder::decode(found);
    const QString whose = other ? other->description() : QStringLiteral("another program");
    if (!leaseWrittenAfter(other, foundFileTime, lastRenewalFileTime)) {
        QString text = QStringLiteral("this program's claim on it (%1) is gone, and the folder now holds ").arg(path);
        if (!other)
            return text + QStringLiteral("a file there that is no claim Vidlore can read");
        text += QStringLiteral("a claim of %1").arg(whose);
        if (other->renewed > 0)
            text += QStringLiteral(", last renewed at %1 by that program's own clock").arg(leaseTimeText(other->renewed));
        if (other->released > 0)
            text += QStringLiteral(", marked as quit at %1 by that clock").arg(leaseTimeText(other->released));
        if (foundFileTime > 0 && lastRenewalFileTime > 0 && foundFileTime <= lastRenewalFileTime)
            text += QStringLiteral("; its file is not newer than this program's last renewal of its own claim (as a "
                                   "copy of the folder put back from a backup or synced into place holds)");
        return text + QStringLiteral("; Vidlore here does not claim the folder again, as that program may use it");
    }
    if (other->released > 0) {
        // It holds the folder no more, but what it saved there is later
        // than what this program knows of it: claiming the folder again
        // would save over that.
        return QStringLiteral("%1 took it over while Vidlore ran (this program's claim on it was not renewed in time: "
                              "its drive did not answer, or the computer slept), and has quit since, at %2 by its own "
                              "clock; Vidlore here does not claim the folder again, as that program may have saved "
                              "into it meanwhile")
            .arg(whose, leaseTimeText(other->released));
    }
    return QStringLiteral("%1 took it over while Vidlore ran (this program's claim on it was not renewed in time: its "
                          "drive did not answer, or the computer slept; it may have ended since)")
        .arg(whose);
}

// The renewals, on a thread of their own holding the shared state: a call
// on the folder's drive that does not answer holds only it. Each is made
// under the lease's writing lock, so that a release sees the lease as the
// last renewal left it.
void leaseRenew(const std::shared_ptr<VLStateFolderLockLease::Shared> &d)
{
    bool toldFailure = false;
    for (;;) {
        {
            std::unique_lock lock(d->mutex);
            d->wake.wait_for(lock, d->timing.renewal, [&] { return d->stopping; });
            if (d->stopping)
                break;
        }
        std::lock_guard writing(d->writing);
        QByteArray expected;
        VLStateFolderLockLease::Holder holder;
        qint64 lastFileTime = 0;
        {
            std::lock_guard lock(d->mutex);
            if (d->stopping)
                break;
            expected = d->written;
            holder = d->holder;
            lastFileTime = d->writtenFileTime;
        }
        QByteArray found;
        qint64 foundFileTime = 0;
        const LeaseFile state = leaseRead(d->path, &found, nullptr, &foundFileTime);
        QString lost;
        bool toAnother = state == LeaseFile::Read;
        if (state == LeaseFile::Missing || (state == LeaseFile::Read && found != expected))
            lost = leaseLostText(d->path, state == LeaseFile::Missing, found, foundFileTime, lastFileTime);
        QByteArray bytes;
        if (lost.isEmpty() && state == LeaseFile::Read) {
            ++holder.renewals;
            holder.renewed = QDateTime::currentMSecsSinceEpoch();
            bytes = holder.encode();
            QString problem;
            bool replaced = false;
            qint64 fileTime = 0;
            if (leaseWrite(d->path, bytes, &problem, &expected, &replaced, &fileTime)) {
                std::lock_guard lock(d->mutex);
                d->written = bytes;
                d->holder = holder;
                d->writtenFileTime = fileTime;
                toldFailure = false;
            } else if (replaced) {
                QByteArray now;
                qint64 nowFileTime = 0;
                toAnother = leaseRead(d->path, &now, nullptr, &nowFileTime) == LeaseFile::Read;
                lost = leaseLostText(d->path, !toAnother, now, nowFileTime, lastFileTime);
            } else if (!toldFailure) {
                toldFailure = true;
                VLLogWarning(QStringLiteral("Cannot renew the lease %1: %2").arg(d->path, problem));
            }
        }
        if (!lost.isEmpty()) {
            std::lock_guard lock(d->mutex);
            d->lostToAnother = toAnother;
            d->lost = QStringLiteral("The state folder %1 is no longer this program's: %2").arg(d->folder, lost);
            VLLogError(d->lost);
            break;
        }
    }
    std::lock_guard lock(d->mutex);
    d->renewing = false;
}

} // namespace

VLStateFolderLockLease::VLStateFolderLockLease(const QString &folder)
    : VLStateFolderLockLease(folder, Timing{})
{
}

VLStateFolderLockLease::VLStateFolderLockLease(const QString &folder, Timing timing)
    : d(std::make_shared<Shared>())
{
    d->folder = folder;
    d->path = folder + QStringLiteral("/session.lease");
    d->timing = timing;
}

VLStateFolderLockLease::~VLStateFolderLockLease()
{
    stop();
}

std::function<QString()> VLStateFolderLockLease::waitingProbe() const
{
    return [shared = d] {
        std::lock_guard lock(shared->mutex);
        return shared->waiting;
    };
}

QString VLStateFolderLockLease::path() const
{
    return d->path;
}

const VLStateFolderLockLease::Timing &VLStateFolderLockLease::timing() const
{
    return d->timing;
}

VLStateFolderLockLease::Taken VLStateFolderLockLease::take(QString *why, QString *note,
                                                           const std::function<bool()> &abandoned)
{
    const Holder me = Holder::ofThisProcess();
    leaseRemoveLeftTemporaries(d->path);
    QByteArray found;
    QString problem;
    LeaseFile state = leaseRead(d->path, &found, &problem);
    if (state == LeaseFile::Unreadable) {
        *why = QStringLiteral("Cannot read %1: %2").arg(d->path, problem);
        return Taken::Unavailable;
    }
    // A lease its program left as released at its quit claims nothing: it
    // is replaced at once.
    if (const std::optional<Holder> released = Holder::decode(found);
        state == LeaseFile::Read && released && released->released > 0)
        state = LeaseFile::Missing;
    if (state == LeaseFile::Read) {
        const std::optional<Holder> holder = Holder::decode(found);
        // Judged as every owner the folder records (VLRecordOwner).
        VLRecordOwner owner;
        if (holder) {
            owner.pid = holder->pid;
            owner.started = holder->started;
            owner.machine = holder->machine;
            owner.boot = holder->boot;
            owner.pidSpace = holder->pidSpace;
        }
        // One of another boot is watched even where this machine recorded
        // the boot as its own: a copy made of this machine's disk while it
        // ran holds that record too, and only the lease renewed or not
        // tells the two apart.
        const bool thisBoot = holder && owner.boot == VLRecordOwner::thisBoot();
        const VLRecordOwner::Standing standing = holder ? owner.standing() : VLRecordOwner::Standing::Elsewhere;
        if (standing == VLRecordOwner::Standing::ThisProcess) {
            // This process's own (the folder claimed again after a move).
        } else if (standing == VLRecordOwner::Standing::Running) {
            *why = QStringLiteral("Vidlore is already running with the state folder %1 (%2); quit it before starting "
                                  "another")
                       .arg(d->folder, holder->description());
            return Taken::HeldByAnother;
        } else if (standing == VLRecordOwner::Standing::Ended && thisBoot) {
            // This machine's, in this boot, its process gone.
        } else {
            // Another machine's, one of another boot (an earlier one, or a
            // copy of this machine's), or no lease this version reads: only
            // seen to change, or not, over this machine's own clock.
            const auto since = std::chrono::steady_clock::now();
            const QByteArray watched = found;
            const QString renewedAt =
                holder && holder->renewed > 0
                    ? QStringLiteral(" (it last renewed it at %1 by its own clock)")
                          .arg(QDateTime::fromMSecsSinceEpoch(holder->renewed).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    : QString();
            const QString whose = holder ? holder->description() : QStringLiteral("A program that wrote %1").arg(d->path);
            // Told meanwhile as what it is: the drive answers, and a claim is
            // waited out.
            {
                std::lock_guard lock(d->mutex);
                d->waiting = QStringLiteral("Vidlore waits up to %1 s to see whether %2, which holds it, still renews "
                                            "its claim on it%3")
                                 .arg(leaseSeconds(d->timing.staleAfter), whose, renewedAt);
            }
            const auto waited = qScopeGuard([shared = d] {
                std::lock_guard lock(shared->mutex);
                shared->waiting.clear();
            });
            while (state == LeaseFile::Read && std::chrono::steady_clock::now() - since < d->timing.staleAfter) {
                if (abandoned && abandoned()) {
                    *why = QStringLiteral("Vidlore quit before the lease %1 was judged").arg(d->path);
                    return Taken::Unavailable;
                }
                std::this_thread::sleep_for(d->timing.look);
                state = leaseRead(d->path, &found);
                if (state == LeaseFile::Read && found != watched) {
                    const std::optional<Holder> renewed = Holder::decode(found);
                    *why = QStringLiteral("Vidlore is already running with the state folder %1 (%2), which renews "
                                          "its claim on it; quit it there before starting Vidlore here")
                               .arg(d->folder, renewed ? renewed->description() : QStringLiteral("a program of unknown kind"));
                    return Taken::HeldByAnother;
                }
            }
            if (state == LeaseFile::Read) {
                {
                    std::lock_guard lock(d->mutex);
                    d->tookOver = true;
                }
                if (holder && holder->machine == me.machine && !thisBoot)
                    leaseDisownBootSeenSinceThisBoot(d->path, holder->boot);
                *note = QStringLiteral("%1 held the state folder %2 but did not renew its claim for %3 s%4, and Vidlore "
                                       "here uses the folder from now on. Vidlore cannot tell whether that program "
                                       "still runs, so what it left unfinished is kept as it is.")
                            .arg(whose, d->folder, leaseSeconds(d->timing.staleAfter), renewedAt);
            }
        }
    }
    Holder holder = me;
    holder.renewed = QDateTime::currentMSecsSinceEpoch();
    const QByteArray bytes = holder.encode();
    qint64 fileTime = 0;
    {
        std::lock_guard writing(d->writing);
        if (!leaseWrite(d->path, bytes, &problem, nullptr, nullptr, &fileTime)) {
            *why = QStringLiteral("Cannot write %1: %2").arg(d->path, problem);
            return Taken::Unavailable;
        }
    }
    std::lock_guard lock(d->mutex);
    d->written = bytes;
    d->holder = holder;
    d->writtenFileTime = fileTime;
    d->lost.clear();
    d->lostToAnother = false;
    if (!d->renewing && !d->stopping) {
        d->renewing = true;
        std::thread(leaseRenew, d).detach();
    }
    return Taken::Taken;
}

bool VLStateFolderLockLease::isHeld(QString *why) const
{
    QByteArray written;
    qint64 lastFileTime = 0;
    {
        std::lock_guard lock(d->mutex);
        if (!d->lost.isEmpty()) {
            if (why)
                *why = d->lost;
            return false;
        }
        written = d->written;
        lastFileTime = d->writtenFileTime;
    }
    // Read now, not only at the renewals: a save must not follow a
    // takeover that the next renewal would only find.
    std::lock_guard writing(d->writing);
    QByteArray found;
    qint64 foundFileTime = 0;
    const LeaseFile state = leaseRead(d->path, &found, nullptr, &foundFileTime);
    if (state == LeaseFile::Unreadable || (state == LeaseFile::Read && found == written) || written.isEmpty())
        return true;
    std::lock_guard lock(d->mutex);
    if (d->written != written)
        return true;
    d->lost = QStringLiteral("The state folder %1 is no longer this program's: %2")
                  .arg(d->folder, leaseLostText(d->path, state == LeaseFile::Missing, found, foundFileTime, lastFileTime));
    d->lostToAnother = state == LeaseFile::Read;
    VLLogError(d->lost);
    if (why)
        *why = d->lost;
    return false;
}

bool VLStateFolderLockLease::isTakenOver(QString *why) const
{
    QByteArray written;
    {
        std::lock_guard lock(d->mutex);
        if (!d->lost.isEmpty()) {
            *why = d->lost;
            return d->lostToAnother;
        }
        written = d->written;
    }
    if (written.isEmpty())
        return false;
    QByteArray found;
    // Gone is no takeover: the folder at the path is another folder, which
    // the caller claims again.
    {
        std::lock_guard writing(d->writing);
        if (leaseRead(d->path, &found) != LeaseFile::Read || found == written)
            return false;
    }
    return !isHeld(why);
}

void VLStateFolderLockLease::stop()
{
    std::lock_guard lock(d->mutex);
    d->stopping = true;
    d->wake.notify_all();
}

void VLStateFolderLockLease::release()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->wake.notify_all();
    }
    std::lock_guard writing(d->writing);
    QByteArray written;
    {
        // As the last renewal left it.
        std::lock_guard lock(d->mutex);
        if (!d->lost.isEmpty())
            return;
        written = d->written;
    }
    if (written.isEmpty())
        return;
    bool tookOver = false;
    Holder holder;
    {
        std::lock_guard lock(d->mutex);
        tookOver = d->tookOver;
        holder = d->holder;
    }
    QByteArray found;
    // Another program's lease, should it have taken over, stays.
    if (leaseRead(d->path, &found) != LeaseFile::Read || found != written)
        return;
    if (tookOver) {
        // The program it was taken from may still run, its drive having
        // stopped answering it: left released, the lease tells it who took
        // the folder and that it has ended. The next program replaces it.
        holder.released = QDateTime::currentMSecsSinceEpoch();
        QString problem;
        bool replaced = false;
        if (leaseWrite(d->path, holder.encode(), &problem, &written, &replaced) || replaced)
            return;
        VLLogWarning(QStringLiteral("Cannot leave the lease %1 as released: %2").arg(d->path, problem));
    }
    QFile::remove(d->path);
}
