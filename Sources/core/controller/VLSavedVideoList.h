#pragma once

#include <QCborMap>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListStamp.h"

#include <chrono>
#include <functional>
#include <memory>

class VLStateFolderLock;

// The saved list of videos: a file (by default
// $XDG_STATE_HOME/vidlore/videos.cbor) holding the controller's restorable
// state, taken on the main thread and written on background threads, so the
// main thread never waits on the disk. An edit (a title, a tag, a track, a
// removal) is saved at once, or right after the save that runs: edits made
// meanwhile go together in that next save, however many come. Other changes
// (a status, the volumes read) are saved at most once per debounce interval
// (the first change after a quiet interval at once).
//
// The file is a run of records, one per video, each with its own length and
// digest (VLSavedListRecords), so that a damaged byte costs one entry. Each
// save records its generation (VLSavedListStamp): the newest list is the one
// of the highest generation, wherever it was found.
//
// Where the list goes: the state folder, whose calls run on a thread of
// their own (its drive may be a share that stops answering, a folder made
// read-only, a full or failing disk). A save it does not take within
// FolderPatience, for any reason, is kept in the user's private folder under
// /var/tmp (VLKeptListFolder), which survives log-out and reboot, and the
// user is told where (keptLocally), once for each spell. Saves go there until
// the state folder answers again; once it holds a newer generation, the kept
// copy goes.
//
// At launch every list that may be the newest is read, off the main thread:
// the state folder's, a save's temporary file written whole but never
// renamed, and the kept copies; VLSavedListChoice picks the newest. A list
// that holds changes the newest lacks is set aside and the user told; the
// others go once a newer list is saved. A state folder that does not answer
// within the launch's patience is not waited for: the program starts from the
// newest copy it can read and is told of the state folder's lists once it
// answers (folderAnsweredLate).
//
// A list that cannot be read at launch (its permissions, an I/O error) is
// not damaged: it is left where it is and never written over in that
// session; the session's saves go beside it
// ("videos.added-<time>-<machine>-<pid>.cbor") and are merged into the list
// at the next launch that can read it, never replacing an entry with an
// older one.
//
// The state folder may be shared by programs on several machines (a home on
// a share). A list this session neither read nor wrote found at the list's
// place is kept aside before the list is written over; lists set aside are
// kept in the state folder where every machine sees them, and told at every
// launch until the user takes one in or dismisses it.
class VLSavedVideoList : public QObject {
    Q_OBJECT
public:
    using StateProvider = std::function<QCborMap()>;

    VLSavedVideoList(const QString &path, StateProvider state, int debounceMs = 2000, QObject *parent = nullptr);
    ~VLSavedVideoList() override;

    // $XDG_STATE_HOME/vidlore/videos.cbor, ~/.local/state when XDG_STATE_HOME is unset.
    static QString defaultPath();

    // How long a save waits for the state folder before the list is kept
    // locally instead.
    static constexpr std::chrono::milliseconds FolderPatience{1500};

    QString path() const;
    // Where saves to the state folder go: the list, or the file beside it
    // while the list cannot be read or is no longer this session's.
    QString writePath() const;
    int debounceInterval() const { return m_interval; }
    // The folder kept copies go in: "vidlore-<uid>" under `root`
    // (VLKeptListFolder; the program's is VLKeptListFolder::systemRoot()).
    // Before the launch's reading. Without one, a save the state folder does
    // not take goes nowhere.
    void setKeptFolderRoot(const QString &root);
    // The kept copy this session writes to while the state folder does not
    // take the list; "" while it does.
    QString keptCopyPath() const;

    // Main thread: the list changed; a write follows, within the debounce
    // interval of the last one.
    void setNeedsSave();
    // Main thread: the user edited the list; a write follows at once, or
    // right after the one that runs (with every edit made meanwhile).
    void setEdited();
    // Main thread: `done` runs on the main thread once the edits made so far
    // are saved (or that save went nowhere, which writeFailed tells); at once
    // when none waits. Dropped when `context` is gone first.
    void whenEditsSaved(QObject *context, std::function<void()> done);
    // Main thread: takes the state and saves it now, waiting for the saves
    // before it: into the state folder, or where that does not take it
    // within FolderPatience, kept locally (`kept` then says where, for the
    // user). False (with `error`, which names the files and the reasons)
    // when it could be saved nowhere.
    bool saveNow(QString *error = nullptr, QString *kept = nullptr);
    // The same at quit, the state folder waited for at most `patience`. A
    // write that still waits on the folder's drive is given up (it renames
    // nothing any more, and its temporary file goes once the list is kept).
    bool saveBeforeQuit(std::chrono::milliseconds patience, QString *error, QString *kept);
    // Waits for the saves handed over so far (not for a call on the state
    // folder's drive that did not answer in time).
    void waitForWrites();

    struct Reading {
        QCborMap state;
        // Bytes changed or missing: `state` holds the whole entries.
        bool damaged = false;
        // The file is there but could not be read at all.
        bool unreadable = false;
        QString problem;
    };
    // Reads the state folder's list. Any thread (it waits on its drive).
    Reading read() const;
    // The saved state; an empty map when there is no file. Of a damaged file
    // (cut short, bytes changed) the whole entries are answered and
    // `damaged` is set; of a file that cannot be read, nothing, with
    // `damaged` set too.
    QCborMap load(bool *damaged = nullptr) const;

    // A list set aside: not restored (another list was saved later), or
    // found at the list's place saved by another program. It stays until the
    // user takes it in or dismisses it.
    struct SetAside {
        QString path;
        VLSavedListStamp stamp;
        int videos = 0;
        // Entries (or records) that could not be read whole: never taken in
        // as a whole, so the file stays.
        qint64 damaged = 0;
        // Why it is not read (too large), for the user; empty when it is.
        QString refused;
        // The videos it records as removed, which it may make stand.
        QStringList removed;
    };
    // The most a list set aside is read with, in bytes and in entries:
    // lists of real videos stay far below; past either, it is refused and
    // kept as it is.
    static constexpr qint64 SetAsideMaxBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 SetAsideMaxEntries = 50000;
    // Why the list set aside at `path`, of `bytes` and (where read)
    // `entries`, is not read; empty when it is within the bounds.
    static QString setAsideTooLarge(const QString &path, qint64 bytes, qint64 entries = 0);
    // What the launch restores, with what the user is told of it.
    struct Launch {
        QCborMap state;
        // Each for the user: the list restored from a kept copy, lists set
        // aside, a state folder that does not answer, a list that cannot be
        // read (saved beside it this session).
        QStringList told;
        // Every list set aside, at this launch or before.
        QList<SetAside> setAside;
    };
    // Main thread, once: reads every list that may be the newest (off the
    // main thread) and calls `restored` on the main thread with the newest
    // within `patience` of the state folder's drive, without it where it does
    // not answer. Saves wait for it.
    void loadAtLaunch(std::chrono::milliseconds patience, std::function<void(const Launch &launch)> restored);
    // The same at once, waiting for the state folder (tests and tools): the
    // newest state; `unreadable` gets why when the list cannot be read, and
    // the rest is logged.
    QCborMap loadKeepingDamagedFile(QString *unreadable = nullptr);
    // The name a damaged list is kept under: "videos.damaged-<time>.cbor"
    // beside it, made unique. Waits on the state folder.
    QString damagedCopyPath() const;

    // What sessions that could not read the list saved beside it, oldest
    // first: each file's path, its stamp and its state; of a damaged file,
    // the whole entries. Waits on the state folder.
    struct Addition {
        QString path;
        QCborMap state;
        bool damaged = false;
        VLSavedListStamp stamp;
    };
    QList<Addition> savedAdditions() const;
    // These files are removed once the state folder's list has been written
    // after this call (their entries are then in it), each only while it
    // still holds the list of its stamp.
    void removeAfterNextSave(const QMap<QString, VLSavedListStamp> &files);

    // The lists set aside now, in the state folder and kept locally. Waits
    // on the state folder.
    QList<SetAside> setAsideLists() const;
    // For the user: the lists set aside, and how to take one in.
    static QString setAsideText(const QList<SetAside> &lists);
    // Reads the list set aside at `path`; false with why where `path` is not
    // one (a path from outside is taken only where it names a list set
    // aside in the state folder or in the user's kept folder). Waits on the
    // state folder.
    // Of a list that cannot be read whole, `state` holds its whole entries
    // and `damage` says so for the user (empty when it was read whole).
    bool readSetAside(const QString &path, QCborMap *state, VLSavedListStamp *stamp, QString *why,
                      QString *damage = nullptr) const;
    // For the user: the list set aside at `path` that lost `damaged` entries
    // stays where it is.
    static QString damageText(const QString &path, qint64 damaged);
    // The list set aside (of `stamp`, as read) was taken in: it goes once
    // the list is saved with its videos, while it is still what was taken
    // in. Main thread.
    void takenIn(const QString &path, const VLSavedListStamp &stamp);
    // Main thread: the list as it stands now, each entry with the mark of
    // its last edit as the next save would carry it, of the stamp this
    // session started from (for taking another list into it by
    // VLSavedListChoice::takeLaterEdits).
    VLSavedListChoice::Candidate runningList() const;
    // Main thread: entries taken in from another list keep the marks they
    // carry there (VLSavedListEdits::adopt).
    void adoptTakenIn(const QList<QCborMap> &entries);
    // Main thread: videos removed as another list's later removals asked
    // (or removals taken in with it) are carried with those removals' marks
    // (VLSavedListEdits::adoptRemovals).
    void adoptRemovals(const VLSavedListEdits::Removals &removals);
    // Main thread: the video of the saved entry `saved` is listed, and
    // encodes as `restored` (VLSavedListEdits::restored).
    void entryRestored(const QCborMap &saved, const QCborMap &restored);
    // Main thread: keeps `state` as a list set aside, told at every launch
    // until it is taken in or dismissed: in the state folder
    // ("videos.not-restored-…"), else in the user's kept folder. `done` gets
    // its path on the main thread, or "" and why it could be kept nowhere.
    void keepAside(const QCborMap &state, std::function<void(const QString &kept, const QString &why)> done);
    // The user dismissed the list set aside: it is never told again, and is
    // moved to the Trash (where there is none, renamed
    // "videos.dismissed-…"). False with why. Waits on the state folder.
    bool dismissSetAside(const QString &path, QString *why);

    // Main thread, once: the claim of the state folder the list is in.
    // Before each write at the list's place the claim is checked (on the
    // writing thread): where the folder was moved or replaced and is
    // another program's now, or holds a list this session did not write,
    // this session's videos are saved beside the list from then on
    // (videos.added-<time>-<machine>-<pid>.cbor, merged by the next launch
    // that reads the list) and folderClaimLost tells why.
    void setStateFolderLock(VLStateFolderLock *lock);
    // While held, nothing is written into the state folder (its claim is not
    // known yet: its drive does not answer, or another program's claim is
    // waited out, which `why` tells when it answers anything); saves are
    // kept locally. Any thread calls `why`.
    void setFolderWritesHeld(bool held, std::function<QString()> why = {});

    // The number of files written so far, into the state folder or kept.
    int writeCount() const;

signals:
    // After a save that went nowhere; the message names the files and the
    // reasons. Emitted on the main thread.
    void writeFailed(const QString &message);
    // After a background save that succeeded; on the main thread.
    void writeSucceeded();
    // This session's videos are saved beside the list (the state folder is
    // no longer this session's, or holds a list it may not write over): the
    // message says why and names the file, once a save is there; again where
    // a save had to take another name than the one told. Main thread.
    void folderClaimLost(const QString &message);
    // The state folder did not take a save: the message says why and where
    // the list is kept instead. Once for each spell; main thread.
    void keptLocally(const QString &message);
    // The state folder holds the newest list again; main thread.
    void savedToFolderAgain(const QString &message);
    // The state folder answered after a launch that started without it,
    // holding videos this session did not start from: `state` is its list (with what was saved beside it), of `stamp`, kept
    // aside at `keptAs` meanwhile: the caller takes it in video by video
    // (VLSavedListTakeIn::takeInList). `state` is empty where the list cannot
    // be read; the message is for the user.
    void folderAnsweredLate(const QCborMap &state, const VLSavedListStamp &stamp, const QString &keptAs,
                            const QString &message);
    // A list another program saved at the list's place while this one ran
    // was kept aside before this session's list was saved there; for the
    // user. Main thread.
    void otherListKeptAside(const QString &message);
    // Lists are set aside (at the launch, or once the state folder answered
    // after it): their paths, and the message for the user. Main thread.
    void listsSetAside(const QStringList &paths, const QString &message);

public:
    // The state of the background threads, and what they hand back
    // (VLSavedVideoListPrivate.h).
    struct Shared;
    struct SaveOutcome;
    struct FolderReading;
    struct KeptReading;

private:
    void saveLater();
    // A background save of number `number` ended: told, then the edits that
    // waited for it are saved.
    void saveEnded(quint64 number, const SaveOutcome &outcome);
    void answerEditWaiters();
    // Hands a save of `state` to the saving thread; `done` runs there.
    void save(const QCborMap &state, std::chrono::milliseconds patience, std::function<void(const SaveOutcome &)> done);
    void tellOutcome(const SaveOutcome &outcome);
    // A save asked for before the launch's lists are read writes nothing.
    bool saveBeforeLaunchDecided();
    // Launch: with the state folder's reading or without it.
    void decideAtLaunch(const std::shared_ptr<FolderReading> &folder, const KeptReading &kept, Launch *launch);
    void folderAnsweredAfterLaunch(const std::shared_ptr<FolderReading> &folder);

    std::shared_ptr<Shared> d;
    StateProvider m_state;
    QTimer m_timer;
    int m_interval = 0;
    QElapsedTimer m_lastWrite;
    // Until the launch's lists are read, saves wait (they would write over
    // the newest list with an empty one).
    bool m_launchDecided = true;
    bool m_saveWaiting = false;
    // The list this session started from, for the state folder's lists read
    // after the launch; main thread.
    VLSavedListStamp m_startStamp;
    QCborMap m_startState;
    // The launch decided what the session starts from.
    bool m_started = false;
    // When each video was last edited, as the saves carry it; main thread.
    VLSavedListEdits m_edits;
    // Edits not handed to a save yet, and the save that takes them; main
    // thread. Saves are numbered as they are handed over.
    bool m_editWaiting = false;
    QTimer m_editTimer;
    int m_savesRunning = 0;
    quint64 m_savesHanded = 0;
    quint64 m_savesEnded = 0;
    struct EditWaiter {
        quint64 save = 0;
        QPointer<QObject> context;
        std::function<void()> done;
    };
    QList<EditWaiter> m_editWaiters;
};
