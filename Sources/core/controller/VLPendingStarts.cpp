/*
 * Keeps the Starts in order of arrival and passes their results on from the front. add() lists a
 * Start and begins its video's look; the two callbacks record an answer or a lapse of patience on
 * it, then call settle(), which delivers whatever is no longer held back. The list is not locked,
 * so callbacks and callers must share one thread.
 */
#include "core/controller/VLPendingStarts.h"

#include "core/video/VLVideo.h"

#include <algorithm>

struct VLPendingStarts::Start {
    std::weak_ptr<VLVideo> video;
    // Only compared, never dereferenced, since the weak pointer beside it does not keep the video
    // alive.
    const VLVideo *key = nullptr;
    bool done = false;
    bool overdue = false;
    bool granted = false;
    VLError failure;
};

VLPendingStarts::VLPendingStarts(QObject *context, Listed listed, Settled settled, std::function<void()> waiting)
    : m_context(context), m_listed(std::move(listed)), m_settled(std::move(settled)), m_waiting(std::move(waiting))
{
}

bool VLPendingStarts::add(const std::shared_ptr<VLVideo> &video)
{
    if (!video)
        return false;
    // A Start that waits for a drive gives way to a new one (toward another
    // destination, say); the late answer of its look is dropped.
    const auto waiting = std::find_if(m_starts.begin(), m_starts.end(),
                                      [&video](const std::shared_ptr<Start> &start) { return start->key == video.get(); });
    if (waiting != m_starts.end()) {
        if (!(*waiting)->overdue)
            return false;
        m_starts.erase(waiting);
    }
    const auto start = std::make_shared<Start>();
    start->video = video;
    start->key = video.get();
    m_starts.push_back(start);
    // Checked before the callbacks touch any member, as they may run after this object is gone.
    const std::weak_ptr<bool> alive = m_alive;
    video->beginStart(
        [this, alive, start](VLVideoStart::Ending ending, const VLError &failure) {
            if (alive.expired())
                return;
            start->done = true;
            start->granted = ending == VLVideoStart::Ending::Granted;
            start->failure = failure;
            settle();
        },
        [this, alive, start] {
            if (alive.expired())
                return;
            start->overdue = true;
            // Passing this Start over may release answered ones behind it.
            settle();
            if (m_context && m_waiting)
                m_waiting();
        });
    return true;
}

bool VLPendingStarts::contains(const VLVideo *video) const
{
    return std::any_of(m_starts.cbegin(), m_starts.cend(),
                       [video](const std::shared_ptr<Start> &start) { return start->key == video; });
}

bool VLPendingStarts::cancel(const std::shared_ptr<VLVideo> &video, VLVideoStart::Ending ending)
{
    if (!video)
        return false;
    const auto start = std::find_if(m_starts.begin(), m_starts.end(),
                                    [&video](const std::shared_ptr<Start> &waiting) { return waiting->key == video.get(); });
    const bool listed = start != m_starts.end();
    if (listed)
        m_starts.erase(start);
    // Its end comes back here, to a Start no longer listed.
    video->cancelStart(ending);
    // The Starts behind it may have answered meanwhile.
    if (listed)
        settle();
    return listed;
}

void VLPendingStarts::cancelAll(VLVideoStart::Ending ending)
{
    // The list is emptied first, so ends that come back through settle() find none of these Starts
    // and deliver nothing.
    const std::list<std::shared_ptr<Start>> starts = std::exchange(m_starts, {});
    for (const std::shared_ptr<Start> &start : starts) {
        if (const std::shared_ptr<VLVideo> video = start->video.lock())
            video->cancelStart(ending);
    }
}

int VLPendingStarts::answeringCount() const
{
    // A Start that has answered but is held behind an earlier one still counts.
    return int(std::count_if(m_starts.cbegin(), m_starts.cend(),
                             [](const std::shared_ptr<Start> &start) { return !start->overdue; }));
}

void VLPendingStarts::settle()
{
    // One at a time, from the front: what a settled Start runs may add
    // another.
    for (;;) {
        // Finds the first Start that either blocks or can be delivered. With A overdue, B answered
        // and C still looking, A is skipped, B delivered and C ends the loop; were A within its
        // patience, B would wait.
        auto next = std::find_if(m_starts.begin(), m_starts.end(),
                                 [](const std::shared_ptr<Start> &start) { return !start->overdue || start->done; });
        if (next == m_starts.end() || !(*next)->done)
            return;
        const std::shared_ptr<Start> start = *next;
        // Removed before the callback, which may change the list; the search then begins again
        // from the front.
        m_starts.erase(next);
        const std::shared_ptr<VLVideo> video = start->video.lock();
        // A Start whose video is gone or no longer listed is dropped without a result, and the
        // loop goes on to the next.
        if (video && m_context && m_listed(video))
            m_settled(video, start->granted, start->failure);
    }
}
