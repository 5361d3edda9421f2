#pragma once

#include <QCborMap>
#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VLJob;
class VLPreset;
class VLVideo;

// Each listed video's saved entry, kept from one save of the list to the
// next until the video changes: a save while a folder opens would otherwise
// encode every listed video again, each time.
//
// An entry is encoded afresh after any signal of its video (every signal
// VLVideo declares is watched, from whatever thread it is emitted, but the
// few that only the view shows), of its
// job's status and of its preset (shared by many videos and edited in place
// without a signal of any of them), and when its job or preset is another.
// The mark is cleared before the entry is encoded, so a change during the
// encoding is encoded at the next save. What is kept is what the encoding
// answered, so a save from kept entries writes the bytes a fresh encoding
// writes.
//
// An entry whose encoding holds another edit than the last one did (what
// the user, a rule or a lookup set: metadata, artwork, chapters, tracks,
// destination, preset and options, or the video's file read again) carries
// when the last signal that may tell an edit came (VLSavedListEdits' mark):
// when its video changed, not when the list was saved, which may be seconds
// later and after another machine's edit of it. The program's own work (its
// job's status, progress, waiting for a drive) never moves the mark, which
// decides which of two machines' entries of the video stands.
class VLSavedEntryCache {
public:
    VLSavedEntryCache();
    ~VLSavedEntryCache();
    VLSavedEntryCache(const VLSavedEntryCache &) = delete;
    VLSavedEntryCache &operator=(const VLSavedEntryCache &) = delete;

    // Called for each video saved, in one save; `encode` makes the video's
    // entry afresh, and is called again when `context` (what the entry holds
    // from outside the video) differs from the kept entry's. Any thread, one
    // save at a time.
    QCborMap entry(const std::shared_ptr<VLVideo> &video, const QCborMap &context,
                   const std::function<QCborMap()> &encode);
    // After a save: the entries of videos not saved in it are dropped, and
    // their videos no longer watched.
    void endSave();

    // The signals watched: every one VLVideo declares but the view's own.
    static QList<QMetaMethod> watchedSignals();
    static QList<QMetaMethod> viewOnlySignals();

private:
    struct Kept {
        std::weak_ptr<VLVideo> video;
        std::shared_ptr<std::atomic<bool>> stale;
        // When the last signal that may tell an edit came (ms,
        // VLSavedListStamp::writtenAfter); 0 before any.
        std::shared_ptr<std::atomic<qint64>> editSignalledAt;
        // When the entry was last encoded, and when what it holds last
        // changed; 0 before any change since the video was first saved.
        qint64 encodedAt = 0;
        qint64 changedAt = 0;
        QList<QMetaObject::Connection> connections;
        std::weak_ptr<VLJob> job;
        QMetaObject::Connection jobConnection;
        std::weak_ptr<VLPreset> preset;
        QMetaObject::Connection presetConnection;
        QCborMap context;
        QCborMap entry;
        bool saved = false;
    };
    static void watch(VLVideo *video, Kept *kept);
    static void watchParts(const std::shared_ptr<VLJob> &job, const std::shared_ptr<VLPreset> &preset, Kept *kept);
    static void forget(Kept &kept);

    std::mutex m_mutex;
    QHash<const VLVideo *, Kept> m_kept;
};
