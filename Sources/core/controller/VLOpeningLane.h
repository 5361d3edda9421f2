#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Opens files one at a time, in the order they come, each on a thread of its
// own, so that an opening that never ends holds neither the openings after
// it nor the end of the program.
//
// An opening whose thread has used no processor time for the quiet limit (a
// read that blocks: a drive or network share that stopped answering, a
// stalled FUSE file) is set aside: the next opening starts beside it, and the
// set-aside one goes on alone and may still finish. stop() ends the waits for
// openings set aside and for those not begun, which then never begin; an
// opening that runs is still waited for until it ends or is set aside. A
// thread blocked in the file system stays so until the file system answers or
// the process ends.
//
// Every function may be called from any thread but the openings' own.
class VLOpeningLane {
public:
    enum class Outcome {
        Finished, // the opening ran to its end
        SetAside, // it was set aside and goes on alone (waits that return then)
        Stopped,  // stopped before it began, or set aside after stop()
    };

    explicit VLOpeningLane(std::chrono::milliseconds quietLimit = std::chrono::seconds(5));
    ~VLOpeningLane();
    VLOpeningLane(const VLOpeningLane &) = delete;
    VLOpeningLane &operator=(const VLOpeningLane &) = delete;

    // Runs `opening` once the openings before it have finished or been set
    // aside, and waits until it finishes, or is set aside after stop() (or
    // without waiting for stop() with `returnWhenSetAside`). An opening that may
    // outlive the wait owns whatever it uses (it captures no reference to
    // the caller's stack).
    Outcome run(std::function<void()> opening, bool returnWhenSetAside);
    void stop();
    bool isStopped() const;
    // Openings set aside that have not finished yet.
    int setAsideCount() const;

private:
    struct State;
    struct Opening;
    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_quietLimit;
};
