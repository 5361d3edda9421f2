#pragma once

#include <QString>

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
// back first, only into the very file it came from, as the write-back left
// it; when that file was changed, deleted or replaced meanwhile, the copy is
// kept beside it under a free name and the user is told where.
class VLTemporaryOutputCleanup {
public:
    // The journal's file in `stateFolder`.
    static QString journalPath(const QString &stateFolder);
    // Removes the leftovers the journal in `stateFolder` lists, each removal
    // logged; answers how many were removed. Entries whose removal failed,
    // or whose folder is missing (a drive away, for at most 30 days), stay
    // for a later launch.
    static int removeLeftovers(const QString &stateFolder);
    // From now on the framework records this process's temporaries in the
    // journal in `stateFolder`.
    static void startRecording(const QString &stateFolder);
};
