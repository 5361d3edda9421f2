#pragma once

#include "VLLeftoverCleanup.h"
#include "VLTemporaryFileJournal.h"

#include <QString>

class VLWriteBackEvidence;

// What the clean-up of write-backs cut short tells the user, and the one
// step it takes on a film it cannot finish: its whole optimised copy moved
// out of the hidden folder beside it, in sight. Messages about a folder
// left alone are told once (the journal's trust remembers them); messages
// said while something waits, once per run of the program. Any thread but
// the main thread.
class VLWriteBackTelling {
public:
    // What became of a file whose write-back is not finished.
    enum class FileState {
        // Partly the copy's: unplayable as it is.
        Incomplete,
        // Perhaps partly the copy's: it was not looked at, or cannot be told.
        MaybeIncomplete,
        // Never written into.
        Intact,
        // Gone from its drive, or another file has its name: what it was when it
        // left is told by `why`.
        Gone,
    };

    VLWriteBackTelling(VLTemporaryFileJournal &journal, const VLLeftoverCleanup::Tell &tell);

    void tell(const QString &message) const { m_tell(message); }
    // Messages said while something waits (a drive that is not there, a
    // process that still runs) are said once per run of the program, not at
    // every look again.
    static bool firstTime(const QString &message);

    // Tells `message` once: `what` (a folder's identity and what is said of
    // it) is remembered in the state folder, so that a later launch does not
    // say it again.
    void tellOnce(const QString &what, const QString &message);
    // A hidden folder that is not this user's own, or whose record proves
    // nothing: nothing in it or beside it is touched, and the user is told
    // once, with its owner.
    void tellLeftAlone(const VLWriteBackEvidence &evidence);
    // A write-back whose record names a process on another machine that
    // shares the film's folder: whether it still writes cannot be told from
    // here, so it is that machine's to finish.
    void tellOfOtherMachine(const VLWriteBackEvidence &evidence);
    // Whether the proven copy still holds what its record sealed; otherwise
    // nothing is written from it, and the user told once.
    bool copyHoldsUp(const VLWriteBackEvidence &evidence);
    // Moves the copy out of the hidden folder beside its target and tells
    // the user what became of the file and where the whole copy is; where
    // it cannot be moved (a read-only folder), tells where it is. True once
    // it is kept beside. `after` ends the message (the file's other names).
    bool keepCopy(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence, FileState file,
                  const QString &why, const QString &after = {});

private:
    VLTemporaryFileJournal &m_journal;
    const VLLeftoverCleanup::Tell &m_tell;
};
