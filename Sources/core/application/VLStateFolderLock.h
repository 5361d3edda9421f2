#pragma once

#include "core/application/VLStateFolderLockLease.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

// The claim of one running program on its state folder (the saved list, the
// crash clean-up, the logs). A second program of the same user on the same
// folder (another login, a remote shell, another D-Bus session, a sandbox
// with a network of its own) is refused while the first runs, whatever
// happened to the folder meanwhile.
//
// Three claims make it. The first lives outside the folder, so that removing,
// moving or write-protecting the folder, or deleting the marker, does not
// free it: an exclusive flock on a file named after the folder's path in the
// user's runtime folder ($XDG_RUNTIME_DIR, else /run/user/<uid>), which every
// session of the user shares and nobody else may enter; a runtime folder that
// is not the user's own with mode 0700 is not used; a sandbox with a runtime
// folder of its own does not see it. The second is an exclusive flock on the
// folder that holds the state folder, which stays where it is when the state
// folder is moved or replaced, and which every session sharing the home
// sees, also one in a sandbox with its own runtime folder, bus and network
// (a holder it cannot name is told by the kernel's list of locks). The third
// is the file "session.running" in the folder, both a lock and the crash
// marker: the
// program holds an exclusive flock on it and removes it when it quits; it
// tells the folder reached through another path, and a marker with a process
// id in it that can be locked was left by a program that ended without
// quitting; it names the holder's machine and boot too, and one of another
// machine is never taken for this machine's. The running program checks
// before each save that the marker it holds is still the one in the folder at
// the path (checkClaim()), as the folder may have been moved or replaced, and
// another program may have claimed the new one.
//
// None of the flocks reaches another machine where the folder is on a share
// whose locks stay on each machine. So the holder also keeps a lease in the
// folder (VLStateFolderLockLease) that it renews: a live lease of another
// machine refuses a second program as the locks do, a stale one is taken
// over and the user told whose it was, and a program whose lease another
// machine took over has lost the folder (checkClaim()).
//
// A descriptor the claims were held through is closed only when the lock
// goes, never while another thread may still call through it (the quit
// lets go of the locks while a thread may wait in a call on the folder's
// drive): a descriptor closed and reused meanwhile would unlock or truncate
// another file.
class VLStateFolderLock {
public:
    // `runtimeFolder` empty: the user's runtime folder.
    explicit VLStateFolderLock(const QString &folder, const QString &runtimeFolder = {},
                               VLStateFolderLockLease::Timing leaseTiming = {});
    ~VLStateFolderLock();
    VLStateFolderLock(const VLStateFolderLock &) = delete;
    VLStateFolderLock &operator=(const VLStateFolderLock &) = delete;

    enum class Result {
        Locked,
        // Another program holds the lock: this one must leave the folder alone.
        HeldByAnother,
        // The marker can neither be made nor opened (a read-only or full
        // folder): no other program of the user runs on the folder, but what
        // an earlier one left cannot be told.
        Unavailable,
    };
    // Takes the claims and writes this process (its id, machine, boot and
    // pid namespace) into them. `error`
    // names the holder, or says why the marker cannot be used. Any thread
    // (it waits on the folder's drive). Once the locks have been let go of
    // (releaseLocks), nothing more is claimed.
    Result lock(QString *error);
    bool isLocked() const { return m_descriptor >= 0; }
    // After lock(): why the claim outside the folder or the lease could not
    // be made, "" when they were. Only the marker then keeps a second
    // program off (and not once the folder is moved, removed or made
    // read-only), or no program of another machine is.
    QString claimProblem() const { return m_claimProblem; }
    // After lock(): the marker was there, left by a session that did not
    // end normally.
    bool previousSessionEndedAbnormally() const { return m_previousSessionEndedAbnormally; }
    // After lock(): for the user, whose stale lease (another computer's
    // program that stopped renewing it) was taken over; "" for none.
    QString takeoverNote() const { return m_takeoverNote; }
    // While lock() waits out another program's stale lease: whose, for the
    // user (VLStateFolderLockLease::waitingProbe). Any thread.
    std::function<QString()> waitingProbe() const { return m_lease.waitingProbe(); }
    // At the end of a normal quit: removes the marker (or empties it where
    // the folder cannot be written), then lets go of the claims. False when
    // the marker still says the session is running. Waits on the folder's
    // drive.
    bool unlockAndRemoveMarker();
    // The quit's end of the session: unlockAndRemoveMarker on a thread of
    // its own, waited for at most `patience`; a removal that outlives it is
    // logged and recorded as work left running (VLQuitDeadline), and issues
    // no further call once the locks are let go of, which they are then
    // (releaseLocks). The lock must outlive the removal (the application's
    // lives as long as the process). False when the marker stays.
    bool endSession(std::chrono::milliseconds patience);

    QString markerPath() const { return m_path; }
    // Lets go of the three locks now, without the marker (any thread, also
    // while another one waits in a call on the folder's drive): the end of
    // the process, which a thread the kernel keeps in such a call would
    // otherwise hold them past. The claim outside the folder is emptied too.
    // Closes nothing.
    void releaseLocks();

    enum class Claim {
        // The marker held is the one in the folder at the path.
        Held,
        // The folder at the path was moved, removed or replaced, and
        // nobody held the marker there: this program holds it now.
        Reclaimed,
        // The folder at the path is another program's (or its marker
        // cannot be made): this program must not save there.
        Lost,
    };
    // Whether this program still holds the folder at its path, claiming it
    // again where nobody else does; `why` says what happened otherwise.
    // Any thread.
    Claim checkClaim(QString *why);

private:
    Result claimOutsideFolder(QString *error);
    Result claimParentFolder(QString *error);
    // The marker locked, its descriptor in `locked`; `writable` tells
    // whether it can be written (nameMarker).
    Result lockMarker(QString *error, int *locked, bool *writable);
    // Writes this process (id, machine, boot, host) into the marker.
    void nameMarker(int marker, QString *error);
    // Whether the marker held names this process (not a program of another
    // machine that claimed the folder meanwhile).
    bool markerNamesThisProcess(int marker) const;
    void releaseClaim();
    // Keeps a descriptor no longer used until the lock goes (see above).
    void retire(int descriptor);

    QString m_path;
    QString m_runtimeFolder;
    std::mutex m_mutex;
    QString m_claimProblem;
    // Atomic: releaseLocks() reads them without the mutex.
    std::atomic<int> m_claim = -1;
    std::atomic<int> m_parentClaim = -1;
    std::atomic<int> m_descriptor = -1;
    // Set once the locks are let go of: nothing is claimed or removed after.
    std::atomic<bool> m_released{false};
    std::mutex m_retiredMutex;
    std::vector<int> m_retired;
    bool m_previousSessionEndedAbnormally = false;
    QString m_takeoverNote;
    VLStateFolderLockLease m_lease;
    bool m_leaseTaken = false;
};
