// The metadata work on a video: the editors' commands, the rule states, the
// online lookup and the chapter and subtitle downloads that follow it. Every
// unit of work is a member of blockingGroup from its request to its end; the
// video is not editable meanwhile.

#include "core/video/VLVideo.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLChapterSourceOperation.h"
#include "core/video/VLSubtitleSourceOperation.h"
#include "core/video/VLVideoRuleTarget.h"
#include "rules/executor/VLRuleExecutor.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/operations/VLNetworkingOperation.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <mutex>

using VLVideoSupport::listedCheck;

namespace {

constexpr qint64 kVideoKindMovie = 9;

// The keys a new identification must not inherit.
const char *const kIdentifierKeys[] = {VLImdbId,       VLImdbSeriesId,  VLImvdbId,       VLTvdbSeriesId,
                                       VLTvdbSeasonId, VLTvdbEpisodeId, VLTmdbMovieId,   VLTmdbSeriesId,
                                       VLTmdbSeasonId, VLTmdbEpisodeId, VLArtistID,      VLContentID,
                                       VLTrackNumber,  VLTrackCount,    VLDiscNumber,    VLDiscCount,
                                       VLArtworks};

std::mutex g_factoryMutex;
VLVideo::ChapterOperationFactory g_chapterFactory;
VLVideo::SubtitleOperationFactory g_subtitleFactory;

// A lookup or download is work of the program's lifecycle: held from its
// request until its end has been applied, and refused once Quit began. The
// token is given back at the end explicitly: the operation, which keeps its
// completion block, may outlive it.
std::shared_ptr<VLWorkLifecycle::Token> beginDownload(const QString &what, const QString &file)
{
    VLWorkLifecycle::Token work = VLWorkLifecycle::shared().begin(QStringLiteral("%1 for %2").arg(what, file));
    if (!work) {
        VLLogInfo(QStringLiteral("Vidlore is quitting; no %1 for %2").arg(what, file));
        return nullptr;
    }
    return std::make_shared<VLWorkLifecycle::Token>(std::move(work));
}

bool isListed(const std::shared_ptr<VLVideo> &video)
{
    return !listedCheck() || listedCheck()(video);
}

std::shared_ptr<VLOperation> makeChapterOperation(const std::shared_ptr<VLVideo> &video)
{
    std::lock_guard lock(g_factoryMutex);
    if (g_chapterFactory)
        return g_chapterFactory(video);
    return VLChapterSourceOperation::initWithVideo(video);
}

std::shared_ptr<VLOperation> makeSubtitleOperation(const std::shared_ptr<VLVideo> &video, const QString &language)
{
    std::lock_guard lock(g_factoryMutex);
    if (g_subtitleFactory)
        return g_subtitleFactory(video, language);
    return VLSubtitleSourceOperation::initWithVideo(video, language);
}

// Shared by every video for the life of the process. The first use may come
// from a pool thread that ends later: the queue object lives on the main thread.
VLOperationQueue *makeProcessQueue(const QString &name, int width)
{
    auto *queue = new VLOperationQueue(name, width);
    if (const QCoreApplication *application = QCoreApplication::instance())
        queue->moveToThread(application->thread());
    return queue;
}

} // namespace

// MARK: - Queues

VLOperationQueue *VLVideo::metadataDownloadQueue()
{
    static VLOperationQueue *const queue = makeProcessQueue(QStringLiteral("Metadata Download Queue"), 5);
    return queue;
}

VLOperationQueue *VLVideo::subtitleDownloadQueue()
{
    static VLOperationQueue *const queue = makeProcessQueue(QStringLiteral("Subtitle Download Queue"), 10);
    return queue;
}

const VLDispatchGroup &VLVideo::backgroundWork()
{
    static const VLDispatchGroup group;
    return group;
}

void VLVideo::cancelMetadataWork()
{
    for (VLOperationQueue *queue : {metadataDownloadQueue(), subtitleDownloadQueue(), VLNetworkingOperation::networkingQueue()})
        queue->cancelAllOperations();
}

bool VLVideo::stopMetadataWork(int timeoutMs)
{
    s_metadataWorkStopped = true;
    // The lookups' sources run on the networking queue and may outlive a
    // cancelled lookup by a moment; a loading step still on its way may yet
    // queue a download, which is cancelled on the next round.
    const QList<VLOperationQueue *> queues{metadataDownloadQueue(), subtitleDownloadQueue(),
                                           VLNetworkingOperation::networkingQueue()};
    const auto finished = [&queues] {
        return backgroundWork().count() == 0
            && std::all_of(queues.cbegin(), queues.cend(), [](const VLOperationQueue *queue) { return queue->operationCount() == 0; });
    };
    const QDeadlineTimer deadline(timeoutMs);
    while (!finished() && !deadline.hasExpired()) {
        for (VLOperationQueue *queue : queues)
            queue->cancelAllOperations();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return finished();
}

void VLVideo::setChapterOperationFactory(ChapterOperationFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_chapterFactory = std::move(factory);
}

void VLVideo::setSubtitleOperationFactory(SubtitleOperationFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_subtitleFactory = std::move(factory);
}

// MARK: - Units of work

void VLVideo::setEditable(bool editable)
{
    // New work: its end starts an autostart video again.
    if (!editable)
        m_autostartAfterWorkEnded = false;
    if (m_isEditable.exchange(editable) != editable)
        emit isEditableChanged();
}

QString VLVideo::changeRefusal(Change change) const
{
    // The group, not the editable flag: the flag is set again after the group
    // drains, a moment later on the main thread.
    if (m_readingAgain)
        return QStringLiteral("its file is being read again; try again once that has ended.");
    if (change == Change::Contents && m_blockingGroup.count() != 0)
        return QStringLiteral("its metadata is being loaded or looked up; try again once that has ended.");
    const std::shared_ptr<VLJob> current = job();
    switch (current ? current->status() : VLJobStatusNew) {
    case VLJobStatusNew:
        return {};
    case VLJobStatusQueued:
        return QStringLiteral("it is waiting in the queue to be converted.");
    case VLJobStatusProcessing:
    case VLJobStatusOptimizing:
    case VLJobStatusAddingToLibrary:
        return QStringLiteral("it is being converted.");
    case VLJobStatusFinished:
        return QStringLiteral("it has been converted.");
    default:
        return QStringLiteral("its conversion has ended.");
    }
}

void VLVideo::notifyWhenIdle()
{
    std::weak_ptr<VLVideo> weak = weak_from_this();
    // Posted, not waited for: a metadata queue's thread waiting here for a
    // busy main thread would hold a pool thread per video.
    m_blockingGroup.notify(m_metadataQueue, [weak] {
        VLMainThread::runAsync([weak] {
            // A new burst may have begun since the group drained.
            const auto self = weak.lock();
            if (!self || self->m_blockingGroup.count() != 0)
                return;
            const bool wasEditable = self->m_isEditable.load();
            self->setEditable(true);
            if (!wasEditable)
                emit self->metadataWorkEnded();
            self->m_autostartAfterWorkEnded = false;
        });
    });
}

void VLVideo::executeMetadataActionWithBlock(std::function<void()> block)
{
    std::weak_ptr<VLVideo> weak = weak_from_this();
    backgroundWork().enter();
    m_metadataQueue->async(m_blockingGroup, [weak, block = std::move(block)] {
        if (const std::shared_ptr<VLVideo> self = weak.lock()) {
            self->notifyWhenIdle();
            VLMainThread::runSync([&self, &block] {
                self->setEditable(false);
                block();
            });
        }
        backgroundWork().leave();
    });
    // Locked from the request on, not only once the action runs: an edit in
    // between would be overwritten by it.
    if (VLMainThread::isMainThread())
        setEditable(false);
}

void VLVideo::enterMetadataGroup()
{
    VLMainThread::runSync([this] {
        m_blockingGroup.enter();
        notifyWhenIdle();
        setEditable(false);
    });
}

void VLVideo::leaveMetadataGroup()
{
    m_blockingGroup.leave();
}

// MARK: - Rule states

void VLVideo::executeRulesForState(const QString &state, std::function<void(bool, const VLError &)> completion)
{
    enterMetadataGroup();
    VLVideoRuleTarget target(*this);
    VLRuleExecutor executor;
    QString error;
    const bool ok = executor.executeRulesForObject(target, state, &error);
    for (const QString &notice : executor.notices())
        VLMainThread::runAsync([notice] { VLUserPrompt::shared()->presentNotice(notice); });
    // A failure without a message (an action without a catalogue row) was
    // logged by the executor and is not shown.
    if (!ok && !error.isEmpty()) {
        VLLogWarning(QStringLiteral("Failed to execute rules: %1").arg(error));
        VLMainThread::runAsync([error] { VLUserPrompt::shared()->presentNotice(error); });
    }
    if (completion) {
        completion(ok, error.isEmpty() ? VLError()
                                       : VLError(QStringLiteral("VLRuleErrorDomain"), VLRuleExecutor::ErrorCode,
                                                 {{QString::fromLatin1(VLLocalizedDescriptionKey), error}}));
    }
    leaveMetadataGroup();
}

// MARK: - Online lookup

void VLVideo::updateMetaData()
{
    // The operation takes its own copy of the record.
    updateMetaData(metaData(), {});
}

void VLVideo::updateMetaData(const std::shared_ptr<VLMetaData> &metadata, std::function<void()> completion)
{
    const auto work = beginDownload(QStringLiteral("lookup"), fileURL().toLocalFile());
    if (!work)
        return;
    enterMetadataGroup();
    const auto operation = std::make_shared<VLMetadataOperation>(metadata);
    {
        std::lock_guard lock(m_lock);
        m_metadataOperation = operation;
    }
    // The completion holds the video weakly and a copy of its group, which
    // is left on every path, also when the video is gone.
    const std::weak_ptr<VLVideo> weak = weak_from_this();
    const std::weak_ptr<VLMetadataOperation> weakOperation = operation;
    const VLDispatchGroup group = m_blockingGroup;
    operation->setCompletionBlock([weak, weakOperation, group, work, completion = std::move(completion)] {
        // The queue still holds the operation while its completion runs.
        VLMainThread::runAsync([weak, finished = weakOperation.lock(), group, work, completion] {
            const std::shared_ptr<VLVideo> self = weak.lock();
            if (self && finished && isListed(self))
                self->finishLookup(*finished);
            if (completion)
                completion();
            group.leave();
            work->reset();
        });
    });
    metadataDownloadQueue()->addOperation(operation);
}

void VLVideo::finishLookup(const VLMetadataOperation &operation)
{
    if (operation.isCancelled()) {
        VLLogInfo(QStringLiteral("Updating MetaData cancelled for %1").arg(fileURL().toLocalFile()));
    } else {
        // Only the values the lookup changed are set: its answer holds the
        // record's own values too, and every value set marks the video to be
        // saved again (a lookup that found nothing changes nothing saved).
        metaData()->mergeMetaDataChanges(*operation.metadata());
        executeRulesForState(QStringLiteral("VideoMetadataDidChange"));
    }
    emit metadataFoundChanged();
}

void VLVideo::reloadMetaData()
{
    reloadMetaData({});
}

void VLVideo::reloadMetaData(std::function<void()> completion)
{
    const std::shared_ptr<VLMetaData> request = metaData()->copy();
    QStringList identifiers;
    for (const char *key : kIdentifierKeys)
        identifiers.append(QString::fromLatin1(key));
    request->removeObjectsForKeys(identifiers);
    updateMetaData(request, std::move(completion));
}

void VLVideo::stopLoadingMetadata()
{
    const std::shared_ptr<VLMetadataOperation> operation = metadataOperation();
    if (operation && !operation->isFinished())
        operation->cancel();
}

std::shared_ptr<VLMetadataOperation> VLVideo::metadataOperation() const
{
    return locked(m_metadataOperation);
}

bool VLVideo::waitUntilMetadataUpdateComplete()
{
    m_blockingGroup.wait();
    if (const std::shared_ptr<VLMetadataOperation> operation = metadataOperation())
        operation->waitUntilFinished();
    return metadataFound();
}

QString VLVideo::lookupFailure() const
{
    const std::shared_ptr<VLMetadataOperation> operation = metadataOperation();
    return operation && !operation->isCancelled() ? operation->failure() : QString();
}

bool VLVideo::metadataFound() const
{
    const std::shared_ptr<VLMetadataOperation> operation = metadataOperation();
    return operation && !operation->isCancelled() && operation->metadataFound();
}

// MARK: - Editor commands

void VLVideo::setMetaData(const std::shared_ptr<VLMetaData> &metadata)
{
    {
        std::lock_guard lock(m_lock);
        m_metaData = metadata;
    }
    emit metaDataChanged();
}

void VLVideo::loadMetadataFromFilename()
{
    executeMetadataActionWithBlock([this] {
        setMetaData(std::make_shared<VLMetaData>());
        executeRulesForState(QStringLiteral("VideoLoaded"));
    });
}

void VLVideo::mergeMetadataFromFilename()
{
    executeMetadataActionWithBlock([this] { executeRulesForState(QStringLiteral("VideoLoaded")); });
}

void VLVideo::loadMetadataFromFile()
{
    executeMetadataActionWithBlock([this] {
        const std::shared_ptr<VLJob> current = job();
        const bool fromFile = current && current->movie() && current->movie()->metadata();
        setMetaData(fromFile ? movieMetadata()->copy() : std::make_shared<VLMetaData>());
    });
}

void VLVideo::mergeMetadataFromFile()
{
    executeMetadataActionWithBlock([this] {
        const std::shared_ptr<VLJob> current = job();
        if (current && current->movie() && current->movie()->metadata())
            metaData()->mergeMetaData(*movieMetadata());
    });
}

void VLVideo::loadMetadataFromTrack()
{
    executeMetadataActionWithBlock([this] {
        setMetaData(track() ? trackMetadata()->copy() : std::make_shared<VLMetaData>());
    });
}

void VLVideo::mergeMetadataFromTrack()
{
    if (!track())
        return;
    executeMetadataActionWithBlock([this] { metaData()->mergeMetaData(*trackMetadata()); });
}

void VLVideo::executeMetadataChangeRules()
{
    executeMetadataActionWithBlock([this] { executeRulesForState(QStringLiteral("VideoMetadataDidChange")); });
}

// MARK: - Chapters and subtitles

std::shared_ptr<VLOperation> VLVideo::chapterOperation() const
{
    return locked(m_chapterOperation);
}

QList<std::shared_ptr<VLOperation>> VLVideo::subtitleOperations() const
{
    return locked(m_subtitleOperations);
}

void VLVideo::downloadChapters()
{
    if (metaData()->videoKind() != kVideoKindMovie || !chapters()->chapters().isEmpty())
        return;
    const auto work = beginDownload(QStringLiteral("chapter download"), fileURL().toLocalFile());
    if (!work)
        return;
    enterMetadataGroup();
    const std::shared_ptr<VLOperation> operation = makeChapterOperation(shared_from_this());
    const VLDispatchGroup group = m_blockingGroup;
    operation->setCompletionBlock([group, work] {
        group.leave();
        work->reset();
    });
    {
        std::lock_guard lock(m_lock);
        m_chapterOperation = operation;
    }
    subtitleDownloadQueue()->addOperation(operation);
}

bool VLVideo::jobHasSubtitleTrack(const QString &language) const
{
    const std::shared_ptr<VLJob> current = job();
    if (!current)
        return false;
    for (const std::shared_ptr<VLTrackJob> &trackJob : current->tracks()) {
        const std::shared_ptr<VLTrack> destination = trackJob->destination();
        if (destination && destination->mediaType() == VLTrack::MediaType::Subtitle
            && destination->language() == language)
            return true;
    }
    return false;
}

void VLVideo::downloadMissingSubtitles()
{
    // A language the rules asked for twice is still downloaded once.
    QStringList requested;
    for (const QString &language : wantedSubtitleLanguages()) {
        if (requested.contains(language))
            continue;
        requested.append(language);
        if (!jobHasSubtitleTrack(language))
            downloadSubtitlesForLanguage(language);
    }
}

void VLVideo::downloadSubtitlesForLanguage(const QString &language)
{
    const auto work = beginDownload(QStringLiteral("subtitle download (%1)").arg(language), fileURL().toLocalFile());
    if (!work)
        return;
    enterMetadataGroup();
    const std::shared_ptr<VLOperation> operation = makeSubtitleOperation(shared_from_this(), language);
    const std::weak_ptr<VLVideo> weak = weak_from_this();
    const std::weak_ptr<VLOperation> weakOperation = operation;
    const VLDispatchGroup group = m_blockingGroup;
    operation->setCompletionBlock([weak, weakOperation, group, work] {
        VLMainThread::runAsync([weak, weakOperation, work] {
            work->reset();
            const std::shared_ptr<VLVideo> self = weak.lock();
            const std::shared_ptr<VLOperation> finished = weakOperation.lock();
            if (!self || !finished)
                return;
            {
                std::lock_guard lock(self->m_lock);
                self->m_subtitleOperations.removeOne(finished);
            }
            emit self->subtitleOperationsChanged();
        });
        group.leave();
    });
    {
        std::lock_guard lock(m_lock);
        m_subtitleOperations.append(operation);
    }
    emit subtitleOperationsChanged();
    subtitleDownloadQueue()->addOperation(operation);
}
