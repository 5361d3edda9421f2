#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class VLTemporaryFileJournal;

// The films that an interrupted write-back left incomplete and that the
// program cannot finish by itself any more (its copy kept beside the film,
// its hidden folder gone or not this user's, its record unprovable or of
// another machine), one record each, kept in the application's state folder
// ("incomplete-films", beside the journal of temporaries) until the film is
// whole (it holds its optimised copy, told by the copy's SHA-256, or the
// program finished it) or proven gone from its place (the file it was in
// its folder under no name, and at its name nothing, or a file of this
// user's: another user's file there may hide it, renamed away). Each
// record holds the facts the user is told: the film, why (a reason of a
// fixed set), and where its whole copy is; every launch tells each open one
// again, never only once, in words made from those facts then (never prose
// read from the file, which another writer could fill). Nothing here writes
// into a film: a record stale or planted (the state folder put back from a
// backup) can only make the program say something, which it checks against
// the film first; a film whose drive does not answer is told as waiting for
// it, never waited on (VLDriveAnswer). A write-back that the
// program may still finish (its drive away, its owner still running) is
// recorded by its journal entry instead, which every launch meets. Records
// are read and written under a lock of the file; no mutex is held across a
// call on the state folder's drive. Any thread but the main thread.
class VLIncompleteFilms {
public:
    using Tell = std::function<void(const QString &message)>;

    // Why a film is told incomplete.
    enum class Reason {
        // A record of an older version: only that its write-back was cut short.
        Unknown,
        // Written into, and the write-back cannot be finished.
        Incomplete,
        // Perhaps written into; the write-back is not finished.
        MaybeIncomplete,
        // It left its place after writing into it had begun.
        Gone,
        // Its record names another machine id than this one's.
        OtherMachine,
        // The copy is not the one the write-back began with.
        CopyChanged,
        // The copy is missing or incomplete.
        CopyMissing,
        // Its hidden folder is not there any more.
        FolderMissing,
        // The hidden folder at its place is not one this user's program trusts.
        FolderNotTrusted,
        // The key that proves the program's own write-backs cannot be used now.
        KeyUnusable,
        // Another program wrote into it during its write-back.
        WrittenByAnother,
        // Its record names a reason this version does not know.
        Unrecognized,
        // Not a film told incomplete: the note a write-back makes when it
        // begins (its copy's size and SHA-256), never told, so that a later
        // look can prove the film whole by its content even where nothing
        // else of the write-back is left (its hidden folder gone, the state
        // folder put back from a backup made while it ran).
        WriteBackBegun,
    };

    struct Film {
        // Where the film is, or was when it was recorded.
        QString path;
        // Its file system's identity (VLFileSystemIdentity, "" where it has
        // none), device and inode when it was recorded.
        QString fileSystem;
        uint64_t device = 0;
        uint64_t inode = 0;
        // Whether it was at `path` then; false when it had already gone
        // from there (moved away or deleted, another file at its name): the
        // record then waits for the user to take the copy kept for it, or
        // to put it at the film's name.
        bool there = true;
        // Where its whole optimised copy is, "" where that is not known,
        // with the copy's size and SHA-256 where they are.
        QString copy;
        int64_t copySize = -1;
        QByteArray copyDigest;
        // What the user is told when it is recorded ("": the words made
        // from its facts); never kept: later launches tell the facts.
        QString message;
        // The film's status when its content was last found not whole
        // (size, modification and status times): it is not read again
        // until that changes.
        QByteArray lookedAt;
        Reason reason = Reason::Unknown;
        // The inode of its folder when its write-back began, or when it was
        // recorded at its name (0: not known): only that folder, not one put
        // at its name since, shows where the film went.
        uint64_t folderInode = 0;
    };

    // The records kept beside `journal` (in its folder).
    explicit VLIncompleteFilms(const VLTemporaryFileJournal &journal);
    // The records in the file `path` ("": none kept, nothing recorded).
    explicit VLIncompleteFilms(QString path);

    // Records `film` (in place of an earlier record of the same film) and
    // tells it with `tell` (none: its caller tells it), unless this run of
    // the program told it already. False, logged, where it cannot be
    // recorded: it is told all the same.
    bool open(const Film &film, const Tell &tell);
    // Ends the record of the film at `path` with `inode` (finished, or found
    // whole).
    void close(const QString &path, uint64_t inode);
    // Notes, never told, that the write-back into `film` begins, with its
    // copy's size and SHA-256 (reason WriteBackBegun); `endWriteBack` ends
    // the note where the write-back left the film as it was. A film later
    // recorded incomplete takes the copy's digest from it, and is proven
    // whole (no longer told) where its content is the copy's.
    void noteWriteBack(const Film &film);
    void endWriteBack(const QString &path, uint64_t inode);
    // The open records.
    QList<Film> films() const;
    // Ends the records whose film is whole or gone, and tells each one left
    // that this run of the program has not told yet.
    void tellOpen(const Tell &tell);

    // This run of the program tells the records (a launch's look is under
    // way or to come): what it has not told by its end, tellUntold tells.
    // Never calls on a drive.
    void expectTelling() const;
    // Tells each open record that this run has not told yet (its look held
    // by a drive, or not begun), from its facts alone: nothing on the film's
    // drive is asked, and the record stays. Only where expectTelling was
    // called; the file is read only where no look read it, and only where
    // its folder answers at once (where it does not, the user is told that
    // the record was not read and that the next launch tells its films:
    // VLIncompleteFilmsTelling::recordUnread). So are the write-backs the journal at
    // `journal` lists whose program is one this machine cannot judge
    // (VLIncompleteFilmsTelling::tellWrittenElsewhere).
    void tellUntold(const Tell &tell, const QString &journal = {});
    // The same at once, for a launch whose look cannot begin yet (its claim
    // on the state folder waits out another program's): what is told never
    // waits for that claim, which only decides whether the program may act.
    // Calls expectTelling.
    void tellBeforeLook(const Tell &tell, const QString &journal);

    static QString fileName();
    // What is told of `film` waiting for its drive, mounted at `mountPoint`,
    // which does not answer; its whole copy at `copy` ("": not known).
    static QString waitingForSilentDrive(const QString &film, const QString &mountPoint, const QString &copy);

private:
    // The open records and the write-backs' notes.
    QList<Film> records() const;
    QList<Film> read(int fd) const;
    bool change(const std::function<bool(QList<Film> &films)> &edit);
    // Ends the records `which` picks.
    void remove(const std::function<bool(const Film &film)> &which);

    QString m_path;
};
