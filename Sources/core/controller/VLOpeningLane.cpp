#include "core/controller/VLOpeningLane.h"

#include "VLLogger.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace {

constexpr std::chrono::milliseconds ProgressPollInterval{200};

} // namespace

struct VLOpeningLane::Opening {
    std::function<void()> work;
    bool started = false;
    bool finished = false;
    bool holdsLane = false;
    bool setAside = false;
    bool hasClock = false;
    clockid_t clock{};
};

struct VLOpeningLane::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Opening>> waiting;
    bool busy = false;
    bool stopped = false;
    int setAside = 0;
};

VLOpeningLane::VLOpeningLane(std::chrono::milliseconds quietLimit)
    : m_state(std::make_shared<State>()), m_quietLimit(quietLimit)
{
}

VLOpeningLane::~VLOpeningLane()
{
    stop();
}

void VLOpeningLane::stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->waiting.clear();
    m_state->changed.notify_all();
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

VLOpeningLane::Outcome VLOpeningLane::run(std::function<void()> work, bool returnWhenSetAside)
{
    const std::shared_ptr<State> state = m_state;
    auto opening = std::make_shared<Opening>();
    opening->work = std::move(work);

    std::unique_lock lock(state->mutex);
    if (state->stopped)
        return Outcome::Stopped;
    state->waiting.push_back(opening);
    state->changed.wait(lock, [&] {
        return state->stopped || (!state->busy && !state->waiting.empty() && state->waiting.front() == opening);
    });
    if (state->stopped)
        return Outcome::Stopped;
    state->waiting.pop_front();
    state->busy = true;
    opening->started = true;
    opening->holdsLane = true;

    // The thread outlives the lane when it blocks for good; it holds the
    // state it reports to.
    std::thread([state, opening] {
        {
            std::lock_guard threadLock(state->mutex);
            opening->hasClock = pthread_getcpuclockid(pthread_self(), &opening->clock) == 0;
        }
        opening->work();
        std::lock_guard threadLock(state->mutex);
        opening->work = nullptr;
        opening->finished = true;
        if (opening->holdsLane)
            state->busy = false;
        if (opening->setAside)
            --state->setAside;
        state->changed.notify_all();
    }).detach();

    // Watch the opening's processor time: a thread that uses none is blocked.
    // A stop ends the wait only for an opening set aside: one that runs is
    // waited for, since the program's objects it uses go with the program.
    int64_t lastTime = -1;
    auto lastChange = std::chrono::steady_clock::now();
    while (!opening->finished && !(opening->setAside && state->stopped)) {
        state->changed.wait_for(lock, ProgressPollInterval);
        if (opening->finished || opening->setAside)
            continue;
        timespec used{};
        if (!opening->hasClock || clock_gettime(opening->clock, &used) != 0) {
            lastChange = std::chrono::steady_clock::now();
            continue;
        }
        const int64_t time = int64_t(used.tv_sec) * 1000000000 + used.tv_nsec;
        const auto now = std::chrono::steady_clock::now();
        if (time != lastTime) {
            lastTime = time;
            lastChange = now;
            continue;
        }
        if (now - lastChange < m_quietLimit)
            continue;
        VLLogger::sharedLogger()->log(
            VLLoggerFlagWarning,
            QStringLiteral("An opening has read nothing for %1 s; the next openings go on beside it")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_quietLimit).count()));
        opening->setAside = true;
        opening->holdsLane = false;
        ++state->setAside;
        state->busy = false;
        state->changed.notify_all();
        if (returnWhenSetAside && !state->stopped)
            return Outcome::SetAside;
    }
    return opening->finished ? Outcome::Finished : Outcome::Stopped;
}
