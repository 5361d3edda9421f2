#pragma once

#include <QString>

#include <functional>

class VLTemporaryFileJournal;

// Deals with what the jobs of sessions no longer running left beside their
// destinations, as the journal of temporaries lists it (a kill, a crash, a
// quit that did not wait for its job): it decides and does it all, and hands
// the caller only what the user must be told. Only what the journal lists
// is touched, and of it only files with the program's temporary names and
// the optimiser's own folders (with the files in them); a user's file or
// folder that merely has a similar name is never removed.
//
// A write-back cut short is finished first, only into the very file it came
// from (its file system and inode) and only while that file is provably as
// the write-back left it (VLWriteBack). Every write-back that is not
// finished is told at once: whether the file is incomplete, and where the
// whole optimised copy is, moved out of the hidden folder to a free name
// beside the file wherever it can be. The same holds for a journal that is
// refused (a symbolic link): what it lists is read, never written through,
// and its write-backs are kept and told, never finished. The protocol as a
// whole: README.md in this folder.
class VLLeftoverCleanup {
public:
    // Told each message for the user (which files are incomplete, where
    // the copies are), on the cleaning thread.
    using Tell = std::function<void(const QString &message)>;

    // Cleans up the leftovers `journal` lists, each removal logged; answers
    // how many were removed. Entries whose removal failed, or whose folder
    // is missing (a drive away, for at most 30 days), stay for a later
    // launch, as does what is left when `stop` answers true (the program
    // quits; a write-back being finished then stops between two writes and
    // goes on at the next launch). It may write a whole file: any thread
    // but the main thread.
    static int run(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const Tell &tell);
};
