#pragma once

// What the video controller's source files share: its private state and two
// helpers. Included by VLVideoController*.cpp only.

#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLIdleInhibitor.h"
#include "core/controller/VLOpeningLane.h"
#include "core/controller/VLPendingStarts.h"
#include "core/controller/VLSavedEntryCache.h"
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/controller/VLVideoVolumes.h"
#include "core/video/VLVideo.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborMap>
#include <QHash>
#include <QItemSelectionModel>
#include <QReadWriteLock>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace VLVideoControllerDetail {

inline void logWarning(const QString &message)
{
    VLLogger::sharedLogger()->log(VLLoggerFlagWarning, message);
}

// The video's reading of its job's status: a finished job whose output
// failed the video's check counts as failed.
inline int64_t jobStatus(const std::shared_ptr<VLVideo> &video)
{
    return video->job() ? video->status() : -1;
}

} // namespace VLVideoControllerDetail

struct VLVideoController::Private {
    VLVideoListModel model;
    QItemSelectionModel selection{&model};

    // The list; written on the main thread only, read from any thread.
    mutable QReadWriteLock listLock;
    QList<std::shared_ptr<VLVideo>> videos;
    // The listed videos by identifier and by address, so that asking for one
    // does not walk the list (the VideoLoaded signal and every metadata step
    // ask); changed with the list, under its lock.
    QHash<QString, std::shared_ptr<VLVideo>> videosByUID;
    QSet<const VLVideo *> listed;

    void didInsert(const std::shared_ptr<VLVideo> &video)
    {
        videosByUID.insert(video->imageUID(), video);
        listed.insert(video.get());
    }
    void didRemove(const std::shared_ptr<VLVideo> &video)
    {
        videosByUID.remove(video->imageUID());
        listed.remove(video.get());
        startsReadAgain.remove(video.get());
        volumes.forget(video->imageUID());
    }

    // Main thread. Runs (conversions and in-place updates) refused for a
    // change of their file and started again on what it holds now; each is
    // started again once.
    QSet<const VLVideo *> startsReadAgain;
    // Main thread. The files found changed since the queue last stood idle,
    // told as one notice (keyed by the run) that grows as they are found.
    VLFailureReport sourceChanges{
        VLVideoController::tr("Another program changed \u201c%1\u201d: %2"),
        VLVideoController::tr("Another program changed the files of these videos:")};
    int sourceChangeRun = 0;

    // The volumes of the listed videos' files, as the saved list records them.
    VLVideoVolumes volumes;
    // The listed videos' saved entries, kept between saves.
    VLSavedEntryCache savedEntries;

    // Files open one at a time; requests (walks, drops, restoring) run in
    // order on their own queue and wait for the lane file by file. An
    // opening that blocks is set aside, so it holds no other.
    VLOpeningLane openingLane;
    std::shared_ptr<VLDispatchQueue> requestQueue =
        VLDispatchQueue::createSerial(QStringLiteral("open request queue"));
    // Makes the videos around the movies a folder walk opened.
    std::shared_ptr<VLDispatchQueue> videoQueue = VLDispatchQueue::createSerial(QStringLiteral("open video queue"));
    std::mutex requestMutex;
    std::condition_variable requestsDone;
    // Requests and openings in progress.
    int pendingRequests = 0;
    // Set under requestMutex; read without it where a late answer costs
    // only one more file.
    std::atomic<bool> openingStopped = false;

    VLOperationQueue encodingQueue{QStringLiteral("Encoding Queue"), 1};
    VLIdleInhibitor inhibitor;
    // Guards starting the next video and the library folder in access.
    std::recursive_mutex processLock;
    std::weak_ptr<VLVideo> startedVideo;
    std::shared_ptr<VLOperation> startedOperation;
    // The jobs that ran when the queue was paused: the queue's own and
    // those it went on without while a drive held them. The pause is
    // theirs: it ends once the user stopped or removed every one of them,
    // and stays until Resume once one ended by itself (see
    // VLVideoController::endPauseOfEndedJob). Under processLock.
    QList<std::weak_ptr<VLJob>> pausedJobs;
    bool pausedJobEndedByItself = false;
    QMetaObject::Connection statusBinding;
    QMetaObject::Connection progressBinding;
    QString libraryFolderInAccess;
    // Work to end before any file opens (runBeforeOpening); under requestMutex.
    bool workBeforeOpening = false;

    // Main thread. Saved entries a restore has yet to decide, in their
    // order: a save writes them after the listed videos, so that a save
    // during a restore drops nothing.
    QList<QCborMap> waitingEntries;
    // Saved entries whose folder or volume is missing: saved again, not listed.
    QList<QCborMap> unavailableEntries;
    // Videos whose conversion the quit stopped.
    QList<std::weak_ptr<VLVideo>> interruptedVideos;

    // Starts whose destination is being looked at; made by the controller.
    std::unique_ptr<VLPendingStarts> pendingStarts;

    // What could not be started, until it is shown.
    VLFailureReport startFailures{VLVideoController::tr("\u201c%1\u201d could not be started: %2"),
                                  VLVideoController::tr("These videos could not be started:")};
    // Saved videos whose files changed on disk since the list was saved (by
    // another program), read again with the edits kept, until told.
    VLFailureReport restoredChanges{
        VLVideoController::tr("The saved video \u201c%1\u201d changed on disk: %2"),
        VLVideoController::tr("These saved videos changed on disk since they were saved:")};
    // Saved videos whose interrupted write-back this launch finished, read
    // again with the edits kept, until told: the program's own change.
    VLFailureReport restoredFinishes{
        VLVideoController::tr("The saved video \u201c%1\u201d: %2"),
        VLVideoController::tr("Vidlore finished writing the optimized copies that an interrupted session had left "
                              "incomplete into these saved videos:")};
    // Saved videos left out at launch (their file is gone), until told.
    VLFailureReport restoreFailures{
        VLVideoController::tr("The saved video \u201c%1\u201d could not be restored: %2"),
        VLVideoController::tr("These saved videos could not be restored; they are left out with their edits:")};

    QList<std::shared_ptr<VLVideo>> filtered(const std::function<bool(int64_t)> &predicate) const
    {
        QReadLocker locker(&listLock);
        QList<std::shared_ptr<VLVideo>> result;
        for (const auto &video : videos) {
            if (predicate(VLVideoControllerDetail::jobStatus(video)))
                result.append(video);
        }
        return result;
    }
};
