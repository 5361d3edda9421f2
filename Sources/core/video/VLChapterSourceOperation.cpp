#include "core/video/VLChapterSourceOperation.h"

#include "VLLogger.h"
#include "base/platform/VLMainThread.h"
#include "base/text/VLTitleSimilarity.h"
#include "core/video/VLVideo.h"
#include "services/chapterdb/VLChapterDbClient.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <mutex>
#include <optional>

namespace {

// How often a wait for the main thread looks at the cancelled flag.
constexpr int CancellationPollMs = 50;

// Sends one request, registered with the operation, and waits for its reply,
// which the networking queue hands over before it signals. A failure is
// logged as `warning` (unless the request was cancelled) and gives nothing.
template <class Value, class Send>
std::optional<Value> sendAndWait(VLNetworkingOperation &operation, const char *warning, Send send)
{
    struct Reply {
        std::mutex mutex;
        std::optional<Value> value;
        VLSemaphore done;
    };
    auto reply = std::make_shared<Reply>();
    const VLURLTaskPtr task = send(
        [reply](const Value &value) {
            {
                std::lock_guard lock(reply->mutex);
                reply->value = value;
            }
            reply->done.signal();
        },
        [reply, warning](const VLServiceError &error) {
            if (!error.isCancelled())
                (VLLogWarning)(QString::fromLatin1(warning).arg(error.description()));
            reply->done.signal();
        });
    if (task)
        operation.addTask(task); // refused: the task is cancelled and its failure signals
    reply->done.wait();
    std::lock_guard lock(reply->mutex);
    return reply->value;
}

} // namespace

VLChapterSourceOperation::VLChapterSourceOperation(const std::shared_ptr<VLVideo> &video)
    : m_video(video)
{
}

std::shared_ptr<VLChapterSourceOperation> VLChapterSourceOperation::initWithVideo(const std::shared_ptr<VLVideo> &video)
{
    return std::make_shared<VLChapterSourceOperation>(video);
}

void VLChapterSourceOperation::main()
{
    const std::shared_ptr<VLVideo> video = m_video.lock();
    if (!video)
        return;
    const QString name = video->metaData()->name();
    if (name.isEmpty())
        return;
    const std::shared_ptr<VLChapterDbClient> client = VLChapterDbClient::sharedClient();

    const std::optional<QList<VLChapterInfo>> sets =
        sendAndWait<QList<VLChapterInfo>>(*this, "Chapter search failed: %1", [&](auto success, auto failure) {
            return client->search(name, success, failure);
        });
    if (isCancelled() || !sets)
        return;

    const QString displayTitle = video->title();
    for (const VLChapterInfo &set : *sets) {
        if (!matchesString(name, set.title) && !matchesString(displayTitle, set.title))
            continue;
        if (!set.chapters.isEmpty()) {
            setChapters(video, set.chapters);
            return;
        }
        const std::optional<VLChapterInfo> full =
            sendAndWait<VLChapterInfo>(*this, "Failed to fetch chapter info by id: %1", [&](auto success, auto failure) {
                return client->chapterInfoById(set.chapterSetId.value_or(0), success, failure);
            });
        if (isCancelled())
            return;
        if (full) {
            // Even a set without chapters ends the search.
            setChapters(video, full->chapters);
            return;
        }
    }
}

bool VLChapterSourceOperation::setChapters(const std::shared_ptr<VLVideo> &video, const VLChapterList &chapters)
{
    // The chapter editor observes the list on the main thread. The worker
    // waits for the change but gives up once cancelled, so a main thread that
    // waits for this operation is never waited for in turn.
    auto done = std::make_shared<VLSemaphore>();
    std::weak_ptr<VLChapterSourceOperation> weak =
        std::static_pointer_cast<VLChapterSourceOperation>(shared_from_this());
    auto apply = [weak, video, chapters, done] {
        const std::shared_ptr<VLChapterSourceOperation> self = weak.lock();
        if (self && !self->isCancelled()) {
            if (const std::shared_ptr<VLChapterTrack> track = video->chapters())
                track->setChapters(chapters);
            self->m_chaptersFound = true;
        }
        done->signal();
    };
    if (VLMainThread::isMainThread()) {
        apply();
        return m_chaptersFound;
    }
    VLMainThread::runAsync(apply);
    while (!done->waitFor(CancellationPollMs)) {
        if (isCancelled())
            return false;
    }
    return m_chaptersFound;
}
