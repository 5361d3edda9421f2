#pragma once

#include <QString>

#include <functional>

// The temporaries of the program's jobs beside their destinations, kept in a
// journal in the state folder (VLTemporaryFileJournal): the launch removes
// what the jobs of sessions no longer running left there (a kill, a crash, a
// quit that did not wait for its job), and then has this session's jobs
// record theirs. Only what the journal lists is touched, and of it only
// files with the program's temporary names and the optimiser's own folders
// (with the files in them). A user's file or folder that merely has a
// similar name is never removed.
//
// An optimised copy whose write-back into its file was cut short is written
// back first, only into the very file it came from, and only while nobody
// else wrote to it since (VLWriteBack); otherwise the copy is kept beside it
// under a free name and the user is told where. The clean-up may run long
// (it may write a whole file): run it off the main thread.
class VLTemporaryOutputCleanup {
public:
    // The journal's file in `stateFolder`.
    static QString journalPath(const QString &stateFolder);
    // Removes the leftovers the journal in `stateFolder` lists, each removal
    // logged; answers how many were removed. Entries whose removal failed,
    // or whose folder is missing (a drive away, for at most 30 days), stay
    // for a later launch, as does what is left when `stop` answers true (the
    // program quits; a write-back being finished then stops between two
    // writes and goes on at the next launch). Any thread.
    static int removeLeftovers(const QString &stateFolder, const std::function<bool()> &stop = {});
    // From now on the framework records this process's temporaries in the
    // journal in `stateFolder`.
    static void startRecording(const QString &stateFolder);
};
