#pragma once

#include <cstdint>
#include <time.h>

// Whether the calling thread's processor time (CLOCK_THREAD_CPUTIME_ID,
// nanoseconds) is past `deadlineNs`, for the checks of a cost scope's time
// that run for every few allocations and every read. Reading the thread's
// processor time is a system call (about 2 µs in a virtual machine); reading
// the monotonic clock is not. A thread's processor time grows no faster than
// the monotonic clock, so after each reading of the first the next one waits
// until the second has moved on by what was left before the deadline: the
// answer is the one reading the processor time every time would give.
inline bool vlThreadCpuDeadlinePassed(int64_t deadlineNs)
{
    // The deadline the last reading was for, and the monotonic time before
    // which the thread cannot have reached it.
    __attribute__((tls_model("initial-exec"))) static thread_local int64_t t_deadlineNs = 0;
    __attribute__((tls_model("initial-exec"))) static thread_local int64_t t_unreachedUntilNs = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t monotonicNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (deadlineNs == t_deadlineNs && monotonicNs < t_unreachedUntilNs)
        return false;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const int64_t cpuNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (cpuNs > deadlineNs)
        return true;
    const int64_t left = deadlineNs - cpuNs;
    t_deadlineNs = deadlineNs;
    t_unreachedUntilNs = monotonicNs > INT64_MAX - left ? INT64_MAX : monotonicNs + left;
    return false;
}
