#pragma once

#include <QCborMap>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <functional>
#include <memory>
#include <utility>

class VLDispatchQueue;

// The saved list of videos: a file (by default
// $XDG_STATE_HOME/vidlore/videos.cbor) holding the controller's restorable
// state. Changes mark the list dirty; the state is taken on the main thread
// at most once per debounce interval (the first change after a quiet
// interval at once) and written atomically (QSaveFile) on a serial
// background queue, so the main thread never waits on the disk. `saveNow`
// (quit) writes at once and waits for the write.
//
// The file is a run of records, one per video, each with its own length and
// digest (VLSavedListRecords), so that a damaged byte costs one entry.
//
// A list that cannot be read at launch (its permissions, an I/O error) is
// not damaged: it is left where it is and never written over in that
// session; the session's saves go beside it ("videos.added-<time>.cbor")
// and are merged into the list at the next launch that can read it.
class VLStateFolderLock;

class VLSavedVideoList : public QObject {
    Q_OBJECT
public:
    using StateProvider = std::function<QCborMap()>;

    VLSavedVideoList(const QString &path, StateProvider state, int debounceMs = 2000,
                     QObject *parent = nullptr);
    ~VLSavedVideoList() override;

    // $XDG_STATE_HOME/vidlore/videos.cbor, ~/.local/state when XDG_STATE_HOME is unset.
    static QString defaultPath();

    QString path() const { return m_path; }
    // Where saves go: the list, or the file beside it while the list
    // cannot be read.
    QString writePath() const { return m_writePath; }
    int debounceInterval() const { return m_interval; }

    // Main thread: the list changed; a write follows, within the debounce
    // interval of the last one.
    void setNeedsSave();
    // Main thread: takes the state and writes it now, waiting for every
    // write before it. False (with `error`, which names the file and the
    // reason) when the file cannot be written.
    bool saveNow(QString *error = nullptr);
    // Main thread, at quit: as saveNow, but the drive of the list's folder
    // (a home on a NAS) is waited for at most `patience`. Where it does not
    // answer, the state is kept in the user's runtime folder instead
    // (keptPath()), where the next launch restores it from; `kept` then says
    // so, for the user. The write that waits on the drive is given up: it
    // renames nothing any more, and its temporary file is removed (on a
    // thread of its own; the next launch removes one left). False, with
    // `error`, when the list could be written nowhere.
    bool saveBeforeQuit(std::chrono::milliseconds patience, QString *error, QString *kept);
    // Where the state is kept when the list's folder does not answer: a file
    // named after the list's path in the user's runtime folder
    // ($XDG_RUNTIME_DIR/vidlore, else /run/user/<uid>/vidlore; one that is
    // not the user's own with mode 0700 is not used); "" when there is none.
    QString keptPath() const;
    // After loadKeepingDamagedFile: the state came from the copy kept when
    // the last session could not save its list; the message says so.
    QString restoredFromKeptCopy() const { return m_restoredFromKeptCopy; }
    // Waits for writes already handed to the background queue.
    void waitForWrites();

    struct Reading {
        QCborMap state;
        // Bytes changed or missing: `state` holds the whole entries.
        bool damaged = false;
        // The file is there but could not be read at all.
        bool unreadable = false;
        QString problem;
    };
    Reading read() const;
    // The saved state; an empty map when there is no file. Of a damaged file
    // (cut short, bytes changed) the whole entries are answered and
    // `damaged` is set; of a file that cannot be read, nothing, with
    // `damaged` set too.
    QCborMap load(bool *damaged = nullptr) const;
    // Main thread, at launch: the state as load() reads it. A damaged file
    // is logged and kept beside the list under another name first, so that
    // no later save writes over it. A file that cannot be read is left as it
    // is, `unreadable` gets why, and this session saves beside it.
    QCborMap loadKeepingDamagedFile(QString *unreadable = nullptr);
    // The name a damaged list is kept under: "videos.damaged-<time>.cbor"
    // beside it, made unique.
    QString damagedCopyPath() const;

    // What sessions that could not read the list saved beside it, oldest
    // first: each file's path and its state; of a damaged file, the whole
    // entries.
    struct Addition {
        QString path;
        QCborMap state;
        bool damaged = false;
    };
    QList<Addition> savedAdditions() const;
    // Main thread: these files are removed once the list has been written
    // after this call (their entries are then in it).
    void removeAfterNextSave(const QStringList &paths);

    // Main thread, once: the claim of the state folder the list is in.
    // Before each write at the list's place the claim is checked (on the
    // writing thread): where the folder was moved or replaced and is
    // another program's now, or holds a list this session did not write,
    // this session's videos are saved beside the list from then on
    // (videos.added-<time>.cbor, merged by the next launch that reads the
    // list) and folderClaimLost tells why.
    void setStateFolderLock(VLStateFolderLock *lock);

    // The number of files written so far.
    int writeCount() const { return m_writeCount.load(); }

signals:
    // After a background write failed; the message names the file and the
    // reason. Emitted on the main thread.
    void writeFailed(const QString &message);
    // After a background write succeeded; on the main thread.
    void writeSucceeded();
    // Once, on the main thread: the state folder is no longer this
    // session's; the message says where its videos are saved instead.
    void folderClaimLost(const QString &message);

private:
    bool write(const QString &path, const QByteArray &bytes, const QStringList &removals, QString *error);
    // The file written and renamed over `path`, synced; false with the reason.
    bool writeAtomically(const QString &path, const QByteArray &bytes, QString *reason);
    // Writes `bytes` at keptPath(); false with the reason.
    bool keepLocally(const QByteArray &bytes, QString *reason) const;
    // Removes the temporary files of saves that never ended (a process
    // ended while its drive did not answer).
    void removeAbandonedTemporaries() const;
    void saveLater();
    void didWrite(const QStringList &removed);
    // "videos.<infix>-<time>.cbor" beside the list, made unique.
    QString siblingPath(const QString &infix) const;

    QString m_path;
    QString m_writePath;
    StateProvider m_state;
    QTimer m_timer;
    int m_interval = 0;
    QElapsedTimer m_lastWrite;
    QStringList m_removals;
    std::shared_ptr<VLDispatchQueue> m_writeQueue;
    std::atomic<int> m_writeCount{0};
    // Set on the main thread before writes; read on the writing thread.
    std::atomic<VLStateFolderLock *> m_stateLock{nullptr};
    // Where writes at the list's place go once the claim is lost; only
    // the writing thread uses it.
    QString m_outsideClaim;
    // The write that waits on the drive was given up at quit: from then on
    // no write renames its file over the list, and saves are kept locally
    // at once.
    std::atomic<bool> m_abandoned{false};
    // The temporary file of the write under way, "" between writes.
    mutable std::mutex m_temporaryMutex;
    QString m_temporary;
    QString m_restoredFromKeptCopy;
};
