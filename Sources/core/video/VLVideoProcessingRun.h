#pragma once

#include "core/video/VLVideo.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// What a conversion's run on a thread of its own shares with the queue's
// thread, which waits for it, and with the watch that tells where a drive
// holds it.
struct VLVideo::ProcessingRun {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    // The queue no longer waits for the run: it ended, was set aside, or
    // waits for the drive of its source or its destination.
    bool queueFreed = false;
    // Set aside: nothing of the run is taken over when it ends.
    std::atomic<bool> setAside{false};

    // The watch's own, used by one thread at a time (the queue's, then the
    // one that goes on beside the run once the queue went on).
    using Clock = std::chrono::steady_clock;
    Clock::time_point cancelledAt{}; // the epoch: not (yet)
    Clock::time_point heldSince{};
    double heldAt = -1;
    // The folder the video says it waits for; "" when none.
    QString shownWaitingFor;
    // The run holds its drive in VLHeldDrives.
    bool holdsDrive = false;

    // Where the run is held: the folder as the user names it (what the video
    // shows), the folders as the kernel names them (what VLHeldDrives holds:
    // the one resolved through links and the one of the file held), and the
    // call that holds it (VLBlockedCallProbe::FileCall::identity).
    struct Held {
        QString shown;
        QStringList folders;
        QByteArray call;
        bool isEmpty() const { return shown.isEmpty(); }
    };
    // Since heldSince.
    Held held;

    void freeQueue()
    {
        std::lock_guard lock(mutex);
        queueFreed = true;
        changed.notify_all();
    }
};
