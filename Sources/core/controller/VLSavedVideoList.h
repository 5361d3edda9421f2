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
    // The saved state; an empty map when there is no file or it is not a CBOR map.
    QCborMap load() const;

    // The number of files written so far.
    int writeCount() const { return m_writeCount.load(); }

signals:
    // After a write failed; the message is logged too.
    void writeFailed(const QString &message);

private:
    bool write(const QByteArray &bytes, QString *error);
    void saveLater();

    QString m_path;
    StateProvider m_state;
    QTimer m_timer;
    std::shared_ptr<VLDispatchQueue> m_writeQueue;
    std::atomic<int> m_writeCount{0};
};
