#pragma once

// What the saved list's source files share: the state its background
// threads use (held by them, so that a call left waiting on the state
// folder's drive never outlives it) and the launch's readings. Included by
// VLSavedVideoList*.cpp only.

#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListStamp.h"
#include "core/controller/VLSavedVideoList.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborMap>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct VLSavedVideoList::Shared {
    explicit Shared(const QString &listPath);

    const QString path;
    // Every call on the state folder, in order: the launch's reading, lists
    // set aside, writes, removals. One that does not answer holds only it.
    std::shared_ptr<VLDispatchQueue> folderQueue;
    // The saves, one after another: each waits for the state folder a
    // while, else keeps the list locally (the local disk answers).
    std::shared_ptr<VLDispatchQueue> saveQueue;

    std::atomic<VLStateFolderLock *> lock{nullptr};
    std::atomic<bool> folderWritesHeld{false};
    // A call on the state folder did not answer in time and has not ended:
    // saves are kept locally meanwhile, without another call piling up.
    std::atomic<bool> folderStalled{false};
    // Given up at quit: no write renames its file over the list any more.
    std::atomic<bool> abandoned{false};
    std::atomic<int> writeCount{0};

    std::mutex mutex;
    // Guarded by the mutex.
    VLKeptListFolder kept;
    QString writePath;
    QString outsideClaim;
    // The saves beside the list this session made: its own to write over.
    QSet<QString> besideWritten;
    // Where the user was last told this session's videos are saved beside
    // the list, and why the next save goes beside it, not yet told (told
    // once it is placed, by the name it took).
    QString besideTold;
    QString besideWhy;
    bool besideWhyTold = false;
    // Why writes are held, where it is not a drive that did not answer.
    std::function<QString()> folderWritesHeldWhy;
    // The temporary file of the state folder's write under way.
    QString temporary;
    // The largest generation read or written; each save takes one more.
    qint64 generation = 0;
    // The latest time of the lists read or written: each save's is later.
    qint64 latestWritten = 0;
    // The list this session expects at the list's place: the one it read
    // there or wrote there last. Unknown while the state folder has not
    // answered. A list found there otherwise (a program on another machine
    // sharing the folder saved it) is kept aside before it is written over.
    enum class Expected { Unknown, Missing, Known };
    Expected expected = Expected::Unknown;
    VLSavedListStamp expectedStamp;
    // What this session's lists descend from.
    QMap<QString, qint64> basis;
    // The session started without the state folder's lists and has not read
    // them since (VLSavedListStamp::blind).
    bool blind = false;
    // The kept copy written by this session (or restored from), with its
    // generation; "" when there is none.
    QString keptFolder;
    QString keptCopy;
    qint64 keptGeneration = 0;
    // Saves are going to the kept copy (told once for each spell).
    bool keptSpell = false;
    // Files that go once the state folder holds a list of a generation above
    // theirs: temporaries of saves that never ended, kept copies covered by
    // the newest list.
    struct Retired {
        QString path;
        qint64 generation = 0;
        bool kept = false;
    };
    QList<Retired> retired;
    // Removed once the list itself is written (merged additions), each
    // only while it still holds the list merged (its stamp).
    QMap<QString, VLSavedListStamp> removals;

    // The stamp of the next save: one generation more, later than any list
    // read or written.
    VLSavedListStamp nextStamp();
    // A list read somewhere: later saves go above it.
    void sawGeneration(qint64 read);
    void sawList(const VLSavedListStamp &stamp);
    // Expects `stamp` at the list's place (or no list).
    void expectList(const std::optional<VLSavedListStamp> &stamp);
    QString folderOfList() const;
    // This session's saves go beside the list from the next one on, for
    // `why` (told with the file's name once a save is there).
    void goesBeside(const QString &why);
    // What the user is to hear of a save that went beside the list, once it
    // is placed at `placed` (or failed for `reason`): the reason it went
    // there and the file's real name, or the name it took where the one told
    // was taken meanwhile; "" when nothing changed. The one place a save
    // beside the list is told from.
    QString besidePlaced(bool written, const QString &placed, const QString &reason);
    // The kept folders' root, as set now.
    VLKeptListFolder keptListFolder();
};

struct VLSavedVideoList::SaveOutcome {
    // Into the state folder (or beside the list), kept locally, or nowhere.
    enum class Where { Folder, Kept, Nowhere } where = Where::Nowhere;
    QString error;
    // Kept: why the state folder did not take it, and where it went.
    QString kept;
    // The first save of a spell kept locally, or the first into the state
    // folder after one: the user hears of it.
    bool spellBegan = false;
    bool spellEnded = false;
    QString keptCopy;
};

// The state folder's lists as the launch reads them.
struct VLSavedVideoList::FolderReading {
    VLSavedVideoList::Reading list;
    VLSavedListStamp listStamp;
    bool listExists = false;
    // Where this session saves while the list cannot be read.
    QString besidePath;
    QString damagedCopy;
    bool damagedCopied = false;
    // Temporaries written whole, and those not (of this machine's
    // processes that ended: another machine's are that machine's to remove).
    QList<VLSavedListChoice::Candidate> temporaries;
    QStringList unfinished;
    // The whole temporaries this launch may not remove.
    QStringList othersTemporaries;
    QList<VLSavedVideoList::Addition> additions;
    // For the user: lists saved beside the list, and saves' temporaries,
    // that are not read (not the user's own, or writable by others).
    QStringList refusedAdditions;
    QList<VLSavedVideoList::SetAside> setAside;
};

// The kept copies and the generation noted for the list on this machine.
struct VLSavedVideoList::KeptReading {
    // The kept copies and the temporaries of their writes written whole.
    QList<VLSavedListChoice::Candidate> copies;
    // Temporaries not written whole.
    QStringList unfinished;
    QStringList unreadable;
    qint64 mark = 0;
    QList<VLSavedVideoList::SetAside> setAside;
};

// The launch's readings: the state folder's lists, on its thread, and the
// kept copies with the generation noted, on the saving thread.
std::shared_ptr<VLSavedVideoList::FolderReading> readStateFolder(const QString &path);
VLSavedVideoList::KeptReading readKeptCopies(const VLKeptListFolder &folder, const QString &path);

// "videos.<infix>-<time>-<VLRecordOwner::nameTag>-<pid>[-<n>].cbor" beside
// the list (older versions named "<time>-<machine>-<pid>"): no other running
// process, on this machine, in another pid namespace of it or on another
// machine sharing the folder, names a file so, and no file is at that name
// now. A name may still be taken before it is written (a process of this id
// that ended, the clock set back): each write there is placed without
// replacing what stands at it. Waits on the state folder.
QString savedListSibling(const QString &list, const QString &infix);
// The stamp of the list at `path` as its first bytes tell it; none when
// there is no file, and `readable` false when it cannot be read. Waits on
// the state folder.
std::optional<VLSavedListStamp> savedListStampAt(const QString &path, bool *readable);
// A list set aside as its bytes tell it.
VLSavedVideoList::SetAside savedListSetAside(const QString &path, const QByteArray &bytes);
// Whether a save's temporary file (named
// "<list>.saving-<machine>-<boot>-<pid>-<n>", VLRecordOwner::nameTag, or as
// older versions named it) may be removed by this process: one whose owner
// is known to have ended (VLRecordOwner).
bool savedListTemporaryIsLeftHere(const QString &name);
// Reads a file in the state folder, never through a symbolic link nor
// waiting on what is at its name; with `usersOwnOnly`, only a regular file
// of this user's that no other user may write. False with why ("<path>:
// <reason>"); `refused` says whether it was refused rather than unreadable.
bool savedListReadInFolder(const QString &path, bool usersOwnOnly, QByteArray *bytes, QString *why,
                           bool *refused = nullptr);
// Where a list set aside is kept in the state folder:
// "videos.not-restored-<time>-<machine>-<pid>-<n>.cbor" beside the list
// (VLKeptListFolder::notRestoredInfix), a name of this process's own.
QString savedListNotRestoredName(const QString &list);
// Writes a list set aside into the state folder at `aside` (made whole
// beside it under a hidden name first, so that no reader meets half a list),
// never over a file there; false with why. Waits on the state folder.
bool savedListWriteSetAside(const QString &aside, const QByteArray &bytes, QString *why);
// Whether two stamps are of the same save.
bool savedListSameSave(const VLSavedListStamp &a, const VLSavedListStamp &b);
