#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The bound on the end of the program. Once a quit has begun (Quit, or a
// termination signal), the process ends within the bound whatever its threads
// are doing: a thread blocked in a call on a drive that stopped answering
// cannot be joined, nor one that keeps the processor busy on a hostile file.
// The list of videos is saved before the quit begins; the temporaries a job
// was writing are in the journal, which the next launch cleans up.
//
// At the bound the files left behind are logged, with the reason, and told on
// the standard error; the log is flushed (for at most a second) and the
// process ends with the status set last.
//
// Any thread.
class VLQuitDeadline {
public:
    // How long after the quit began the process ends at the latest.
    static constexpr std::chrono::milliseconds Limit{4000};

    // Starts the count; later calls do nothing.
    static void arm(std::chrono::milliseconds limit = Limit);
    static bool isArmed();
    // Gives the orderly end more time (an in-place update that still
    // writes); never less than armed.
    static void postpone(std::chrono::steady_clock::time_point until);
    // What is named as left behind when the process ends here: the files of
    // openings that still run or wait on their drive.
    static void setLeftBehind(std::function<QStringList()> files);
    static QStringList leftBehind();
    // Work the orderly end gave up waiting for (a conversion that did not
    // stop, an update that no longer moves) still runs: the process must end
    // without taking its objects down (endsAbruptly).
    static void noteWorkLeftRunning();
    // A thread of the program's own that nothing waits for to end (a
    // conversion set aside while its drive does not answer) counts from its
    // start to its last use of the program's objects: while one runs, the
    // process ends without taking them down.
    static void threadStarted();
    static void threadEnded();
    // Openings left behind, work left running, or such a thread.
    static bool endsAbruptly();
    // 0 once the list is saved; 1 until then.
    static void setExitStatus(int status);
    // What the process holds outside itself (the bus name, the state
    // folder's claim and its marker) is let go of here, in one place, in the
    // orderly end and at the bound alike: a thread that the kernel keeps in a
    // call on a drive that stopped answering outlives the end, and with it
    // every descriptor, so only an explicit release keeps it from shutting the
    // next launch out. Each runs once, the last added first, as they were
    // taken: the bus name, taken first and watched by a launch that waits
    // for this one to end, goes last, so a launch that takes it finds the
    // state folder free. `orderly` is false at the bound: a release then
    // waits for nothing (the marker's removal is not tried). A release waits
    // on a user's drive only for a bounded while, and notes what it leaves
    // running (noteWorkLeftRunning).
    static void addRelease(std::function<void(bool orderly)> release);
    static void releaseHolds(bool orderly);
    // Ends the process now, as at the bound, with `why` in the log.
    [[noreturn]] static void endNow(const QString &why);
    // The line that names the files left behind ("" for none).
    static QString leftBehindText(const QStringList &files);
};
