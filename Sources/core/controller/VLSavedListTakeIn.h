#pragma once

#include "core/controller/VLSavedListStamp.h"

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <functional>

class VLVideoController;

// Taking a list set aside (VLSavedVideoList::SetAside) back into the running
// program, or dismissing it, as the user asks: in the window when the launch
// tells of the lists, or over D-Bus; and the state folder's list, once it
// answers after a launch that started without it. Taken in, each video takes
// the later of its two edits (VLSavedListChoice::takeLaterEdits, as the launch
// decides), and videos the list does not hold are listed. Nothing is lost:
// the entries replaced are first kept as a list set aside of their own, told
// by its name, and where the list's own entry gives way (this session's was
// edited as late or later), or a video that is queued, being converted or
// not yet listed keeps what it has, the list stays set aside, told with what
// was left. Taking in a list again changes nothing more. The files are read
// and written off the main thread.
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

    // Main thread: takes `state`, the list of `stamp` kept at `path`, into
    // the controller's list as above; `done` as for takeIn. Where the file
    // could not be read whole (`damage` says so, for the user), its whole
    // entries are taken in and the file stays set aside.
    static void takeInList(VLVideoController *controller, const QString &path, const QCborMap &state,
                           const VLSavedListStamp &stamp, Done done, const QString &damage = QString());
};
