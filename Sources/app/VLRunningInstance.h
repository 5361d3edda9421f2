#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

// A launch meeting the program that already runs on the session bus. The
// files go to that program (absolute paths, a print request with
// "vidlore-print"), or, with no files, it is asked to come forward. A program
// that is quitting takes nothing new: the launch waits until it has ended
// (the name is free) and then takes the name itself, so that a launch right
// after Quit ends with a running program that has the files. Main thread.
class VLRunningInstance {
public:
    enum class Outcome {
        // This process owns the bus name now: it is the program.
        TookName,
        // The running program has the request.
        HandedOver,
        // No program runs, and this one may not take the name; `error` says
        // when the one running is quitting.
        NoneRunning,
        // The running program is still quitting after QuittingPatience.
        StillQuitting,
        // The request failed; `error` says why (the running program has
        // shown what it could not open).
        Failed,
    };

    // How long a launch waits for a quitting program: longer than a running
    // conversion is given to stop.
    static constexpr std::chrono::seconds QuittingPatience{60};

    // With `mayTakeName` false (no window can be shown) the name is never
    // taken: only a running program is handed the request.
    static Outcome takeNameOrHandOver(const QDBusConnection &bus, const QList<QUrl> &files, bool print, bool mayTakeName,
                                      QString *error);
};
