#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The lease of the program holding a state folder: the file "session.lease"
// in it, naming the holder (machine, boot, process, host) and renewed by it
// every few seconds. It keeps a second machine off a state folder on a share
// whose file locks stay on each machine (sshfs, some SMB and NFS set-ups),
// where the flocks of VLStateFolderLock reach no other machine.
//
// Who else writes it: the same program on another machine sharing the folder
// (its own lease, renewed or left behind by a crash or a share that stopped
// answering it), a copy put back from a backup, any program of the user's. So
// a lease is judged only by what this machine can see for itself:
// - this process's own, or one of this machine's in this boot and this
//   process's pid namespace: by its process (id and start), which this
//   machine knows;
// - another machine's, or one of this machine id's in another boot (a
//   reboot, or a machine cloned with its id) or in another pid namespace (a
//   launch in a sandbox, which this one cannot see): by watching it over this
//   machine's own monotonic
//   clock. A lease that changes while watched is renewed: its program runs,
//   and this one must not. One that does not change for StaleAfter is stale.
//   The time written in it is the other machine's clock and is only told,
//   never compared with this machine's. (Only to tell a lease found in place
//   of this program's as a takeover is it set against its file's time.)
// A lease that cannot be read as one is watched like another machine's.
//
// Renewing, the holder checks first that the lease is still the one it wrote
// last: a lease replaced (another machine judged this one stale, its share
// having stopped answering it) or removed means the folder is no longer this
// program's, and it stays so (isHeld()). Any thread; the calls that wait on
// the folder's drive say so.
class VLStateFolderLockLease {
public:
    struct Timing {
        // How often the holder renews its lease.
        std::chrono::milliseconds renewal{2000};
        // How long another machine's lease must stay unchanged to be stale.
        std::chrono::milliseconds staleAfter{15000};
        // How often a watched lease is read.
        std::chrono::milliseconds look{250};
    };

    struct Holder {
        QString machine;
        QString boot;
        // Its pid namespace (VLRecordOwner::thisPidSpace), "" in older leases.
        QString pidSpace;
        QString host;
        qint64 pid = 0;
        // The process's start in clock ticks since boot (as /proc gives it).
        QByteArray started;
        // How often it was renewed.
        qint64 renewals = 0;
        // When it was renewed last, by the holder's clock (ms since 1970).
        qint64 renewed = 0;
        // When its program quit, by its clock; 0 while it runs. A program
        // that took the lease over from another leaves it so at its quit,
        // for the program it took it from (which may still run) to learn
        // who took the folder, and that it has ended. It claims nothing.
        qint64 released = 0;

        // Who it is, as far as this machine can tell: the machine, boot and
        // pid namespace it names, never "this computer" for one of another.
        QString description() const;
        QByteArray encode() const;
        // None when `bytes` is not a lease.
        static std::optional<Holder> decode(const QByteArray &bytes);
        // This process.
        static Holder ofThisProcess();
        bool isSameProcess(const Holder &other) const;
    };

    enum class Taken {
        // The lease is this program's now.
        Taken,
        // Another program holds it and renews it (or runs on this machine).
        HeldByAnother,
        // The lease cannot be read or written (a folder that cannot be
        // written): the flocks alone keep a second program off.
        Unavailable,
    };

    explicit VLStateFolderLockLease(const QString &folder);
    VLStateFolderLockLease(const QString &folder, Timing timing);
    ~VLStateFolderLockLease();
    VLStateFolderLockLease(const VLStateFolderLockLease &) = delete;
    VLStateFolderLockLease &operator=(const VLStateFolderLockLease &) = delete;

    QString path() const;
    const Timing &timing() const;

    // Takes the lease: at once where there is none, where it is this
    // machine's in this boot and its process ended, or where it is this
    // process's; after watching for up to StaleAfter otherwise. `why`
    // names the holder when refused, or why it is unavailable; `note`, for
    // the user, whose stale lease was taken over. Renews it from then on.
    // Waits on the folder's drive; `abandoned` answering true (the quit)
    // ends the watch with Unavailable.
    Taken take(QString *why, QString *note, const std::function<bool()> &abandoned = {});
    // While take() waits out another program's lease: whose it is and that
    // it is waited out, for the user; "" otherwise. Any thread, also after
    // this lease is gone.
    std::function<QString()> waitingProbe() const;
    // Whether the lease taken is still this program's (read now); `why`
    // says what happened to it otherwise. Waits on the folder's drive.
    bool isHeld(QString *why) const;
    // Whether another program's lease stands in place of the one taken
    // (read now, or found so by a renewal): `why` then names it, as the one
    // that took the folder over (and whether it has quit since) only where
    // its file was written after this program's last renewal; a lease as
    // old as that, of a folder put back or synced into place, is told as
    // the folder holding that program's claim. False
    // where the lease is this program's, or gone (a folder moved or
    // replaced). Waits on the folder's drive.
    bool isTakenOver(QString *why) const;
    // Stops renewing; removes the lease where it is still this process's,
    // or, where this program took it over from another, leaves it as
    // released (Holder::released). Waits on the folder's drive.
    void release();
    // Stops renewing, touching nothing (the end of the process while a call
    // on the drive may not answer). Any thread.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};
