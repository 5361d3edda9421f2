#include "core/controller/VLVideoController.h"

#include "core/controller/VLSavedListTakeIn.h"
#include "core/controller/VLVideoControllerPrivate.h"
#include "core/controller/VLKeptListFolder.h"

#include "base/files/VLFolderListing.h"
#include "base/files/VLOpenablePath.h"
#include "base/files/VLSupportedTypes.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/controller/VLIdleInhibitor.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLDroppedFiles.h"
#include "core/video/VLHeldDrives.h"
#include "core/video/VLVideo.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QMimeData>
#include <QItemSelectionModel>
#include <QPointer>
#include <QReadWriteLock>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

using VLVideoControllerDetail::jobStatus;
using VLVideoControllerDetail::logWarning;

namespace {
std::atomic<VLVideoController *> &listingController()
{
    static std::atomic<VLVideoController *> controller{nullptr};
    return controller;
}

// Where the saved list goes, told as one notice that the next news of it
// replaces.
const QString SavingNoticeKey = QStringLiteral("saved-list");

bool isProcessingStatus(int64_t status)
{
    return status >= VLJobStatusQueued && status <= VLJobStatusAddingToLibrary;
}

} // namespace

VLVideoController *VLVideoController::sharedController()
{
    static VLVideoController *controller = [] {
        auto *shared = new VLVideoController(VLSavedVideoList::defaultPath());
        // The program's list is kept locally while its state folder does
        // not take it.
        shared->savedVideoList()->setKeptFolderRoot(VLKeptListFolder::systemRoot());
        return shared;
    }();
    return controller;
}

VLVideoController::VLVideoController(const QString &savedListPath, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->pendingStarts = std::make_unique<VLPendingStarts>(
        this, [this](const std::shared_ptr<VLVideo> &video) { return containsVideo(video.get()); },
        [this](const std::shared_ptr<VLVideo> &video, bool granted, const VLError &failure) {
            queueStartedVideo(video, granted, failure);
        },
        [this] { schedulePresentingFailures(); });
    if (!savedListPath.isEmpty()) {
        m_savedList = new VLSavedVideoList(savedListPath, [this] { return encodeRestorableState(); }, 2000, this);
        // The user hears of the first failed save of a run (a full disk
        // gives one a few seconds while editing); the others are logged.
        connect(m_savedList, &VLSavedVideoList::writeFailed, this, [this](const QString &message) {
            if (m_saveFailing) {
                VLLogError(message);
                return;
            }
            m_saveFailing = true;
            VLUserPrompt::shared()->presentNotice(message, SavingNoticeKey);
        });
        connect(&d->volumes, &VLVideoVolumes::volumesRead, this, &VLVideoController::invalidateRestorableState);
        connect(m_savedList, &VLSavedVideoList::keptLocally, this,
                [](const QString &message) { VLUserPrompt::shared()->presentNotice(message, SavingNoticeKey); });
        connect(m_savedList, &VLSavedVideoList::savedToFolderAgain, this, [this](const QString &) { m_saveFailing = false; });
        connect(m_savedList, &VLSavedVideoList::folderAnsweredLate, this,
                [this](const QCborMap &state, const VLSavedListStamp &stamp, const QString &keptAs,
                       const QString &message) {
                    if (keptAs.isEmpty()) {
                        VLUserPrompt::shared()->presentNotice(message, SavingNoticeKey);
                        return;
                    }
                    // Taken in video by video, as a list set aside is.
                    VLSavedListTakeIn::takeInList(this, keptAs, state, stamp,
                                                  [message](VLSavedListTakeIn::Result, const QString &said) {
                                                      VLUserPrompt::shared()->presentNotice(
                                                          message + QLatin1Char(' ') + said, SavingNoticeKey);
                                                  });
                });
        connect(m_savedList, &VLSavedVideoList::writeSucceeded, this, [this] {
            if (!m_saveFailing)
                return;
            m_saveFailing = false;
            VLLogInfo(QStringLiteral("The videos are saved again to %1").arg(m_savedList->writePath()));
        });
    }

    connect(&d->encodingQueue, &VLOperationQueue::operationCountChanged, this,
            [this](int count) {
                if (count != 0)
                    return;
                emit completedVideosChanged();
                endPauseOfEndedJob();
                processNextVideo();
                endChangeRunIfIdle();
            },
            Qt::QueuedConnection);

    // The processing operation asks the controller that lists videos; the
    // last one made (there is one in the application) answers.
    listingController().store(this);
    static std::once_flag installed;
    std::call_once(installed, [] {
        VLVideo::setListedCheck([](const std::shared_ptr<VLVideo> &video) {
            const VLVideoController *controller = listingController().load();
            return !controller || controller->containsVideo(video.get());
        });
        // A drive held or answering again: the queued videos are told
        // whether they wait for it, and those passed over for it go on.
        VLHeldDrives::setChanged([] {
            if (VLVideoController *controller = listingController().load())
                controller->processNextVideo();
        });
    });
}

VLVideoController::~VLVideoController()
{
    waitUntilIdle();
    d->encodingQueue.cancelAllOperations();
    for (const auto &video : videos()) {
        if (isProcessingStatus(jobStatus(video)))
            video->job()->cancel();
    }
    d->encodingQueue.setSuspended(false);
    // The ending operation enters the main thread.
    while (d->encodingQueue.operationCount() > 0) {
        if (VLMainThread::isMainThread() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
    }
    if (!d->libraryFolderInAccess.isEmpty())
        VLSandboxHelper::sharedSandboxHelper()->stopAccessingSecurityScopedResource(d->libraryFolderInAccess);
    VLVideoController *self = this;
    listingController().compare_exchange_strong(self, nullptr);
}

// MARK: lists

QList<std::shared_ptr<VLVideo>> VLVideoController::videos() const
{
    QReadLocker locker(&d->listLock);
    return d->videos;
}

QList<std::shared_ptr<VLVideo>> VLVideoController::pendingVideos() const
{
    return d->filtered([](int64_t status) { return status == VLJobStatusNew; });
}

QList<std::shared_ptr<VLVideo>> VLVideoController::queueVideos() const
{
    // A video without a job shows in the queue only.
    // A video whose Start waits for its destination shows there too, saying
    // so, whoever started it (the window, or D-Bus without one); the others
    // show in the list only.
    QReadLocker locker(&d->listLock);
    QList<std::shared_ptr<VLVideo>> result;
    for (const auto &video : d->videos) {
        const int64_t status = jobStatus(video);
        if (status < 0 || status > VLJobStatusNew || d->pendingStarts->contains(video.get())
            || video->isStartUnderWay())
            result.append(video);
    }
    return result;
}

QList<std::shared_ptr<VLVideo>> VLVideoController::queuedVideos() const
{
    return d->filtered([](int64_t status) { return status == VLJobStatusQueued; });
}

QList<std::shared_ptr<VLVideo>> VLVideoController::processingVideos() const
{
    return d->filtered(isProcessingStatus);
}

QList<std::shared_ptr<VLVideo>> VLVideoController::completedVideos() const
{
    return d->filtered([](int64_t status) { return status == VLJobStatusFinished; });
}

std::shared_ptr<VLVideo> VLVideoController::processingVideo() const
{
    const auto working = d->filtered([](int64_t status) {
        return status > VLJobStatusQueued && status < VLJobStatusFinished;
    });
    return working.isEmpty() ? nullptr : working.first();
}

std::shared_ptr<VLVideo> VLVideoController::videoWithUID(const QString &imageUID) const
{
    QReadLocker locker(&d->listLock);
    return d->videosByUID.value(imageUID);
}

bool VLVideoController::containsVideo(const VLVideo *video) const
{
    QReadLocker locker(&d->listLock);
    return d->listed.contains(video);
}

// MARK: the list

void VLVideoController::addVideo(const std::shared_ptr<VLVideo> &video, int index)
{
    if (video)
        VLMainThread::runSync([&] { insertVideo(video, index); });
}

void VLVideoController::insertVideo(const std::shared_ptr<VLVideo> &video, int index)
{
    // Adding always shows the pending list; while it is shown it is
    // already up to date, and copying it again per video would make
    // opening a large folder quadratic.
    if (m_queueVisible)
        showVideos();
    int position = 0;
    {
        QWriteLocker locker(&d->listLock);
        const int pending = int(std::count_if(d->videos.cbegin(), d->videos.cend(), [](const auto &v) {
            return jobStatus(v) == VLJobStatusNew;
        }));
        position = index < 0 || index > pending ? pending : index;
        d->videos.insert(position, video);
        d->didInsert(video);
    }
    // Read now, in the background, for the saves to come.
    d->volumes.volumeOf(video->imageUID(), QFileInfo(video->fileURL().toLocalFile()).absolutePath());
    d->model.insertVideos(position, {video});
    connect(video.get(), &VLVideo::processed, this, [this, weak = std::weak_ptr<VLVideo>(video)] {
        const std::shared_ptr<VLVideo> processed = weak.lock();
        if (!processed)
            return;
        // A run refused for a change of its file has not ended its Start:
        // the video is read again and its end told then (see
        // startAgainAfterChange). Any other end ends its Start's starting
        // again.
        const std::shared_ptr<VLJob> job = processed->job();
        if (job && job->status() == VLJobStatusFailed
            && job->error().userInfo().contains(QLatin1String(VLSourceChangedErrorKey)))
            return;
        d->startsReadAgain.remove(processed.get());
        if (containsVideo(processed.get()))
            emit videoProcessed(processed, jobStatus(processed));
    }, Qt::QueuedConnection);
    // Refused because another program changed its file: read again at once,
    // with the user's edits, and started again (see startAgainAfterChange).
    connect(video.get(), &VLVideo::sourceChanged, this,
            [this, weak = std::weak_ptr<VLVideo>(video)](const QString &, const QString &change) {
                const std::shared_ptr<VLVideo> changed = weak.lock();
                if (changed && containsVideo(changed.get()))
                    startAgainAfterChange(changed, change);
            }, Qt::QueuedConnection);
    // A job's end may lift the pause that was its (endPauseOfEndedJob).
    connect(video.get(), &VLVideo::statusChanged, this, &VLVideoController::endPauseOfEndedJob);
    // Edits are saved too, not only changes of the list: the user's at once.
    // A status, and what the metadata work writes as it goes (the loading,
    // its rules, a lookup: the video is not editable meanwhile), keep to the
    // saves' interval, so that opening many videos does not save the list
    // once per video.
    connect(video.get(), &VLVideo::statusChanged, this, &VLVideoController::invalidateRestorableState);
    for (const auto signal : {&VLVideo::fileNameChanged, &VLVideo::destinationChanged, &VLVideo::presetChanged,
                              &VLVideo::moveToTrashChanged, &VLVideo::addToiTunesChanged, &VLVideo::optimizeChanged,
                              &VLVideo::use64BitDataChanged, &VLVideo::autostartChanged,
                              &VLVideo::automaticMetaDataLookupChanged, &VLVideo::restorableStateChanged})
        connect(video.get(), signal, this, [this, weak = std::weak_ptr<VLVideo>(video)] {
            const std::shared_ptr<VLVideo> changed = weak.lock();
            if (changed && changed->isEditable())
                restorableStateEdited();
            else
                invalidateRestorableState();
        });
    // "Automatically start processing": a pending video starts once its
    // metadata work has ended. Whether this end starts it is decided as it is
    // told (autostart turned on after the work drained waits for the next
    // end); the start follows through the event loop.
    connect(video.get(), &VLVideo::metadataWorkEnded, this, [this, weak = std::weak_ptr<VLVideo>(video)] {
        const std::shared_ptr<VLVideo> ended = weak.lock();
        if (!ended || !ended->autostartsAtWorkEnd())
            return;
        QMetaObject::invokeMethod(this, [this, weak] {
            const std::shared_ptr<VLVideo> ready = weak.lock();
            if (!ready || !ready->autostart() || jobStatus(ready) != VLJobStatusNew || !containsVideo(ready.get()))
                return;
            VLLogVerbose(QStringLiteral("autostart video %1").arg(ready->fileURL().toLocalFile()));
            processVideo(ready);
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    emit videoAdded(video);
    emit completedVideosChanged();
    invalidateRestorableState();
}

void VLVideoController::cancelForRemoval(const std::shared_ptr<VLVideo> &video)
{
    if (isProcessingStatus(jobStatus(video)))
        video->job()->cancel();
    // A waiting operation never runs for a video that left the list.
    std::lock_guard<std::recursive_mutex> locker(d->processLock);
    if (d->startedOperation && d->startedVideo.lock() == video)
        d->encodingQueue.removeOperation(d->startedOperation);
}

void VLVideoController::removeVideos(const QList<std::shared_ptr<VLVideo>> &removed)
{
    if (removed.isEmpty())
        return;
    for (const auto &video : removed)
        cancelForRemoval(video);
    VLMainThread::runSync([&] {
        // A Start waiting for its destination ends with the removal, and
        // whoever asked for it is answered.
        bool startsEnded = false;
        for (const auto &video : removed)
            startsEnded = d->pendingStarts->cancel(video, VLVideoStart::Ending::Removed) || startsEnded;
        // So do the files dropped on it that its drive still holds.
        for (const auto &video : removed)
            VLDroppedFiles::cancelFor(video.get(), QStringLiteral("the video was removed before the file was read."));
        d->model.removeVideos(removed);
        QList<std::shared_ptr<VLVideo>> gone;
        {
            QWriteLocker locker(&d->listLock);
            for (const auto &video : removed) {
                if (d->videos.removeOne(video)) {
                    d->didRemove(video);
                    gone.append(video);
                }
            }
        }
        const std::shared_ptr<VLVideo> started = [this] {
            std::lock_guard<std::recursive_mutex> locker(d->processLock);
            return d->startedVideo.lock();
        }();
        for (const auto &video : std::as_const(gone)) {
            disconnect(video.get(), nullptr, this, nullptr);
            // The status and progress still follow the video started last,
            // now cancelled, until the next one starts: the removal must not
            // leave them at "processing".
            if (video == started)
                bind(video);
            emit videoRemoved(video);
        }
        emit completedVideosChanged();
        if (startsEnded)
            emit waitingStartsChanged();
        // A removed video is no longer told its job's end: a pause that was
        // its job's may end here.
        endPauseOfEndedJob();
        restorableStateEdited();
    });
}

void VLVideoController::removeVideo(const std::shared_ptr<VLVideo> &video)
{
    if (video)
        removeVideos({video});
}

void VLVideoController::removeSelectedVideos()
{
    QModelIndexList rows = d->selection.selectedRows();
    std::sort(rows.begin(), rows.end());
    QList<std::shared_ptr<VLVideo>> selected;
    for (const QModelIndex &row : std::as_const(rows)) {
        if (auto video = d->model.videoAt(row.row()))
            selected.append(video);
    }
    removeVideos(selected);
}

void VLVideoController::clearQueue()
{
    removeVideos(completedVideos());
}

void VLVideoController::clear()
{
    if (d->selection.hasSelection())
        removeSelectedVideos();
    else if (m_queueVisible)
        clearQueue();
}

bool VLVideoController::canClear() const
{
    return (m_queueVisible && !completedVideos().isEmpty()) || d->selection.hasSelection();
}

bool VLVideoController::moveObjectAtArrangedObjectIndex(int from, int to)
{
    return moveObjectsAtArrangedObjectIndexes({from}, to);
}

bool VLVideoController::moveObjectsAtArrangedObjectIndexes(const QList<int> &indexes, int to)
{
    d->selection.clearSelection();
    QList<int> rows;
    for (int row : indexes) {
        if (row >= 0 && row < d->model.rowCount() && !rows.contains(row))
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty())
        return false;
    QList<std::shared_ptr<VLVideo>> moved;
    for (int row : std::as_const(rows))
        moved.append(d->model.videoAt(row));

    d->model.removeVideos(moved);
    const int first = rows.first();
    const int below = int(std::count_if(rows.cbegin(), rows.cend(), [to](int row) { return row < to; }));
    const int arranged = std::clamp(first < to ? to - below : to, 0, d->model.rowCount());
    {
        QWriteLocker locker(&d->listLock);
        const int listFirst = int(d->videos.indexOf(moved.first()));
        for (const auto &video : std::as_const(moved))
            d->videos.removeOne(video);
        int position = std::clamp(listFirst + (arranged - first), 0, int(d->videos.size()));
        for (const auto &video : std::as_const(moved))
            d->videos.insert(position++, video);
    }
    d->model.insertVideos(arranged, moved);
    d->selection.select(QItemSelection(d->model.index(arranged), d->model.index(arranged + int(moved.size()) - 1)),
                        QItemSelectionModel::ClearAndSelect);
    restorableStateEdited();
    return true;
}

// MARK: the visible list

void VLVideoController::showVideos()
{
    setQueueVisible(0);
    d->model.setVideos(pendingVideos());
}

void VLVideoController::showQueue()
{
    setQueueVisible(1);
    d->model.setVideos(queueVideos());
}

void VLVideoController::toggleQueue()
{
    if (m_queueVisible)
        showVideos();
    else
        showQueue();
}

void VLVideoController::setQueueVisible(int visible)
{
    if (m_queueVisible == visible)
        return;
    m_queueVisible = visible;
    emit queueVisibleChanged();
}

VLVideoListModel *VLVideoController::model()
{
    return &d->model;
}

QItemSelectionModel *VLVideoController::selectionModel()
{
    return &d->selection;
}

VLOperationQueue *VLVideoController::encodingQueue()
{
    return &d->encodingQueue;
}

VLIdleInhibitor *VLVideoController::idleInhibitor()
{
    return &d->inhibitor;
}

// MARK: requests

bool VLVideoController::runRequest(std::function<void()> request)
{
    if (!beginOpening())
        return false;
    d->requestQueue->async([this, request = std::move(request)] {
        request();
        endOpening();
    });
    return true;
}

void VLVideoController::runBeforeOpening(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> locker(d->requestMutex);
        d->workBeforeOpening = true;
    }
    // First among the requests, which run in order; single openings wait
    // for it below.
    const bool running = runRequest([this, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> locker(d->requestMutex);
        d->workBeforeOpening = false;
        d->requestsDone.notify_all();
    });
    if (!running) {
        std::lock_guard<std::mutex> locker(d->requestMutex);
        d->workBeforeOpening = false;
    }
}

void VLVideoController::runBesideOpening(std::function<void()> work)
{
    if (!beginOpening())
        return;
    VLDispatchQueue::global()->async([this, work = std::move(work)] {
        waitForWorkBeforeOpening();
        work();
        endOpening();
    });
}

void VLVideoController::waitForWorkBeforeOpening()
{
    // The main thread opens at once (see openVideoWithURL).
    if (VLMainThread::isMainThread())
        return;
    std::unique_lock<std::mutex> locker(d->requestMutex);
    d->requestsDone.wait(locker, [this] { return !d->workBeforeOpening; });
}

bool VLVideoController::beginOpening()
{
    std::lock_guard<std::mutex> locker(d->requestMutex);
    if (d->openingStopped || !VLWorkLifecycle::shared().isOpen())
        return false;
    ++d->pendingRequests;
    return true;
}

void VLVideoController::endOpening()
{
    std::lock_guard<std::mutex> locker(d->requestMutex);
    --d->pendingRequests;
    d->requestsDone.notify_all();
}

bool VLVideoController::waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> locker(d->requestMutex);
    return d->requestsDone.wait_until(locker, deadline, [this] { return d->pendingRequests == 0; });
}

QStringList VLVideoController::unfinishedOpenings() const
{
    return d->openingLane.unfinishedFiles();
}

std::shared_ptr<void> VLVideoController::noteLook(const QString &file)
{
    return d->openingLane.noteLook(file);
}

void VLVideoController::stopOpening()
{
    {
        std::lock_guard<std::mutex> locker(d->requestMutex);
        d->openingStopped = true;
    }
    // Openings in progress are not waited for: they go on alone.
    d->openingLane.stop();
    // Nor are the Starts waiting for their destinations: they end, and
    // whoever asked for them is answered.
    const auto endStarts = [controller = QPointer<VLVideoController>(this)] {
        if (!controller)
            return;
        const bool waited = controller->d->pendingStarts->count() > 0;
        controller->d->pendingStarts->cancelAll(VLVideoStart::Ending::Quitting);
        // Also those begun elsewhere (a Start over D-Bus without windows).
        for (const std::shared_ptr<VLVideo> &video : controller->videos())
            video->cancelStart(VLVideoStart::Ending::Quitting);
        if (waited)
            emit controller->waitingStartsChanged();
    };
    if (VLMainThread::isMainThread())
        endStarts();
    else
        VLMainThread::runAsync(endStarts);
}

bool VLVideoController::isOpeningStopped() const
{
    return d->openingStopped;
}

void VLVideoController::schedulePresentingFailures()
{
    QMetaObject::invokeMethod(this, &VLVideoController::presentFailures, Qt::QueuedConnection);
}

void VLVideoController::presentFailures()
{
    // Told once the videos started together have had their destinations
    // looked at (the one waiting for a drive that does not answer aside).
    if (d->pendingStarts->answeringCount() > 0)
        return;
    if (const QString started = d->startFailures.takeMessage(); !started.isEmpty())
        VLUserPrompt::shared()->presentError(started);
    // What a launch found is told without taking the user's input.
    if (const QString restored = d->restoreFailures.takeMessage(); !restored.isEmpty())
        VLUserPrompt::shared()->presentNotice(restored);
    if (const QString changed = d->restoredChanges.takeMessage(); !changed.isEmpty())
        VLUserPrompt::shared()->presentNotice(changed);
    if (const QString finished = d->restoredFinishes.takeMessage(); !finished.isEmpty())
        VLUserPrompt::shared()->presentNotice(finished);
}

void VLVideoController::waitUntilIdle()
{
    std::unique_lock<std::mutex> locker(d->requestMutex);
    if (!VLMainThread::isMainThread() || !QCoreApplication::instance()) {
        d->requestsDone.wait(locker, [this] { return d->pendingRequests == 0; });
        return;
    }
    // The requests enter the main thread to list their videos.
    while (d->pendingRequests > 0) {
        locker.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        locker.lock();
        d->requestsDone.wait_for(locker, std::chrono::milliseconds(2), [this] { return d->pendingRequests == 0; });
    }
}

// MARK: processing

void VLVideoController::processVideo(const std::shared_ptr<VLVideo> &video)
{
    // Once Quit began nothing starts: the video stays as it is, and is saved so.
    if (!VLWorkLifecycle::shared().isOpen()) {
        if (video)
            VLLogInfo(QStringLiteral("Vidlore is quitting; %1 is not started").arg(video->fileURL().toLocalFile()));
        return;
    }
    // A failed or stopped video starts again once read again: its file may
    // have changed since, and a job runs once.
    if (video && (jobStatus(video) == VLJobStatusFailed || jobStatus(video) == VLJobStatusCancelled)) {
        if (!video->isReadingAgain())
            readVideoAgain(video, {}, [this](const std::shared_ptr<VLVideo> &read, const ReadAgain &outcome) {
                if (outcome.read)
                    processVideo(read);
                else
                    VLUserPrompt::shared()->presentError(tr("\u201c%1\u201d could not be read again: %2")
                                                             .arg(QFileInfo(read->fileURL().toLocalFile()).fileName(),
                                                                  outcome.failure));
            });
        return;
    }
    // A video already queued (by a rule's autostart, say), or whose Start
    // waits for its destination, is not prepared twice. The destination is
    // looked at on the shared pool; the video queues once it answers.
    if (video && jobStatus(video) == VLJobStatusNew && d->pendingStarts->add(video)) {
        // The queue shows it from its Start on.
        if (m_queueVisible && d->model.rowOfVideo(video.get()) < 0)
            d->model.insertVideos(d->model.rowCount(), {video});
        emit waitingStartsChanged();
    }
    processNextVideo();
}

int VLVideoController::waitingStarts() const
{
    return d->pendingStarts->count();
}

bool VLVideoController::isStartWaiting(const VLVideo *video) const
{
    return d->pendingStarts->contains(video);
}

bool VLVideoController::stopWaitingStart(const std::shared_ptr<VLVideo> &video)
{
    if (!d->pendingStarts->cancel(video, VLVideoStart::Ending::Stopped))
        return false;
    if (m_queueVisible)
        d->model.removeVideos({video});
    VLLogInfo(QStringLiteral("%1 no longer waits for its destination: it was stopped").arg(video->fileURL().toLocalFile()));
    emit waitingStartsChanged();
    return true;
}

void VLVideoController::queueStartedVideo(const std::shared_ptr<VLVideo> &video, bool granted,
                                          const VLError &accessFailure)
{
    const auto told = qScopeGuard([this] { emit waitingStartsChanged(); });
    // A destination that answers once Quit began queues nothing either.
    if (!VLWorkLifecycle::shared().isOpen()) {
        VLLogInfo(QStringLiteral("Vidlore is quitting; %1 is not started").arg(video->fileURL().toLocalFile()));
        return;
    }
    VLError failure = accessFailure;
    const bool prepared = granted && jobStatus(video) == VLJobStatusNew && video->queueForProcessing(&failure);
    // Why a start failed is told in one alert for all videos started
    // together; a chooser the user cancelled needs no alert.
    if (!prepared && failure && failure.code() != VLUserCancelledError) {
        d->startFailures.add(QFileInfo(video->fileURL().toLocalFile()).fileName(),
                             failure.localizedDescription().isEmpty() ? failure.description()
                                                                      : failure.localizedDescription());
    }
    // Also after a success: it may be the last of the videos started
    // together that an earlier failure waited for.
    schedulePresentingFailures();
    if (!prepared)
        endChangeRunIfIdle();
    if (!prepared && m_queueVisible)
        d->model.removeVideos({video});
    if (prepared) {
        d->model.removeVideos({video});
        bool listed = false;
        {
            QWriteLocker locker(&d->listLock);
            listed = d->videos.removeOne(video);
            if (listed)
                d->videos.append(video);
        }
        if (listed && m_queueVisible)
            d->model.insertVideos(d->model.rowCount(), {video});
    }
    processNextVideo();
}

void VLVideoController::processNextVideo()
{
    // The queued videos stay queued through the quit, and are saved so.
    if (!VLWorkLifecycle::shared().isOpen())
        return;
    // A video that needs a drive a conversion is held on (its source's or
    // its destination's) waits until that drive answers, and says so; the
    // queue goes on with the others. Every route to the queue (a Start, an
    // autostart, a hand-over, a run that ends or is stopped, a drive held or
    // answering) comes through here.
    const QStringList held = VLHeldDrives::folders();
    std::shared_ptr<VLVideo> next;
    for (const std::shared_ptr<VLVideo> &video : queuedVideos()) {
        const QString waitedFor = video->folderOnHeldDrive(held);
        video->setQueueWaitingFor(waitedFor);
        if (!next && waitedFor.isEmpty())
            next = video;
    }
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (d->encodingQueue.operationCount() == 0) {
            if (next) {
                const std::shared_ptr<VLVideo> &video = next;
                d->inhibitor.acquire();
                bind(video);
                d->startedVideo = video;
                d->startedOperation = video->operation();
                if (d->startedOperation)
                    d->encodingQueue.addOperation(d->startedOperation);
            } else {
                d->startedOperation.reset();
                d->inhibitor.release();
            }
        }
    }
    invalidateRestorableState();
}

void VLVideoController::bind(const std::shared_ptr<VLVideo> &video)
{
    disconnect(d->statusBinding);
    disconnect(d->progressBinding);
    VLVideo *raw = video.get();
    const auto updateStatus = [this, raw] {
        m_status = raw->status();
        emit statusChanged();
    };
    const auto updateProgress = [this, raw] {
        m_progress = raw->progress();
        emit progressChanged();
    };
    d->statusBinding = connect(raw, &VLVideo::statusChanged, this, updateStatus);
    d->progressBinding = connect(raw, &VLVideo::progressChanged, this, updateProgress);
    updateStatus();
    updateProgress();
}

void VLVideoController::processPendingVideos()
{
    showQueue();
    QList<std::shared_ptr<VLVideo>> pending = pendingVideos();
    orderByDefinition(pending);
    for (const auto &video : std::as_const(pending))
        processVideo(video);
    if (isPaused())
        togglePause();
}

void VLVideoController::orderByDefinition(QList<std::shared_ptr<VLVideo>> &videos)
{
    const auto goesToLibrary = [](const std::shared_ptr<VLVideo> &video) {
        return video->addToiTunes() && video->metaData()->contentID() != 0;
    };
    for (int i = 0; i < videos.size(); ++i) {
        const std::shared_ptr<VLVideo> a = videos.at(i);
        if (!goesToLibrary(a))
            continue;
        const quint64 contentID = a->metaData()->contentID();
        int lowest = -1;
        qint64 lowestHd = a->metaData()->hd();
        for (int j = i + 1; j < videos.size(); ++j) {
            const std::shared_ptr<VLVideo> &b = videos.at(j);
            if (goesToLibrary(b) && b->metaData()->contentID() == contentID && b->metaData()->hd() < lowestHd) {
                lowest = j;
                lowestHd = b->metaData()->hd();
            }
        }
        if (lowest >= 0)
            videos.swapItemsAt(i, lowest);
    }
}
