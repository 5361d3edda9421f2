#pragma once

#include <atomic>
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
//
// The permits are an atomic count: taking one that is there, and returning
// one nobody waits for, takes no lock. The lock and the condition are only
// for threads that sleep, so a producer and a consumer passing samples
// through a stage do not contend for a lock per sample. signal() wakes after
// letting go of the lock, so a woken waiter does not have to wait for it; the
// destructor waits for a signal() still running, so a semaphore may live on
// the waiter's stack.
class VLSemaphore {
public:
    explicit VLSemaphore(int64_t initialValue = 0, int64_t wakeAt = 1);
    ~VLSemaphore();
    VLSemaphore(const VLSemaphore &) = delete;
    VLSemaphore &operator=(const VLSemaphore &) = delete;

    void wait();
    // False when no permit came within `timeoutMs` milliseconds (negative: forever).
    bool waitFor(int64_t timeoutMs);
    bool tryWait() { return waitFor(0); }
    // Returns `count` permits at once. True when a waiter was woken.
    bool signal(int64_t count = 1);
    // Returns a permit without waking anyone; true when a waiter should be
    // woken, which wakeWaiters() then does. The permit may be taken at once,
    // so the caller keeps the semaphore alive until wakeWaiters() returns.
    bool signalWithoutWaking();
    void wakeWaiters();

    int64_t value() const;
    // Threads asleep in wait() or waitFor() right now.
    int64_t waiters() const;

private:
    // Takes a permit if there is one, without the lock.
    bool tryTake();
    // Adds permits; true when a waiter is due. `wakeAll`, when given, tells
    // whether every waiter must check the count.
    bool addPermits(int64_t count, bool *wakeAll);
    void notify(bool all);

    // Held by sleepers from registering until they sleep, and by a waker
    // before it notifies, so that no wake-up falls between the two.
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<int64_t> m_value;
    std::atomic<int64_t> m_waiters{0};
    const int64_t m_wakeAt;
    std::atomic<int32_t> m_signalling{0};
};
