#include "VLPauseGate.h"

#include "VLDispatchQueue.h"

void VLPauseGate::close()
{
    std::lock_guard lock(m_mutex);
    if (m_state.load() == State::Open)
        m_state = State::Closed;
}

void VLPauseGate::open()
{
    std::lock_guard lock(m_mutex);
    if (m_state.load() != State::Closed)
        return;
    m_state = State::Open;
    m_changed.notify_all();
}

void VLPauseGate::cancel()
{
    std::lock_guard lock(m_mutex);
    m_state = State::Cancelled;
    m_changed.notify_all();
}

bool VLPauseGate::waitWhileClosed() const
{
    // What this thread queued for others must not wait for its wake-up while
    // it is held here.
    VLDispatchQueue::wakeDeferred();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_state.load() != State::Closed; });
    return m_state.load() == State::Open;
}
