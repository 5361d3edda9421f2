#pragma once

#include <QString>

#include <memory>

class QSocketNotifier;

// The claim of one running program on its state folder (the saved list, the
// crash clean-up, the logs). A second program of the same user on the same
// folder (another login, a remote shell, another D-Bus session) is refused
// while the first runs, whatever happened to the folder meanwhile.
//
// Two claims make it. The first is a name of the user's own, kept for as long
// as the program runs: an abstract local socket named after the user and the
// folder's path, which lives outside the folder, so that removing, moving or
// write-protecting the folder, or deleting the marker, does not free it. The
// second is the file "session.running" in the folder, both a lock and the
// crash marker: the program holds an exclusive flock on it and removes it
// when it quits; it tells the folder reached through another path, and a
// marker with a process id in it that can be locked was left by a program
// that ended without quitting.
class VLStateFolderLock {
public:
    explicit VLStateFolderLock(const QString &folder);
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
    // Takes the lock and writes this process's id into the marker. `error`
    // names the holder, or says why the marker cannot be used. With an
    // application object, on its thread.
    Result lock(QString *error);
    bool isLocked() const { return m_descriptor >= 0; }
    // After lock(): the marker was there, left by a session that did not
    // end normally.
    bool previousSessionEndedAbnormally() const { return m_previousSessionEndedAbnormally; }
    // At the end of a normal quit: removes the marker (or empties it where
    // the folder cannot be written), then lets go. False when the marker
    // still says the session is running.
    bool unlockAndRemoveMarker();

    QString markerPath() const { return m_path; }

private:
    Result claimName(QString *error);
    Result lockMarker(QString *error);

    QString m_path;
    int m_claim = -1;
    std::unique_ptr<QSocketNotifier> m_claimNotifier;
    int m_descriptor = -1;
    bool m_previousSessionEndedAbnormally = false;
};
