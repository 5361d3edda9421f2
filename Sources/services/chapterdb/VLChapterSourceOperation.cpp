/*
 * Looks up chapters for one video by its metadata name and puts the first usable matching set on
 * the video's chapter track. main() turns the client's asynchronous requests into waits: a request
 * gets its own shared Outcome, its callback stores the result and signals, and only then does
 * main() read it. Sets are tried in the order the search gave them, and one that came without
 * chapters is first fetched by its id. setChapters() carries the change over to the main thread.
 * Cancellation is looked at after each wait and again just before the change.
 */
#include "services/chapterdb/VLChapterSourceOperation.h"

#include "VLLogger.h"
#include "core/platform/VLMainThread.h"
#include "core/text/VLTitleSimilarity.h"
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

} // namespace

VLChapterSourceOperation::VLChapterSourceOperation(const std::shared_ptr<VLVideo> &video)
    : m_video(video)
{
}

// setChapters() calls shared_from_this(), so the operation has to be owned by a shared_ptr.
std::shared_ptr<VLChapterSourceOperation> VLChapterSourceOperation::initWithVideo(const std::shared_ptr<VLVideo> &video)
{
    return std::make_shared<VLChapterSourceOperation>(video);
}

void VLChapterSourceOperation::main()
{
    // The strong reference is taken only here: a video released while the operation was still
    // queued ends it without a search.
    const std::shared_ptr<VLVideo> video = m_video.lock();
    if (!video)
        return;
    const QString name = video->metaData()->name();
    if (name.isEmpty())
        return;
    const std::shared_ptr<VLChapterDbClient> client = VLChapterDbClient::sharedClient();

    // The callbacks run on the networking queue and hand their result over
    // before they signal.
    struct Outcome {
        std::mutex mutex;
        // Stays empty when the request failed. The search fills only this one, a fetch by id only
        // `set`.
        std::optional<QList<VLChapterInfo>> sets;
        std::optional<VLChapterInfo> set;
        VLSemaphore done;
    };
    // Shared with the callbacks, because main() can wake and move on while a callback is still
    // inside signal().
    auto searched = std::make_shared<Outcome>();
    VLURLTaskPtr search = client->search(
        name,
        [searched](const QList<VLChapterInfo> &sets) {
            {
                std::lock_guard lock(searched->mutex);
                searched->sets = sets;
            }
            searched->done.signal();
        },
        [searched](const VLServiceError &error) {
            if (!error.isCancelled())
                (VLLogWarning)(QStringLiteral("Chapter search failed: %1").arg(error.description()));
            searched->done.signal();
        });
    if (search)
        addTask(search); // refused: the task is cancelled and its failure signals
    // There is no time limit here, so every way a request can end has to signal, cancellation
    // included.
    searched->done.wait();
    if (isCancelled())
        return;
    QList<VLChapterInfo> sets;
    {
        std::lock_guard lock(searched->mutex);
        // A failed search reads as an empty list: the loop below has nothing to try and the
        // operation ends without chapters.
        sets = searched->sets.value_or(QList<VLChapterInfo>());
    }

    const QString displayTitle = video->title();
    for (const VLChapterInfo &set : sets) {
        if (!matchesString(name, set.title) && !matchesString(displayTitle, set.title))
            continue;
        if (!set.chapters.isEmpty()) {
            setChapters(video, set.chapters);
            return;
        }
        auto fetched = std::make_shared<Outcome>();
        VLURLTaskPtr fetch = client->chapterInfoById(
            set.chapterSetId.value_or(0),
            [fetched](const VLChapterInfo &full) {
                {
                    std::lock_guard lock(fetched->mutex);
                    fetched->set = full;
                }
                fetched->done.signal();
            },
            [fetched](const VLServiceError &error) {
                if (!error.isCancelled())
                    (VLLogWarning)(QStringLiteral("Failed to fetch chapter info by id: %1").arg(error.description()));
                fetched->done.signal();
            });
        addTask(fetch);
        fetched->done.wait();
        if (isCancelled())
            return;
        std::optional<VLChapterInfo> full;
        {
            std::lock_guard lock(fetched->mutex);
            full = fetched->set;
        }
        // A failed fetch only passes on to the next match. With matches A (fetch fails) and B (has
        // chapters), B is used.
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
        // Checked on the main thread too, since the operation may have been cancelled while this
        // block was queued.
        if (self && !self->isCancelled()) {
            if (const std::shared_ptr<VLChapterTrack> track = video->chapters())
                track->setChapters(chapters);
            self->m_chaptersFound = true;
        }
        // Signalled last and on both paths: the worker reads m_chaptersFound after this.
        done->signal();
    };
    // Waiting here for a block queued to this same thread would never end.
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
