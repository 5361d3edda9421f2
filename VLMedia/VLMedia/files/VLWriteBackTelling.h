#pragma once

#include "VLIncompleteFilms.h"
#include "VLLeftoverCleanup.h"
#include "VLTemporaryFileJournal.h"

#include <QByteArray>
#include <QString>

class VLWriteBackEvidence;

// What the clean-up of write-backs cut short tells the user, and the one
// step it takes on a film it cannot finish: its whole optimised copy moved
// out of the hidden folder beside it, in sight. A film left incomplete is
// told at every launch until it is settled: by its journal entry while the
// program may still finish it (told once per run of the program), then by
// its record among the incomplete films (VLIncompleteFilms). Only what is
// not the user's film (another user's folder, a folder that proves nothing
// beside a film that is whole) is told once and remembered (the journal's
// trust). Any thread but the main thread.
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
        // Gone from its drive, or another file has its name, after writing
        // into it had begun (or may have): what it was when it left is told
        // by `why`.
        Gone,
        // The same, before anything was written into it: whole wherever it
        // went.
        GoneWhole,
    };

    VLWriteBackTelling(VLTemporaryFileJournal &journal, const VLLeftoverCleanup::Tell &tell);

    // Told now.
    void tell(const QString &message) const { m_tell(message); }
    // Told once per run of the program: what waits (a drive that is not
    // there, a process that still runs, a key that cannot be used now) is
    // met again at every launch and told again then, not at every look.
    void tellEveryLaunch(const QString &message) const;
    static bool firstTime(const QString &message);
    // Told once: `what` (a folder's identity and what is said of it) is
    // remembered in the state folder, so that a later launch does not say
    // it again. Only for what is not an incomplete film of the user's.
    void tellOnce(const QString &what, const QString &message);
    // A hidden folder that is not this user's own, or whose record proves
    // nothing while the film beside it is whole: nothing in it or beside it
    // is touched, and the user is told once, with its owner.
    void tellLeftAlone(const VLWriteBackEvidence &evidence);
    // A write-back whose record names another machine than this one: the
    // film is told incomplete at every launch with where its whole copy is,
    // and nothing is written into it from here, as whether that machine's
    // program still writes it cannot be told (nor whether this machine's
    // id changed).
    void tellOfOtherMachine(const VLWriteBackEvidence &evidence);
    // Whether the proven copy still holds what its record sealed; otherwise
    // nothing is written from it, and the film is told incomplete at every
    // launch.
    bool copyHoldsUp(const VLWriteBackEvidence &evidence);
    // Moves the copy out of the hidden folder beside its target and tells
    // the user what became of the file and where the whole copy is; where
    // it cannot be moved (a read-only folder), tells where it is. True once
    // it is kept beside. `after` ends the message (the file's other names).
    // A film that stays incomplete is recorded, and told at every launch.
    bool keepCopy(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence, FileState file,
                  const QString &why, const QString &after = {});
    // Records the film `entry` names as incomplete (its inode the entry's),
    // its whole copy at `copy` ("" where not known) of `digest`, and tells
    // `message` now, and at every launch until it is settled the words
    // made from its facts (`reason` says why). `there`:
    // whether the film is at its place.
    void recordIncomplete(const VLTemporaryFileJournal::Entry &entry, const QString &copy, const QByteArray &digest,
                          VLIncompleteFilms::Reason reason, const QString &message, bool there = true);
    // The film at `path` with `inode` is whole: no longer told.
    void filmIsWhole(const QString &path, uint64_t inode);
    // Ends what is settled among the incomplete films, and tells the others
    // not yet told in this run of the program.
    void tellIncompleteFilms();
    QList<VLIncompleteFilms::Film> incompleteFilms() const { return m_films.films(); }

private:
    VLTemporaryFileJournal &m_journal;
    const VLLeftoverCleanup::Tell &m_tell;
    VLIncompleteFilms m_films;
};
