#pragma once

#include <QCborMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class VLDispatchQueue;

// The saved list of videos: a CBOR file (by default
// $XDG_STATE_HOME/vidlore/videos.cbor) holding the controller's restorable
// state. Changes mark the list dirty; the state is taken on the main thread
// at most once per debounce interval and written atomically (QSaveFile) on
// a serial background queue, so the main thread never waits on the disk.
// `saveNow` (quit) writes at once and waits for the write.
//
// Beside the state the file holds a digest of each element of its arrays
// (and of every other value) under "checksums", so that a damaged file is
// told apart and what is whole of it can still be read.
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
    int debounceInterval() const { return m_timer.interval(); }

    // Main thread: the list changed; a write follows within the debounce interval.
    void setNeedsSave();
    // Main thread: takes the state and writes it now, waiting for every
    // write before it. False (with `error`) when the file cannot be written.
    bool saveNow(QString *error = nullptr);
    // Waits for writes already handed to the background queue.
    void waitForWrites();
    // The saved state; an empty map when there is no file. Of a damaged file
    // (cut short, bytes changed) the whole elements are answered and
    // `damaged` is set.
    QCborMap load(bool *damaged = nullptr) const;
    // Main thread, at launch: the state as load() reads it; a damaged or
    // unreadable file is logged and kept beside the list under another
    // name first, so that no later save writes over it.
    QCborMap loadKeepingDamagedFile();
    // The name a damaged list is kept under: "videos.damaged-<time>.cbor"
    // beside it, made unique.
    QString damagedCopyPath() const;

    // The number of files written so far.
    int writeCount() const { return m_writeCount.load(); }

signals:
    // After a write failed; the message is logged too.
    void writeFailed(const QString &message);

private:
    static QByteArray encode(const QCborMap &state);
    bool write(const QByteArray &bytes, QString *error);
    void saveLater();

    QString m_path;
    StateProvider m_state;
    QTimer m_timer;
    std::shared_ptr<VLDispatchQueue> m_writeQueue;
    std::atomic<int> m_writeCount{0};
};
