#pragma once

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <functional>

class VLVideoController;

// Taking a list set aside (VLSavedVideoList::SetAside) back into the running
// program, or dismissing it, as the user asks: in the window when the launch
// tells of the lists, or over D-Bus. Taken in, its videos are listed again
// and its entries stand where both lists hold a video; a video that is queued,
// being converted or not yet listed keeps what it has, and the list then stays
// set aside, told with what was left. The files are read and moved off the
// main thread.
class VLSavedListTakeIn {
public:
    enum class Result {
        // All of it (or, dismissed, the list).
        Done,
        // Taken in but for videos that keep what they have: it stays set aside.
        Partly,
        // Not a list set aside, or it cannot be read or moved.
        Failed,
    };
    using Done = std::function<void(Result result, const QString &message)>;
    // Main thread: reads the list at `path` (checked to be one set aside)
    // and takes it in; `done`, on the main thread, gets what came of it and
    // the message for the user.
    static void takeIn(VLVideoController *controller, const QString &path, Done done);
    // Main thread: the list is dismissed (VLSavedVideoList::dismissSetAside);
    // `done` as above.
    static void dismiss(VLVideoController *controller, const QString &path, Done done);
    // Main thread: tells the user of the lists set aside, with `message`. In
    // the window (`window`) the user is asked to take them in, dismiss them
    // or decide later (the alert's buttons "Take In", "Dismiss", "Later");
    // headless, the message says how to do either over D-Bus.
    static void ask(VLVideoController *controller, const QStringList &paths, const QString &message, bool window);

    // Main thread: takes `state` into the controller's list; the videos left
    // as they are, each with why.
    static QStringList takeInState(VLVideoController *controller, const QCborMap &state);
};
