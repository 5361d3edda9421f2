#include "VLSemaphore.h"

#include "VLDispatchQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

VLSemaphore::VLSemaphore(int64_t initialValue, int64_t wakeAt)
    : m_value(initialValue), m_wakeAt(std::max<int64_t>(wakeAt, 1))
{
}

VLSemaphore::~VLSemaphore()
{
    // A signal() that returned the permit its waiter took may not be done
    // with this object yet.
    while (m_signalling.load() != 0)
        std::this_thread::yield();
}

void VLSemaphore::wait()
{
    waitFor(-1);
}

bool VLSemaphore::waitFor(int64_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_value > 0) {
        --m_value;
        return true;
    }
    if (timeoutMs == 0)
        return false;
    // Blocks this thread has queued must not wait for its wake-up meanwhile.
    lock.unlock();
    VLDispatchQueue::wakeDeferred();
    lock.lock();
    if (m_value > 0) {
        --m_value;
        return true;
    }
    ++m_waiters;
    bool acquired;
    if (timeoutMs < 0) {
        m_condition.wait(lock, [this] { return m_value >= m_wakeAt; });
        acquired = true;
    } else {
        // At the end of the time a single permit will do.
        acquired = m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return m_value >= m_wakeAt; })
                   || m_value > 0;
    }
    --m_waiters;
    if (acquired)
        --m_value;
    return acquired;
}

bool VLSemaphore::addPermits(int64_t count, bool *wakeAll)
{
    std::lock_guard lock(m_mutex);
    m_value += count;
    if (wakeAll)
        *wakeAll = m_waiters > 1 && (m_wakeAt > 1 || count > 1);
    return m_waiters > 0 && m_value >= m_wakeAt;
}

bool VLSemaphore::signal(int64_t count)
{
    m_signalling.fetch_add(1);
    bool wakeAll = false;
    const bool woke = addPermits(count, &wakeAll);
    if (woke && wakeAll)
        m_condition.notify_all(); // each waiter checks the count again
    else if (woke)
        m_condition.notify_one();
    m_signalling.fetch_sub(1);
    return woke;
}

bool VLSemaphore::signalWithoutWaking()
{
    return addPermits(1, nullptr);
}

void VLSemaphore::wakeWaiters()
{
    std::unique_lock lock(m_mutex);
    const bool due = m_waiters > 0 && m_value >= m_wakeAt;
    lock.unlock();
    if (due)
        m_condition.notify_all();
}

int64_t VLSemaphore::value() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

int64_t VLSemaphore::waiters() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters;
}
