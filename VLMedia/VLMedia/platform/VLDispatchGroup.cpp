/*
 * Counts outstanding work under one mutex in a State that copies of a group share. The leave()
 * that brings the count to zero takes the stored notifications, wakes the threads in wait() and
 * hands each block to its queue; notify() stores a block only while the count is above zero. An
 * enter() must come before its leave(), and before a notify() or wait() meant to cover that work.
 */
#include "VLDispatchGroup.h"

#include "VLDispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

struct VLDispatchGroup::State {
    std::mutex mutex;
    std::condition_variable drained;
    int64_t count = 0;
    std::vector<std::pair<std::shared_ptr<VLDispatchQueue>, std::function<void()>>> notifications;
};

VLDispatchGroup::VLDispatchGroup() : d(std::make_shared<State>()) {}

void VLDispatchGroup::enter() const
{
    std::lock_guard lock(d->mutex);
    ++d->count;
}

void VLDispatchGroup::leave() const
{
    std::vector<std::pair<std::shared_ptr<VLDispatchQueue>, std::function<void()>>> due;
    {
        std::lock_guard lock(d->mutex);
        if (d->count <= 0)
            return; // an unbalanced leave must not make the count negative
        if (--d->count > 0)
            return;
        // The swap empties the list under the lock, so each block goes out once, and async() is
        // then called with the mutex free.
        due.swap(d->notifications);
        d->drained.notify_all();
    }
    for (auto &[queue, block] : due)
        queue->async(std::move(block));
}

void VLDispatchGroup::notify(const std::shared_ptr<VLDispatchQueue> &queue, std::function<void()> block) const
{
    {
        std::lock_guard lock(d->mutex);
        if (d->count > 0) {
            d->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool VLDispatchGroup::wait(int64_t timeoutMs) const
{
    // Blocks this thread has queued must not wait for its wake-up meanwhile.
    VLDispatchQueue::wakeDeferred();
    std::unique_lock lock(d->mutex);
    if (timeoutMs < 0) {
        d->drained.wait(lock, [this] { return d->count == 0; });
        return true;
    }
    // The result is the predicate's value at the end, so a timeout of 0 just tests whether the
    // count is zero.
    return d->drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return d->count == 0; });
}

int64_t VLDispatchGroup::count() const
{
    std::lock_guard lock(d->mutex);
    return d->count;
}
