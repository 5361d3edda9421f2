#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <atomic>

// One watched folder.
// - Lives on the main thread, which creates it, runs its rescan timer and its
//   one-shot rechecks. Change handling and hand-overs run one at a time on the
//   folder's serial processing queue (a one-thread pool); the snapshot is
//   guarded by a read-write lock.
// - The folder's location is its bookmark, the folder's absolute path as
//   bytes, resolved at each use: url() is "" unless that path is an existing
//   directory, and then its canonical path.
// - A new, stable video is handed to the application with
//   org.freedesktop.Application.Open, whose answer is waited for however
//   long the application takes (a call given up on may still reach it); the
//   snapshot records what was handed over or was there when watching began, with the file's size and
//   modification time then, so nothing goes over twice. A file that changed
//   since (a copy that paused long enough to look complete) is a new video,
//   unless the change is the application's own write into it (an update
//   preset writes into its source): otherwise an autostart folder would
//   update the same files again at every rescan. The application's outputs
//   never go over either: a folder holding its destination would convert
//   them again and again.
class VLWatchedFolder : public QObject {
    Q_OBJECT

public:
    // Starts watching: the snapshot is loaded (or made) and the rescan timer
    // runs. `uuid` "" makes a new identifier.
    VLWatchedFolder(const QByteArray &bookmark, const QString &uuid, bool autostart, bool rescanOnly,
                    QObject *parent = nullptr);
    ~VLWatchedFolder() override;

    QString uuid() const { return m_uuid; }
    QByteArray bookmark() const { return m_bookmark; }
    bool autostart() const { return m_autostart; }
    void setAutostart(bool autostart) { m_autostart = autostart; }
    // Watched only by the rescan (network or removable volume).
    bool isRescanOnly() const { return m_rescanOnly; }

    // The folder's canonical path, "" when it is no existing directory.
    QString url() const;
    QVariantMap dictionaryRepresentation() const;
    // Every directory below the folder, the folder included.
    QStringList directories() const;

    // Stops the timer and the processing, deletes the snapshot file.
    void prepareForDeletion();

    // A change at `path` (the folder, a file or a folder inside): handled on
    // the processing queue. Any thread.
    void presentedSubitemDidChangeAtURL(const QString &path);
    void rescan();
    // Waits until the processing queue is idle (tests, benchmarks).
    void waitUntilIdle();

    // The type filter. A recording or DVD package (a folder named
    // *.eyetv or *.dvdmedia) is one item: it is handed over as a whole, and
    // what is inside it is never handed over by itself.
    static const QStringList &supportedFileTypes();
    static bool isPackage(const QString &path);
    // The outermost package below `folder` that holds `path`, "" for none.
    static QString enclosingPackage(const QString &path, const QString &folder);
    static bool isValidType(const QString &path);
    bool shouldProcessFile(const QString &path);

    // A file's size and modification time, kept with its snapshot entry.
    struct FileState {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        bool operator==(const FileState &other) const = default;
    };
    static FileState fileState(const QString &path);

    // The snapshot (its file: snapshot_<uuid>.plist in the data folder; the
    // entries' file states in states_<uuid>.plist beside it).
    QString snapshotURL() const;
    QString snapshotStatesURL() const;
    QString snapshotPathForURL(const QString &path) const;
    bool snapshotContains(const QString &path) const;
    // In the snapshot with another size or modification time than now (a
    // package never: what is added to it is no new video).
    bool changedSinceSnapshot(const QString &path) const;
    void addToSnapshot(const QString &path);
    void removeFromSnapshot(const QString &path);
    void updateSnapshot();
    void purgeSnapshots();
    void prepareInitialSnapshot();
    QStringList snapshot() const;

signals:
    // Directories met while handling a change (for the change notifications).
    void directoriesFound(const QStringList &directories);

private:
    void loadSnapshot();
    void handleChange(const QString &path);
    void processURL(const QString &path);
    void handOver(const QString &path, const FileState &state);
    void scheduleRecheck(const QString &path, double seconds);
    // The same for a folder path already resolved (one resolution per walk).
    bool shouldProcessFile(const QString &path, const QString &folder);
    QString snapshotPathForURL(const QString &path, const QString &folder) const;
    bool snapshotContains(const QString &path, const QString &folder) const;
    bool changedSinceSnapshot(const QString &path, const QString &folder) const;
    // Whether `path` lies in a folder the application writes an output in
    // before it takes its place (an optimised copy's folder).
    static bool isInApplicationsTemporaryFolder(const QString &path, const QString &folder);
    // A file the application wrote at this place and left as it is (a new
    // output, or its own in-place write into a file of the snapshot:
    // `again`; VLWrittenFileMark) is taken into the snapshot silently; true
    // when it was. A copy or a moved output is new here.
    bool adoptApplicationsOwnWrite(const QString &path, const QString &folder, bool again);
    void appendToSnapshot(const QString &path, const QString &folder, const FileState &state);

    // Names the folder cannot hand over (VLWatchedFolderNames.cpp): each is
    // told once a run, in the log and, gathered per look at the folder, in a
    // desktop notice.
    enum class NameProblem {
        // Control characters: the snapshot cannot store the name.
        Unstorable,
        // No UTF-8: nothing here can name the file (the folder walk does not
        // even list it), or the folder and what it holds.
        NotUTF8,
        NotUTF8Folder,
    };
    void reportNameNotHandedOver(const QByteArray &path, NameProblem problem);
    // Reports the videos and folders directly in `directory` whose names are
    // no UTF-8 (none below a dot entry of `folder`).
    void reportUndecodableNames(const QString &directory, const QString &folder);
    void postNameNotices();

    const QByteArray m_bookmark;
    const QString m_uuid;
    std::atomic<bool> m_autostart;
    const bool m_rescanOnly;
    std::atomic<bool> m_deleted = false;

    QThreadPool m_processingQueue;
    QMutex m_pendingMutex;
    QSet<QString> m_pending; // changes queued and not yet started
    QSet<QString> m_scheduledRechecks; // main thread

    mutable QReadWriteLock m_snapshotLock;
    QStringList m_snapshot;
    QSet<QString> m_snapshotEntries;
    QHash<QString, FileState> m_entryStates;

    QTimer m_timer;
    // Processing queue only: the stability rule's memory.
    QHash<QString, QDateTime> m_modificationDates;
    QHash<QString, qint64> m_sizes;
    // Guarded by m_pendingMutex: the names told of, and those still to go
    // into a notice.
    QSet<QByteArray> m_reportedNames;
    QStringList m_namesForNotice;
};
