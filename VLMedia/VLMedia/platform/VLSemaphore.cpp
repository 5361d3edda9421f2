#include "VLSemaphore.h"

#include "VLDispatchQueue.h"

#include <chrono>

VLSemaphore::VLSemaphore(int64_t initialValue) : m_value(initialValue) {}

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
        m_condition.wait(lock, [this] { return m_value > 0; });
        acquired = true;
    } else {
        acquired = m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_value > 0; });
    }
    --m_waiters;
    if (acquired)
        --m_value;
    return acquired;
}

bool VLSemaphore::signal()
{
    std::lock_guard lock(m_mutex);
    ++m_value;
    const bool woke = m_waiters > 0;
    if (woke)
        m_condition.notify_one();
    return woke;
}

int64_t VLSemaphore::value() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}
