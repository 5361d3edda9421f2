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

bool VLSemaphore::tryTake()
{
    // Sequentially consistent: a waiter looks at the count after registering,
    // a signal() at the waiters after adding, so one of them sees the other.
    int64_t value = m_value.load();
    while (value > 0) {
        if (m_value.compare_exchange_weak(value, value - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool VLSemaphore::waitFor(int64_t timeoutMs)
{
    if (tryTake())
        return true;
    if (timeoutMs == 0)
        return false;
    // Blocks this thread has queued must not wait for its wake-up meanwhile.
    VLDispatchQueue::wakeDeferred();
    if (tryTake())
        return true;
    std::unique_lock lock(m_mutex);
    // Registered before looking at the count again: a signal() that added
    // the permits after that look sees this waiter and notifies it.
    m_waiters.fetch_add(1);
    bool acquired = tryTake();
    const auto due = [this] { return m_value.load() >= m_wakeAt; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    while (!acquired) {
        if (timeoutMs < 0) {
            m_condition.wait(lock, due);
        } else if (!m_condition.wait_until(lock, deadline, due)) {
            // At the end of the time a single permit will do.
            acquired = tryTake();
            break;
        }
        // Another thread may have taken the permits meanwhile.
        acquired = tryTake();
    }
    m_waiters.fetch_sub(1);
    return acquired;
}

bool VLSemaphore::addPermits(int64_t count, bool *wakeAll)
{
    const int64_t value = m_value.fetch_add(count) + count;
    const int64_t waiters = m_waiters.load();
    if (wakeAll)
        *wakeAll = waiters > 1 && (m_wakeAt > 1 || count > 1);
    return waiters > 0 && value >= m_wakeAt;
}

void VLSemaphore::notify(bool all)
{
    // A waiter that registered but has not slept yet holds the lock: taking
    // it here makes the notification reach it.
    { std::lock_guard lock(m_mutex); }
    if (all)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

bool VLSemaphore::signal(int64_t count)
{
    m_signalling.fetch_add(1);
    bool wakeAll = false;
    const bool woke = addPermits(count, &wakeAll);
    if (woke)
        notify(wakeAll); // with several waiters each checks the count again
    m_signalling.fetch_sub(1);
    return woke;
}

bool VLSemaphore::signalWithoutWaking()
{
    return addPermits(1, nullptr);
}

void VLSemaphore::wakeWaiters()
{
    if (m_waiters.load() > 0 && m_value.load() >= m_wakeAt)
        notify(true);
}

int64_t VLSemaphore::value() const
{
    return m_value.load();
}

int64_t VLSemaphore::waiters() const
{
    return m_waiters.load();
}
