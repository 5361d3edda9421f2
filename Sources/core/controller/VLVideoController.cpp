#include "core/controller/VLVideoController.h"

#include "base/files/VLFolderListing.h"
#include "base/files/VLOpenablePath.h"
#include "base/files/VLSupportedTypes.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLIdleInhibitor.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLTemporaryOutputCleanup.h"
#include "core/controller/VLVideoListModel.h"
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
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QItemSelectionModel>
#include <QReadWriteLock>
#include <QSet>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
void logWarning(const QString &message)
{
    VLLogger::sharedLogger()->log(VLLoggerFlagWarning, message);
}

// The video's reading of its job's status: a finished job whose output
// failed the video's check counts as failed.
int64_t jobStatus(const std::shared_ptr<VLVideo> &video)
{
    return video->job() ? video->status() : -1;
}

std::atomic<VLVideoController *> &listingController()
{
    static std::atomic<VLVideoController *> controller{nullptr};
    return controller;
}

bool isProcessingStatus(int64_t status)
{
    return status >= VLJobStatusQueued && status <= VLJobStatusAddingToLibrary;
}

// The saved entry's key for the root of the volume its file was on.
const QString VolumeKey = QStringLiteral("volume");

QString savedFilePath(const QCborMap &archive)
{
    const QUrl url = VLArchive::fromMap(archive).urlValue(QStringLiteral("fileURL"));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Whether a saved entry that did not restore is gone for good: only when its
// folder is there, on the volume it was saved on, and the file is gone from
// it. A missing folder or an unmounted volume may come back (a drive, a
// network share not up yet); a file that is there but does not open may be
// readable again later.
bool isGoneForGood(const QCborMap &archive)
{
    const QString path = savedFilePath(archive);
    if (path.isEmpty())
        return true;
    const QFileInfo file(path);
    if (file.exists() || file.isSymLink())
        return false;
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir())
        return false;
    const QString volume = archive.value(VolumeKey).toString();
    return volume.isEmpty() || QStorageInfo(folder).rootPath() == volume;
}
} // namespace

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
    }

    // Files open one at a time; requests (walks, drops, restoring) run in
    // order on their own queue and wait for the open queue file by file.
    std::shared_ptr<VLDispatchQueue> openQueue = VLDispatchQueue::createSerial(QStringLiteral("open queue"));
    std::shared_ptr<VLDispatchQueue> requestQueue =
        VLDispatchQueue::createSerial(QStringLiteral("open request queue"));
    // Makes the videos around the movies a folder walk opened.
    std::shared_ptr<VLDispatchQueue> videoQueue = VLDispatchQueue::createSerial(QStringLiteral("open video queue"));
    std::mutex requestMutex;
    std::condition_variable requestsDone;
    int pendingRequests = 0;

    VLOperationQueue encodingQueue{QStringLiteral("Encoding Queue"), 1};
    VLIdleInhibitor inhibitor;
    // Guards starting the next video and the library folder in access.
    std::recursive_mutex processLock;
    std::weak_ptr<VLVideo> startedVideo;
    std::shared_ptr<VLOperation> startedOperation;
    QMetaObject::Connection statusBinding;
    QMetaObject::Connection progressBinding;
    QString libraryFolderInAccess;

    // Main thread. Saved entries a restore has yet to decide, in their
    // order: a save writes them after the listed videos, so that a save
    // during a restore drops nothing.
    QList<QCborMap> waitingEntries;
    // Saved entries whose folder or volume is missing: saved again, not listed.
    QList<QCborMap> unavailableEntries;
    // Videos whose conversion the quit stopped.
    QList<std::weak_ptr<VLVideo>> interruptedVideos;

    QList<std::shared_ptr<VLVideo>> filtered(const std::function<bool(int64_t)> &predicate) const
    {
        QReadLocker locker(&listLock);
        QList<std::shared_ptr<VLVideo>> result;
        for (const auto &video : videos) {
            if (predicate(jobStatus(video)))
                result.append(video);
        }
        return result;
    }
};

VLVideoController *VLVideoController::sharedController()
{
    static VLVideoController *controller = new VLVideoController(VLSavedVideoList::defaultPath());
    return controller;
}

VLVideoController::VLVideoController(const QString &savedListPath, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    if (!savedListPath.isEmpty())
        m_savedList = new VLSavedVideoList(savedListPath, [this] { return encodeRestorableState(); }, 2000, this);

    connect(&d->encodingQueue, &VLOperationQueue::operationCountChanged, this,
            [this](int count) {
                if (count != 0)
                    return;
                emit completedVideosChanged();
                processNextVideo();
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
    return d->filtered([](int64_t status) { return status < 0 || status > VLJobStatusNew; });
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
    d->model.insertVideos(position, {video});
    connect(video.get(), &VLVideo::processed, this, [this, weak = std::weak_ptr<VLVideo>(video)] {
        const std::shared_ptr<VLVideo> processed = weak.lock();
        if (processed && containsVideo(processed.get()))
            emit videoProcessed(processed, jobStatus(processed));
    }, Qt::QueuedConnection);
    // Edits are saved too, not only changes of the list.
    for (const auto signal : {&VLVideo::statusChanged, &VLVideo::fileNameChanged, &VLVideo::destinationChanged,
                              &VLVideo::presetChanged, &VLVideo::moveToTrashChanged,
                              &VLVideo::addToiTunesChanged, &VLVideo::restorableStateChanged})
        connect(video.get(), signal, this, &VLVideoController::invalidateRestorableState);
    // "Automatically start processing": a pending video starts once its
    // metadata work has ended.
    connect(video.get(), &VLVideo::metadataWorkEnded, this, [this, weak = std::weak_ptr<VLVideo>(video)] {
        const std::shared_ptr<VLVideo> ready = weak.lock();
        if (!ready || !ready->autostart() || jobStatus(ready) != VLJobStatusNew || !containsVideo(ready.get()))
            return;
        VLLogVerbose(QStringLiteral("autostart video %1").arg(ready->fileURL().toLocalFile()));
        processVideo(ready);
    }, Qt::QueuedConnection);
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
        for (const auto &video : std::as_const(gone)) {
            disconnect(video.get(), nullptr, this, nullptr);
            emit videoRemoved(video);
        }
        emit completedVideosChanged();
        invalidateRestorableState();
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
    invalidateRestorableState();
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

// MARK: saved state

void VLVideoController::invalidateRestorableState()
{
    if (m_savedList)
        m_savedList->setNeedsSave();
}

QCborMap VLVideoController::encodeRestorableState() const
{
    QList<const VLVideo *> interrupted;
    for (const auto &weak : d->interruptedVideos) {
        if (const auto video = weak.lock())
            interrupted.append(video.get());
    }
    QCborArray archives;
    QSet<QString> listedFiles;
    QHash<QString, QString> volumes;
    // Pending videos stand first in the list, then the queue in its order.
    for (const auto &video : videos()) {
        const int64_t status = jobStatus(video);
        const bool unfinished = status >= VLJobStatusNew && status <= VLJobStatusAddingToLibrary;
        if (!unfinished && !(status == VLJobStatusCancelled && interrupted.contains(video.get())))
            continue;
        QCborMap archive = video->encodeWithCoder();
        const QString path = video->fileURL().toLocalFile();
        const QString folder = QFileInfo(path).absolutePath();
        auto volume = volumes.find(folder);
        if (volume == volumes.end())
            volume = volumes.insert(folder, QStorageInfo(folder).rootPath());
        if (!volume->isEmpty())
            archive.insert(VolumeKey, *volume);
        archives.append(archive);
        listedFiles.insert(path);
    }
    for (const QCborMap &entry : std::as_const(d->waitingEntries))
        archives.append(entry);
    for (const QCborMap &entry : std::as_const(d->unavailableEntries)) {
        // Opened again meanwhile: the listed video stands for it.
        if (!listedFiles.contains(savedFilePath(entry)))
            archives.append(entry);
    }
    QCborMap state;
    state.insert(QStringLiteral("videos"), archives);
    return state;
}

void VLVideoController::restoreState(const QCborMap &state)
{
    const QCborArray archives = state.value(QStringLiteral("videos")).toArray();
    QList<QCborMap> entries;
    for (const QCborValue &archive : archives)
        entries.append(archive.toMap());
    if (entries.isEmpty())
        return;
    VLMainThread::runSync([this, &entries] { d->waitingEntries.append(entries); });
    runRequest([this, entries] { restoreEntries(entries); });
}

void VLVideoController::restoreEntries(const QList<QCborMap> &entries)
{
    VLFolderListing listing;
    for (const QCborMap &entry : entries) {
        VLError error;
        const std::shared_ptr<VLVideo> video = VLVideo::initWithCoder(entry, &error, &listing);
        const bool gone = !video && isGoneForGood(entry);
        if (!video) {
            const QString path = savedFilePath(entry);
            logWarning(gone ? QStringLiteral("Saved video %1 is gone; it is left out").arg(path)
                            : QStringLiteral("Saved video %1 is not available (its folder, drive or file cannot be "
                                             "read); it stays saved for a later launch")
                                  .arg(path));
        }
        // The entry leaves the waiting ones in the same step as the video is
        // listed, so a save in between has it in one place or the other.
        VLMainThread::runSync([&] {
            if (!d->waitingEntries.isEmpty())
                d->waitingEntries.removeFirst();
            if (video) {
                addVideo(video, EndIndex);
                return;
            }
            if (!gone)
                d->unavailableEntries.append(entry);
            invalidateRestorableState();
        });
    }
}

QStringList VLVideoController::savedFolders(const QCborMap &state)
{
    QStringList folders;
    QSet<QString> seen;
    for (const QCborValue &value : state.value(QStringLiteral("videos")).toArray()) {
        const VLArchive archive = VLArchive::fromMap(value.toMap());
        for (const char *key : {"fileURL", "outputURL"}) {
            const QUrl url = archive.urlValue(QString::fromLatin1(key));
            if (!url.isLocalFile())
                continue;
            const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
            if (!seen.contains(folder)) {
                seen.insert(folder);
                folders.append(folder);
            }
        }
    }
    return folders;
}

void VLVideoController::restoreSavedVideos(bool removeTemporaryOutputs)
{
    if (!m_savedList)
        return;
    const QCborMap state = m_savedList->loadKeepingDamagedFile();
    if (removeTemporaryOutputs)
        VLTemporaryOutputCleanup::removeTemporaryOutputs(savedFolders(state));
    restoreState(state);
}

void VLVideoController::keepInterruptedVideo(const std::shared_ptr<VLVideo> &video)
{
    if (video)
        d->interruptedVideos.append(video);
}

bool VLVideoController::saveVideos(QString *error)
{
    return !m_savedList || m_savedList->saveNow(error);
}

// MARK: requests

void VLVideoController::runRequest(std::function<void()> request)
{
    {
        std::lock_guard<std::mutex> locker(d->requestMutex);
        ++d->pendingRequests;
    }
    d->requestQueue->async([this, request = std::move(request)] {
        request();
        std::lock_guard<std::mutex> locker(d->requestMutex);
        --d->pendingRequests;
        d->requestsDone.notify_all();
    });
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

// MARK: opening

QList<QUrl> VLVideoController::supportedURLsFromArray(const QList<QUrl> &urls)
{
    return supportedURLs(urls, true);
}

QList<QUrl> VLVideoController::supportedURLs(const QList<QUrl> &urls, bool given)
{
    QList<QUrl> result;
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists())
            continue;
        if (!info.isDir()) {
            // Named pipes, sockets and devices are never opened.
            if (info.isFile())
                files.append(url);
            continue;
        }
        // Links to folders found inside folders are not followed: a link to
        // a parent would never end.
        if (!given && info.isSymLink())
            continue;
        const QDir folder(path);
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        if (info.suffix() == QLatin1String("eyetv")) {
            // A recording package: its MPEG files are the recording.
            for (const QString &name : folder.entryList(all, QDir::Name)) {
                if (name.endsWith(QLatin1String(".mpg")))
                    result.append(QUrl::fromLocalFile(folder.filePath(name)));
            }
        } else if (info.fileName() == QLatin1String("VIDEO_TS")) {
            // The first part of each title set; the video gathers the others.
            for (const QString &name : folder.entryList(all, QDir::Name)) {
                if (name.endsWith(QLatin1String("_0.VOB")))
                    result.append(QUrl::fromLocalFile(folder.filePath(name)));
            }
        } else {
            QList<QUrl> entries;
            for (const QString &name : folder.entryList(all, QDir::Name))
                entries.append(QUrl::fromLocalFile(folder.filePath(name)));
            result.append(supportedURLs(entries, false));
        }
    }
    for (const QUrl &url : std::as_const(files)) {
        if (VLSupportedTypes::isSupportedFile(url.toLocalFile()))
            result.append(url);
    }
    return result;
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &url, VLError *error)
{
    return openVideoWithURL(url, EndIndex, error);
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &url, int index, VLError *error)
{
    std::shared_ptr<VLVideo> video;
    VLError failure;
    const auto open = [&] {
        video = VLVideo::initWithContentsOfURL(url, &failure);
        if (video)
            addVideo(video, index);
    };
    if (VLMainThread::isMainThread()) {
        // Meant for background threads: waiting here for the open queue,
        // which enters the main thread, would never end.
        open();
    } else {
        d->openQueue->sync(open);
    }
    if (!video) {
        presentOpenError(failure);
        vlSetError(error, failure);
        return nullptr;
    }
    emit videoLoaded(video);
    return video;
}

void VLVideoController::presentOpenError(const VLError &failure)
{
    if (failure)
        presentOpenError(failure.localizedDescription());
}

void VLVideoController::presentOpenError(const QString &message)
{
    VLMainThread::runAsync([message] { VLUserPrompt::shared()->presentError(message); });
}

int VLVideoController::openVideosWithURLs(const QList<QUrl> &requested, int insertionIndex)
{
    // What cannot be opened at all is told at once, one error per item;
    // looking at a file's status never waits on the file.
    QList<QUrl> urls;
    for (const QUrl &url : requested) {
        const QString refusal = VLOpenablePath::refusal(url.isLocalFile() ? url.toLocalFile() : QString());
        if (refusal.isEmpty())
            urls.append(url);
        else
            presentOpenError(refusal);
    }
    if (urls.isEmpty())
        return 0;
    // The walk runs in the background too, so a large folder never holds up
    // the main thread.
    runRequest([this, urls, insertionIndex] {
        int index = insertionIndex;
        // Serves the side-file search of the request's videos; used on the
        // video queue only.
        const auto listing = std::make_shared<VLFolderListing>();
        for (const QUrl &url : supportedURLsFromArray(urls)) {
            openVideoInBackground(url, index, listing);
            if (index != EndIndex)
                ++index;
        }
        // The request ends once its videos are made and listed.
        d->videoQueue->sync([] {});
        VLMainThread::runSync([] {});
    });
    return int(urls.size());
}

void VLVideoController::openVideoInBackground(const QUrl &url, int index, const std::shared_ptr<VLFolderListing> &listing)
{
    // The movie opens on the open queue, one file at a time; the video around
    // it is made on the video queue meanwhile, and listed on the main thread,
    // both in opening order and without waiting.
    std::shared_ptr<VLMovie> movie;
    VLError failure;
    d->openQueue->sync([&] { movie = VLVideo::openMovieAtURL(url, &failure); });
    if (!movie) {
        presentOpenError(failure);
        return;
    }
    d->videoQueue->async([this, url, movie, index, listing] {
        const std::shared_ptr<VLVideo> video = VLVideo::initWithMovie(url, movie, listing.get());
        VLMainThread::runAsync([this, video, index] {
            insertVideo(video, index);
            emit videoLoaded(video);
        });
    });
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithApp(const QString &bundleIdentifier,
                                                             const QString &persistentID, int index)
{
    std::shared_ptr<VLVideo> video;
    {
        // Library look-ups are serialised by the application lock; it is let
        // go before the main thread is entered, which may take it itself.
        std::lock_guard<std::recursive_mutex> locker(VLMedia::codecOpenLock());
        const auto application = VLMediaManagerApplication::applicationWithBundleIdentifier(bundleIdentifier);
        if (!application)
            return nullptr;
        const auto track = application->trackWithPersistentID(persistentID);
        if (!track || track->location().isEmpty()) {
            logWarning(QStringLiteral("Track with persistent ID %1 not found in %2").arg(persistentID, bundleIdentifier));
            return nullptr;
        }
        VLError error;
        video = VLVideo::initWithTrack(track, &error);
        if (!video)
            return nullptr;
    }
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    addVideo(video, index);
    emit videoLoaded(video);
    return video;
}

bool VLVideoController::openVideosFromMimeData(const QMimeData *mimeData, int insertionIndex)
{
    if (!mimeData)
        return false;
    static const QString iTunesType = QStringLiteral("com.apple.itunes.metadata");
    static const QString musicType = QStringLiteral("com.apple.music.metadata");
    static const QString tvType = QStringLiteral("com.apple.tv.metadata");
    const QStringList formats = mimeData->formats();
    QString libraryType;
    for (const QString &type : {iTunesType, musicType, tvType}) {
        if (formats.contains(type)) {
            libraryType = type;
            break;
        }
    }
    if (libraryType.isEmpty()) {
        QList<QUrl> urls;
        for (const QUrl &url : mimeData->urls()) {
            if (url.isLocalFile())
                urls.append(url);
        }
        if (urls.isEmpty())
            return false;
        openVideosWithURLs(urls, insertionIndex);
        return true;
    }

    // Music and TV items both live in the TV application's library.
    const QString application = libraryType == iTunesType ? kIdentifierITunes : kIdentifierTV;
    const QVariantMap list = VLMetaDataPropertyList::parse(mimeData->data(libraryType)).value_or(QVariant()).toMap();
    if (!list.contains(QStringLiteral("Music Folder"))) {
        logWarning(QStringLiteral("Failed to get Music Folder from Pasteboard: %1").arg(describe(list)));
        return false;
    }
    const QUrl libraryURL(list.value(QStringLiteral("Music Folder")).toString());
    if (!libraryURL.isValid() || !libraryURL.isLocalFile()) {
        logWarning(QStringLiteral("Failed to get iTunes Library from Pasteboard: %1").arg(describe(list)));
        return false;
    }
    QString accessError;
    QString granted;
    VLSandboxHelper *sandbox = VLSandboxHelper::sharedSandboxHelper();
    if (!sandbox->ensureAccessToFolder(libraryURL.toLocalFile(), &accessError, &granted) || granted.isEmpty()) {
        if (!accessError.isEmpty())
            logWarning(QStringLiteral("Failed accessing iTunes Library: %1").arg(accessError));
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (d->libraryFolderInAccess != granted) {
            if (!d->libraryFolderInAccess.isEmpty())
                sandbox->stopAccessingSecurityScopedResource(d->libraryFolderInAccess);
            d->libraryFolderInAccess.clear();
            QString startError;
            if (sandbox->startAccessingSecurityScopedResource(granted, &startError))
                d->libraryFolderInAccess = granted;
            else
                logWarning(QStringLiteral("Failed accessing iTunes Library at %1: %2").arg(granted, startError));
        }
    }

    const QVariant tracks = list.value(QStringLiteral("Tracks"));
    if (tracks.typeId() != QMetaType::QVariantMap)
        return false;
    QStringList persistentIDs;
    for (const QVariant &value : tracks.toMap()) {
        const QVariantMap track = value.toMap();
        if (track.value(QStringLiteral("Has Video")).toBool()
            && track.value(QStringLiteral("Track Type")).toString() == QLatin1String("File"))
            persistentIDs.append(track.value(QStringLiteral("Persistent ID")).toString());
    }
    if (persistentIDs.isEmpty())
        return false;
    // One request opens them in order, so their positions follow each other.
    runRequest([this, application, persistentIDs, insertionIndex] {
        int index = insertionIndex;
        for (const QString &persistentID : persistentIDs) {
            openVideoWithApp(application, persistentID, index);
            if (index != EndIndex)
                ++index;
        }
    });
    return true;
}

QString VLVideoController::describe(const QVariantMap &propertyList)
{
    return QString::fromUtf8(VLMetaDataPropertyList::toXML(propertyList));
}

// MARK: processing

void VLVideoController::processVideo(const std::shared_ptr<VLVideo> &video)
{
    // A video already queued (by a rule's autostart, say) is not prepared twice.
    if (video && jobStatus(video) == VLJobStatusNew && video->prepareForProcessing()) {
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
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (d->encodingQueue.operationCount() == 0) {
            const auto queued = queuedVideos();
            if (!queued.isEmpty()) {
                const std::shared_ptr<VLVideo> &video = queued.first();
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

bool VLVideoController::isPaused() const
{
    return d->encodingQueue.isSuspended();
}

void VLVideoController::togglePause()
{
    const bool pause = !d->encodingQueue.isSuspended();
    d->encodingQueue.setSuspended(pause);
    // The running job follows the queue; one that ended, or never took a
    // pause, is left as it is. The video whose operation was started last is
    // the running one too while its status has yet to follow its job's.
    std::shared_ptr<VLVideo> video = processingVideo();
    if (!video) {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (d->startedOperation)
            video = d->startedVideo.lock();
    }
    if (video) {
        if (const auto job = video->job(); job && job->status() < VLJobStatusFinished && job->isPaused() != pause)
            job->togglePause();
    }
    emit pausedChanged();
}
