/*
 * Bounds how long the process may take to end: a detached thread waits for a point in time and
 * then ends the process, whatever the other threads do. All state sits in one shared object, the
 * counters and the status as atomics, the rest under its mutex. arm starts the wait, postpone can
 * move its end, and endNow runs the releases, logs what is left behind and exits. An orderly end
 * can run the same releases first, as they are handed out once.
 */
#include "core/application/VLQuitDeadline.h"

#include "VLLogger.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Deadline {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    std::chrono::steady_clock::time_point until;
    std::function<QStringList()> leftBehind;
    std::atomic<int> status{1};
    std::atomic<bool> workLeftRunning{false};
    std::atomic<int> threadsRunning{0};
    std::vector<std::function<void(bool orderly)>> releases;
    bool released = false;
};

Deadline &deadline()
{
    // Never destroyed: the count may run while the process ends.
    static Deadline *shared = new Deadline;
    return *shared;
}

// The log's writer may itself wait on a drive: a second at most.
void flushLogBriefly()
{
    struct Flush {
        std::mutex mutex;
        std::condition_variable done;
        bool flushed = false;
    };
    // Shared with the thread, which may still be flushing after this function has given up and
    // returned.
    const auto flush = std::make_shared<Flush>();
    std::thread([flush] {
        VLLogger::sharedLogger()->flush();
        std::lock_guard lock(flush->mutex);
        flush->flushed = true;
        flush->done.notify_all();
    }).detach();
    std::unique_lock lock(flush->mutex);
    // The predicate covers a flush that finished before the wait began, as well as spurious
    // wakeups.
    flush->done.wait_for(lock, std::chrono::seconds(1), [&] { return flush->flushed; });
}

} // namespace

void VLQuitDeadline::arm(std::chrono::milliseconds limit)
{
    Deadline &shared = deadline();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.armed)
            return;
        shared.armed = true;
        shared.until = std::chrono::steady_clock::now() + limit;
    }
    std::thread([&shared] {
        std::unique_lock lock(shared.mutex);
        // The time is read again after each wakeup: armed for 4000 ms and postponed to 6000 ms,
        // the thread wakes at the notification and waits on for the new time.
        while (std::chrono::steady_clock::now() < shared.until)
            shared.changed.wait_until(lock, shared.until);
        // endNow takes this same mutex in releaseHolds and leftBehind, so keeping it here would
        // deadlock.
        lock.unlock();
        endNow(QStringLiteral("Vidlore did not end in time after the quit"));
    }).detach();
}

bool VLQuitDeadline::isArmed()
{
    std::lock_guard lock(deadline().mutex);
    return deadline().armed;
}

void VLQuitDeadline::postpone(std::chrono::steady_clock::time_point until)
{
    Deadline &shared = deadline();
    std::lock_guard lock(shared.mutex);
    // Takes effect only after arm, which sets the time afresh.
    if (until > shared.until)
        shared.until = until;
    shared.changed.notify_all();
}

void VLQuitDeadline::setLeftBehind(std::function<QStringList()> files)
{
    std::lock_guard lock(deadline().mutex);
    deadline().leftBehind = std::move(files);
}

QStringList VLQuitDeadline::leftBehind()
{
    std::function<QStringList()> files;
    {
        std::lock_guard lock(deadline().mutex);
        // Copied so that the callback runs without the mutex and may itself call into this class.
        files = deadline().leftBehind;
    }
    return files ? files() : QStringList();
}

void VLQuitDeadline::noteWorkLeftRunning()
{
    deadline().workLeftRunning = true;
}

void VLQuitDeadline::threadStarted()
{
    // Each start needs exactly one threadEnded, since endsAbruptly tests for a count above 0.
    ++deadline().threadsRunning;
}

void VLQuitDeadline::threadEnded()
{
    --deadline().threadsRunning;
}

bool VLQuitDeadline::endsAbruptly()
{
    // The callback is asked last, and only when neither the flag nor the count has decided.
    return deadline().workLeftRunning || deadline().threadsRunning > 0 || !leftBehind().isEmpty();
}

void VLQuitDeadline::setExitStatus(int status)
{
    deadline().status = status;
}

QString VLQuitDeadline::leftBehindText(const QStringList &files)
{
    if (files.isEmpty())
        return {};
    return QStringLiteral("These files were still opening when Vidlore ended (their drive did not answer, or they "
                          "take long to read); they were left as they are: %1")
        .arg(files.join(QStringLiteral(", ")));
}

void VLQuitDeadline::addRelease(std::function<void(bool orderly)> release)
{
    std::lock_guard lock(deadline().mutex);
    deadline().releases.push_back(std::move(release));
}

void VLQuitDeadline::releaseHolds(bool orderly)
{
    std::vector<std::function<void(bool orderly)>> releases;
    {
        std::lock_guard lock(deadline().mutex);
        if (deadline().released)
            return;
        // Set before the releases run, so a second caller returns at once, even while the first is
        // still inside one. The bound is therefore not held up by an orderly end stuck in a
        // release.
        deadline().released = true;
        releases = deadline().releases;
    }
    for (auto release = releases.rbegin(); release != releases.rend(); ++release)
        (*release)(orderly);
}

void VLQuitDeadline::endNow(const QString &why)
{
    // Done before the logging, which can take up to a second in the flush.
    releaseHolds(false);
    const int status = deadline().status;
    const QString left = leftBehindText(leftBehind());
    VLLogger::sharedLogger()->log(VLLoggerFlagWarning, why);
    if (!left.isEmpty()) {
        VLLogger::sharedLogger()->log(VLLoggerFlagWarning, left);
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(left));
    }
    flushLogBriefly();
    // _exit flushes no stdio buffers and runs no destructors, so both streams are written out by
    // hand, and objects that running threads still use stay in place.
    std::fflush(stderr);
    std::fflush(stdout);
    ::_exit(status);
}
