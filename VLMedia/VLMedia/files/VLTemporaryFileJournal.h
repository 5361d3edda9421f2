#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class VLWriteBackTrust;

// The record of the temporary files and folders the program makes beside
// videos: each is recorded before it is made and dropped from the record once
// it was renamed into place or removed. After a kill or a crash the entries
// left are exactly what the killed run made, and only those are cleaned up;
// a user's file with a similar name never is.
//
// The record is a small text file, one line per change ("+" an entry, "p"
// the progress of a write-back, "t" where a failed write-back write stopped
// inside a piece, "i" the inode of an optimiser's folder once made, "-" its
// end), each line ending in the checksum of the rest
// of it (" c=<crc32>"): a line cut short or damaged is skipped, never read
// as another value. Lines of older records have no checksum: their entries
// are removed as before, but a write-back they name is never finished (its
// copy is kept beside its file and the user told). The file is emptied
// whenever no entry is left. An entry reaches the disk before its temporary
// is made. When the file grows, it is rewritten with only its open entries
// into a file beside it that replaces it in one rename, so a kill or a power
// cut at any moment leaves the old record or the new one. Several processes
// may share it: every change is made under an exclusive lock of the file
// (taken again on the new file when another process replaced it), and each
// entry names the process that made it (its id and start time), so that a
// clean-up never takes a running process's temporaries for leftovers. The
// owner also names its machine and boot: the journal may sit on a share that
// several machines mount, whose processes this machine cannot see, and an
// entry of another machine is never judged by this machine's processes. A
// symbolic link at its name is never followed to write; see refusal(). Any
// thread. How the records make a write-back safe: files/README.md.
class VLTemporaryFileJournal {
public:
    enum class Kind {
        // A temporary file, renamed into place or removed when done.
        File,
        // A folder of the optimiser, removed with the files in it when done.
        OptimizingFolder,
        // An optimised copy (`path`) being written back into the file
        // `target` it was made from; left after a kill, the write-back is
        // finished from it.
        WriteBack,
        // An empty file made at a final name to claim it before a file is
        // renamed over it (where the file system can rename only by
        // replacing); removed after a kill only while it is still empty.
        NameClaim,
    };
    // The file a write-back goes into, as it was when the write-back began
    // (for an optimiser's folder, only its file system, medium and path
    // within it, as it was made):
    // its file system's identity (VLFileSystemIdentity, "" where it has none)
    // and device, its inode, and its size then (-1 where an older record
    // does not say). The device number is used only where the file system
    // has no identity: a drive attached again gets another one.
    struct WriteBackTarget {
        uint64_t device;
        uint64_t inode;
        int64_t originalSize;
        QString fileSystem;
        // The medium (VLFileSystemIdentity::mediumOf) it was on, "" where
        // it is not known: a block-for-block copy of the drive has the
        // same identity and another medium.
        QString medium;
        // Its path within its file system (VLFileSystemIdentity::
        // pathInFileSystem), "" where not known: its drive mounted
        // elsewhere, it is found there.
        QString pathInFileSystem;
        bool isKnown() const { return inode != 0 && originalSize >= 0; }
    };
    // Where a write-back write that failed stopped inside a piece of the
    // file (a short write, EIO or a full disk part-way through a page): the
    // piece holds the copy before `at` and its former content from `at` on,
    // whose checksum is `formerChecksum`.
    struct TornPiece {
        int64_t at = -1;
        uint32_t formerChecksum = 0;
        bool isKnown() const { return at >= 0; }
    };
    struct Entry {
        Kind kind = Kind::File;
        QString path;
        QString target;
        int64_t size = 0;
        WriteBackTarget targetFile{};
        // How far a write-back had come: every byte before it is written
        // and synced.
        int64_t progress = 0;
        TornPiece torn;
        // An optimiser's folder: its inode once it was made, which tells it
        // from another folder put at its name; 0 where not recorded (an
        // older record, or a kill before it was).
        uint64_t folderInode = 0;
        // The entry and every change of it came in whole, checked lines; an
        // entry of an older record has no checksums, and a write-back it
        // names is not finished.
        bool checked = true;
        // "<pid>:<start>:<machine>:<boot>" (currentOwner()); an older
        // record's "<pid>:<start>" names no machine and is taken for this
        // machine's.
        QString owner;
        // When the entry was recorded, in seconds since 1970; 0 when an older
        // record did not say.
        int64_t recorded = 0;
        // Whether the process that recorded the entry may still run: false
        // only when it is known to have ended (VLRecordOwner::standing: this
        // machine's process that is gone, or of an earlier boot this
        // machine recorded as its own). An entry of another machine, or of
        // a copy of this one under a boot of its own, may always still be
        // that machine's running program's: only its own machine tells
        // when it ended.
        bool ownerIsRunning() const;
        // Whether the owner ran elsewhere: on another machine, or on a copy
        // of this one (its machine id under a boot this machine never ran).
        bool ownerIsOnAnotherMachine() const;
        // The machine the owner names; "" for an older record.
        QString ownerMachine() const;
    };

    // The journal at `path`, with the application's `trust`
    // (VLWriteBackTrust, kept beside it in the state folder), which seals
    // the records of its write-backs and proves them; without one a
    // write-back is not begun and none is finished.
    explicit VLTemporaryFileJournal(QString path, std::shared_ptr<VLWriteBackTrust> trust = {});
    ~VLTemporaryFileJournal();
    VLTemporaryFileJournal(const VLTemporaryFileJournal &) = delete;
    VLTemporaryFileJournal &operator=(const VLTemporaryFileJournal &) = delete;

    QString path() const { return m_path; }
    const std::shared_ptr<VLWriteBackTrust> &trust() const { return m_trust; }

    // Records an entry of this process (a write-back entry with its target,
    // the copy's size and the target file); it is on the disk when this
    // returns. False, logged, with why in `error`, when the journal cannot be
    // written: the temporary must then not be made, as a crash would leave
    // it unknown to every later clean-up.
    bool record(Kind kind, const QString &path, const QString &target = {}, int64_t size = 0,
                const WriteBackTarget &targetFile = {}, QString *error = nullptr);
    // Records that the write-back of `path` (an entry of `owner`) has
    // written and synced everything before `progress`; on the disk when this
    // returns. False, logged, with why in `error`, when it cannot be written.
    bool recordProgress(const QString &owner, const QString &path, int64_t progress, QString *error = nullptr);
    // Records where a failed write of the write-back of `path` stopped
    // inside a piece; on the disk when this returns.
    bool recordTornPiece(const QString &owner, const QString &path, const TornPiece &torn, QString *error = nullptr);
    // Records the inode of this process's optimiser's folder `path`, made.
    bool recordFolderInode(const QString &path, uint64_t inode, QString *error = nullptr, const QString &owner = {});
    // Ends this process's entry for `path` (or the entry of `owner`, a
    // process that ended, once its leftover is dealt with).
    void forget(const QString &path, const QString &owner = {});
    // The entries not ended, in the order they were recorded.
    QList<Entry> entries() const;
    // Why the journal cannot be used, "" when it can: its name is a
    // symbolic link (never followed to write) or not a regular file.
    QString refusal() const;
    // The entries of a journal that is refused, read through the link (a
    // regular file of this user, at most 16 MiB) and never written: what a
    // killed session left there is told the user and kept, not finished.
    QList<Entry> entriesOfRefused() const;
    // For each entry whose process no longer runs, in the order recorded:
    // `settle` answers whether the entry is done with (its temporary was
    // removed or is gone); the entries it keeps stay recorded (those of an
    // older record without a time get the present one).
    void settleLeftovers(const std::function<bool(const Entry &)> &settle);

    // The journal the framework records its temporaries in (the job's
    // output, the optimiser's folder and copies, the MP4 library's
    // replacements); none, and nothing recorded, until the application sets
    // one.
    static void setShared(const std::shared_ptr<VLTemporaryFileJournal> &journal);
    static std::shared_ptr<VLTemporaryFileJournal> shared();
    // Record in and end in the shared journal; nothing (and true) without
    // one. False with why in `error` when the entry could not be recorded.
    static bool recordShared(Kind kind, const QString &path, QString *error = nullptr);
    // An optimiser's folder with where its drive is (`where`: the file
    // system's identity, medium and the folder's path within it; inode,
    // device and size unused).
    static bool recordSharedOptimizingFolder(const QString &path, const WriteBackTarget &where, QString *error = nullptr);
    static bool recordSharedWriteBack(const QString &copy, const QString &target, int64_t size,
                                      const WriteBackTarget &targetFile, QString *error = nullptr);
    static bool recordSharedProgress(const QString &path, int64_t progress, QString *error = nullptr);
    static bool recordSharedTornPiece(const QString &path, const TornPiece &torn, QString *error = nullptr);
    static bool recordSharedFolderInode(const QString &path, uint64_t inode, QString *error = nullptr);
    static void forgetShared(const QString &path);

    // This process as entries name it: "<pid>:<start>:<machine>:<boot>".
    static QString currentOwner();
    // This machine's id and this boot's, as owners name them
    // (VLRecordOwner).
    static QString thisMachine();
    static QString thisBoot();
    // The open entries of a journal's text.
    static QList<Entry> parse(const QByteArray &text);

private:
    // Opens the journal and takes its lock, on the file that has its name
    // now; false with errno set when it cannot be opened. A symbolic link at
    // its name is not followed (ELOOP): nothing is written through it.
    bool lockFile();
    void unlockFile();
    QByteArray readAll() const;
    bool append(const QByteArray &text);
    // Appends `line` under the lock; false, logged, with "Cannot record
    // <what> <path> in <journal>: <why>" in `error`, when it cannot.
    bool appendLocked(const QByteArray &line, const QString &what, const QString &path, QString *error);
    // Replaces the journal by one holding only `entries`.
    bool rewrite(const QList<Entry> &entries);

    QString m_path;
    const std::shared_ptr<VLWriteBackTrust> m_trust;
    mutable std::mutex m_mutex;
    int m_fd = -1;
};
