#pragma once

#include <QList>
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
// A write-back cut short is finished first, only from a hidden folder
// proven this user's program's (VLWriteBackEvidence: the folder and its
// files this user's and no one else's to write, its record sealed with this
// user's key), only into the file its sealed record names, and only where
// the pieces' checksums prove it is the one being written (VLWriteBack),
// found by its inode through its name or its second name in the hidden
// folder. A folder not so proven is never touched, and told once (the
// journal's trust remembers what was told).
// An entry leaves the journal only once the file is proven whole or its
// former content, or once the user was told what the file holds and where
// the whole optimised copy is (moved out of the hidden folder to a free name
// beside the file wherever it can be). A drive that is not at its place is
// waited for, never taken for "gone"; on a clone of it the entry stays for
// the original. The same telling holds for a journal that is refused (a
// symbolic link): what it lists is read, never written through, and its
// write-backs are kept and told, never finished. The protocol as a whole:
// README.md in this folder.
class VLLeftoverCleanup {
public:
    // Told each message for the user (which files are incomplete, where
    // the copies are), on the cleaning thread.
    using Tell = std::function<void(const QString &message)>;

    // What a run leaves to look at again.
    struct Waiting {
        // Write-backs kept for a drive that is not at its place (nothing
        // there, another file system, or a copy of the drive made earlier):
        // looked at again when the mounts change.
        bool drives = false;
        // The processes of other sessions, still running, that own
        // unfinished write-backs: looked at again once each ends.
        QList<qint64> owners;
    };

    // Cleans up the leftovers `journal` lists, each removal logged; answers
    // how many were removed. Entries whose removal failed, or whose folder
    // is missing (a drive away, for at most 30 days; a write-back for as
    // long as its drive is away), stay for a later launch, as does what is
    // left when `stop` answers true (the program quits; a write-back being
    // finished then stops between two writes and goes on at the next
    // launch). The optimiser's hidden folders beside the files it knows are
    // met too (meetFolder). Nothing on a drive that does not answer is
    // waited on (VLDriveAnswer): what lies there stays for a later launch,
    // its films told as waiting for it. It may write a whole file: any
    // thread but the main thread.
    // Every film left incomplete is told at its end, once in each run of
    // the program; without `tellIncompleteFilms`, only those recorded by this
    // run (its caller tells the others: tellIncompleteFilms).
    static int run(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const Tell &tell,
                   Waiting *waiting = nullptr, bool tellIncompleteFilms = true);
    // Ends what is settled among the films left incomplete, and tells the
    // others not told yet in this run of the program. Proving a film whole
    // may wait on its drive (until a deadline); nothing is held meanwhile
    // that another clean-up or an opening needs. Any thread but the main
    // thread.
    static void tellIncompleteFilms(VLTemporaryFileJournal &journal, const Tell &tell);
    // Meets the optimiser's hidden folders in `folder` that hold what a
    // write-back left while no journal entry names it where it lies (its
    // line damaged, the journal emptied or removed, its drive mounted
    // elsewhere): once proven this user's program's, its ended entry goes on
    // there, or the write-back is recorded again, and it is finished where
    // the pieces prove the file is the one being written; otherwise its copy
    // is kept beside the file and the user told what the file holds. A folder
    // not proven is left alone and told once. Any thread but the main thread.
    static void meetFolder(VLTemporaryFileJournal &journal, const QString &folder, const std::function<bool()> &stop,
                           const Tell &tell);

    // Whether the file at `path` is one that a clean-up of this process
    // finished writing back into, as it left it: a saved list that knew it
    // before finds it changed by the program, not by another. Any thread.
    static bool finishedByCleanUp(const QString &path);
    // Notes the file at `path`, open at `fd`, as finished so.
    static void noteFinished(const QString &path, int fd);
};
