#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// Holds the stages of one conversion while its job is paused, so that
// nothing decodes, encodes or writes then: the reading thread has its own
// gate, and without this one the stages would work through everything read
// ahead (hundreds of samples per track) after a pause.
//
// Each stage passes the gate before it processes a sample; pass() blocks
// while the gate is closed. Once the run was cancelled the gate stays open
// for good and pass() answers false: the stages drop their samples instead of
// working on an output that is removed anyway, and only the end of the
// stream goes on.
//
// Threads: every operation may run on any thread. The open path of pass()
// takes no lock.
class VLPauseGate {
public:
    void close();
    void open();
    void cancel();
    bool isClosed() const { return m_state.load() == State::Closed; }
    bool isCancelled() const { return m_state.load() == State::Cancelled; }

    // Waits while the gate is closed; false once the run was cancelled.
    bool pass() const
    {
        const State state = m_state.load(std::memory_order_acquire);
        return state == State::Open || (state == State::Closed && waitWhileClosed());
    }

private:
    enum class State { Open, Closed, Cancelled };

    bool waitWhileClosed() const;

    std::atomic<State> m_state{State::Open};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};
