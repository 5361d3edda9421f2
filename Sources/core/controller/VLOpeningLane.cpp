/*
 * Queues callers' work, admits one piece at a time and runs it on detached threads while the
 * calling thread polls whether it is stuck. run() waits for its turn, then gives the opening to an
 * idle thread or starts one in serve(), which reports the end back through the shared state.
 * Caller and worker share the fields of State and Opening under one mutex, which is released while
 * the work itself runs. The state is held by shared pointer, so a blocked thread can still report
 * after the lane is gone.
 */
#include "core/controller/VLOpeningLane.h"

#include "core/controller/VLBlockedCallProbe.h"

#include "VLLogger.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace {

// A stall is noticed only at a poll, so setting aside can come about this much later than the
// limit.
constexpr std::chrono::milliseconds ProgressPollInterval{200};
// How long a thread without an opening waits for the next.
constexpr std::chrono::seconds IdleThreadLinger{5};

} // namespace

struct VLOpeningLane::Opening {
    QString file;
    std::function<void()> work;
    bool started = false;
    bool finished = false;
    // True from admission until the opening is set aside; it tells serve() whether the lane is
    // still this opening's to free.
    bool holdsLane = false;
    bool setAside = false;
    // Its thread, once it runs, for the kernel's word on what it waits in.
    pid_t thread = 0;
    bool hasClock = false;
    clockid_t clock{};
    // Since when it has been seen in a call on a file, or without processor
    // time (where the kernel does not tell); the time point's epoch: not.
    std::chrono::steady_clock::time_point waitingSince{};
    // No reading equals -1, so the first sample only sets a baseline and cannot count as a wait.
    int64_t lastProcessorTime = -1;
};

struct VLOpeningLane::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Opening>> waiting;
    // Begun and not ended.
    std::list<std::shared_ptr<Opening>> running;
    // Begun and not yet taken by a thread, and the threads waiting for one.
    std::deque<std::shared_ptr<Opening>> handedOut;
    // Counts threads inside the wait for handed-out work, including one already notified that has
    // not woken yet.
    int idleThreads = 0;
    std::condition_variable handed;
    bool busy = false;
    bool stopped = false;
    int setAside = 0;
};

VLOpeningLane::VLOpeningLane(std::chrono::milliseconds stallLimit)
    : m_state(std::make_shared<State>()), m_stallLimit(stallLimit)
{
}

VLOpeningLane::~VLOpeningLane()
{
    // Nothing is joined here: the threads are detached and keep the state alive through their own
    // pointer.
    stop();
}

void VLOpeningLane::stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->waiting.clear();
    // Both conditions are needed: one wakes the callers in run(), the other the idle threads,
    // which then end unless an opening is still handed out.
    m_state->changed.notify_all();
    m_state->handed.notify_all();
}

bool VLOpeningLane::isStopped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stopped;
}

int VLOpeningLane::setAsideCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->setAside;
}

QStringList VLOpeningLane::unfinishedFiles() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList files;
    for (const std::shared_ptr<Opening> &opening : m_state->running)
        files.append(opening->file);
    return files;
}

std::shared_ptr<void> VLOpeningLane::noteLook(const QString &file)
{
    auto look = std::make_shared<Opening>();
    look->file = file;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->running.push_back(look);
    }
    // A shared pointer runs its deleter even for a null pointer, so dropping the last copy of the
    // token ends the look. It captures the state, not the lane, and may therefore outlive it.
    return std::shared_ptr<void>(nullptr, [state = m_state, look](void *) {
        std::lock_guard lock(state->mutex);
        state->running.remove(look);
    });
}

// Called with the mutex held and only for an unfinished opening, so its thread and clock still
// exist. With polls 200 ms apart and a limit of 1 s, a call first seen at 200 ms counts as stalled
// at about 1200 ms; by processor time the baseline costs one more poll, about 1400 ms.
bool VLOpeningLane::isStalled(Opening &opening, std::chrono::steady_clock::time_point now) const
{
    bool waiting = false;
    // The condition asks whether there is an answer, not what it is: an empty one falls through to
    // processor time, while an opening no thread has taken yet counts as not waiting.
    if (const std::optional<bool> inFileCall = opening.thread ? VLBlockedCallProbe::isInFileCall(opening.thread)
                                                              : std::optional<bool>(false)) {
        waiting = *inFileCall;
    } else {
        timespec used{};
        if (opening.hasClock && clock_gettime(opening.clock, &used) == 0) {
            const int64_t time = int64_t(used.tv_sec) * 1000000000 + used.tv_nsec;
            waiting = time == opening.lastProcessorTime;
            opening.lastProcessorTime = time;
        }
    }
    if (!waiting) {
        // One poll that sees progress starts the limit over.
        opening.waitingSince = {};
        return false;
    }
    if (opening.waitingSince == std::chrono::steady_clock::time_point{})
        opening.waitingSince = now;
    return now - opening.waitingSince >= m_stallLimit;
}

void VLOpeningLane::serve(const std::shared_ptr<State> &state, std::shared_ptr<Opening> opening)
{
    const pid_t thread = VLBlockedCallProbe::currentThread();
    clockid_t clock{};
    const bool hasClock = pthread_getcpuclockid(pthread_self(), &clock) == 0;
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Set for each opening, as one thread may serve many, and under the mutex because the
        // polling caller reads them.
        opening->thread = thread;
        opening->hasClock = hasClock;
        opening->clock = clock;
        lock.unlock();
        opening->work();
        lock.lock();
        // Releases what the work captured now, though the caller may still hold the opening.
        opening->work = nullptr;
        opening->finished = true;
        state->running.remove(opening);
        // An opening set aside gave the lane up earlier, and another may hold it now; clearing the
        // flag regardless would let two in at once.
        if (opening->holdsLane)
            state->busy = false;
        if (opening->setAside)
            --state->setAside;
        state->changed.notify_all();
        opening.reset();

        // Openings handed out are taken even after a stop: they had begun.
        ++state->idleThreads;
        state->handed.wait_for(lock, IdleThreadLinger, [&] { return !state->handedOut.empty() || state->stopped; });
        --state->idleThreads;
        if (state->handedOut.empty())
            return;
        opening = std::move(state->handedOut.front());
        state->handedOut.pop_front();
    }
}

VLOpeningLane::Outcome VLOpeningLane::run(const QString &file, std::function<void()> work, bool returnWhenSetAside)
{
    const std::shared_ptr<State> state = m_state;
    auto opening = std::make_shared<Opening>();
    opening->file = file;
    opening->work = std::move(work);

    std::unique_lock lock(state->mutex);
    if (state->stopped)
        return Outcome::Stopped;
    state->waiting.push_back(opening);
    // Each caller waits for its own opening to reach the front, which is why changes are told with
    // notify_all: a single wake-up could reach a caller whose turn it is not.
    state->changed.wait(lock, [&] {
        return state->stopped || (!state->busy && !state->waiting.empty() && state->waiting.front() == opening);
    });
    if (state->stopped)
        return Outcome::Stopped;
    state->waiting.pop_front();
    state->busy = true;
    opening->started = true;
    opening->holdsLane = true;
    state->running.push_back(opening);

    // Openings handed out but not yet taken already claim an idle thread each. With one idle and
    // one handed out, 1 > 1 fails and a new thread starts, so this opening does not queue behind
    // another's work.
    if (state->idleThreads > int(state->handedOut.size())) {
        state->handedOut.push_back(opening);
        state->handed.notify_one();
    } else {
        // The thread outlives the lane when it blocks for good; it holds the
        // state it reports to.
        std::thread([state, opening] { serve(state, opening); }).detach();
    }

    // Watch what the opening waits in. A stop ends the wait: the opening
    // goes on alone, and the program ends without waiting for it.
    while (!opening->finished && !state->stopped) {
        // Other openings' changes wake this too, so the flags are looked at again before the stall
        // check.
        state->changed.wait_for(lock, ProgressPollInterval);
        if (opening->finished || state->stopped || opening->setAside)
            continue;
        if (!isStalled(*opening, std::chrono::steady_clock::now()))
            continue;
        VLLogger::sharedLogger()->log(
            VLLoggerFlagWarning,
            QStringLiteral("%1 has not answered for %2 s; the next openings go on beside it")
                .arg(opening->file)
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_stallLimit).count()));
        opening->setAside = true;
        opening->holdsLane = false;
        ++state->setAside;
        // Frees the lane while this opening still runs; a caller that did not ask to return keeps
        // waiting for its end.
        state->busy = false;
        state->changed.notify_all();
        if (returnWhenSetAside)
            return Outcome::SetAside;
    }
    // An opening that finished counts as finished even when a stop came at the same moment.
    return opening->finished ? Outcome::Finished : Outcome::Stopped;
}
