#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// Opens files one at a time, in the order they come, on threads of the
// lane's own, so that an opening that never ends holds neither the openings
// after it nor the end of the program. One thread serves opening after
// opening (a thread started per file cost more than many an opening); one
// set aside keeps its thread, and the next openings get another, which the
// set-aside one joins once it ends. Threads without work end after a while.
//
// An opening that has waited in one call on a file for the stall limit (an
// open, stat or read that a drive or network share that stopped answering,
// or a stalled FUSE file, holds) is set aside: the next opening starts beside
// it, and the set-aside one goes on alone and may still finish. Time spent
// working, or waiting for a lock or the main thread, does not count. Where
// the system does not tell what a thread waits in, an opening that used no
// processor time for the limit counts as stalled.
//
// stop() ends every wait: openings not begun never begin, and those that run
// or are set aside go on alone (unfinishedFiles() names them). A thread
// blocked in the file system stays so until the file system answers or the
// process ends; it is never joined.
//
// Every function may be called from any thread but the openings' own.
class VLOpeningLane {
public:
    enum class Outcome {
        Finished, // the opening ran to its end
        SetAside, // it was set aside and goes on alone (waits that return then)
        Stopped,  // stopped before it began, or stop() came while it ran
    };

    // The limit is what an opening that does not need a stalled drive waits
    // behind one that does (a film dropped after a folder on a NAS that
    // stopped answering): short, since one set aside still opens.
    explicit VLOpeningLane(std::chrono::milliseconds stallLimit = std::chrono::seconds(1));
    ~VLOpeningLane();
    VLOpeningLane(const VLOpeningLane &) = delete;
    VLOpeningLane &operator=(const VLOpeningLane &) = delete;

    // Runs `opening` of `file` once the openings before it have finished or
    // been set aside, and waits until it finishes, or until stop() (or until
    // it is set aside, with `returnWhenSetAside`). An opening that may outlive
    // the wait owns whatever it uses (it captures no reference to the
    // caller's stack).
    Outcome run(const QString &file, std::function<void()> opening, bool returnWhenSetAside);
    void stop();
    bool isStopped() const;
    // Openings set aside that have not finished yet.
    int setAsideCount() const;
    // The files of the openings begun and not ended, running or set aside,
    // and of the looks noted.
    QStringList unfinishedFiles() const;
    // A look at `file` outside the lane (its status, before an opening),
    // named among the unfinished while the returned token lives.
    std::shared_ptr<void> noteLook(const QString &file);

private:
    struct State;
    struct Opening;
    static void serve(const std::shared_ptr<State> &state, std::shared_ptr<Opening> opening);
    bool isStalled(Opening &opening, std::chrono::steady_clock::time_point now) const;

    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_stallLimit;
};
