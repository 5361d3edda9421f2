#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Counting semaphore with an initial value and timed waits. wait() takes a
// permit, blocking while there is none; signal() returns one and wakes a waiter.
//
// A waiter that found no permit can be left asleep until `wakeAt` permits are
// back: a producer feeding a full stage then runs in bursts instead of being
// woken for every permit. Only for semaphores whose permits all come back
// without the waiter's help.
class VLSemaphore {
public:
    explicit VLSemaphore(int64_t initialValue = 0, int64_t wakeAt = 1);
    VLSemaphore(const VLSemaphore &) = delete;
    VLSemaphore &operator=(const VLSemaphore &) = delete;

    void wait();
    // False when no permit came within `timeoutMs` milliseconds (negative: forever).
    bool waitFor(int64_t timeoutMs);
    bool tryWait() { return waitFor(0); }
    // True when a waiter was woken.
    bool signal();

    int64_t value() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int64_t m_value;
    int64_t m_waiters = 0;
    const int64_t m_wakeAt;
};
