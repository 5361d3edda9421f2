#pragma once

#include "VLLeftoverCleanup.h"
#include "VLTemporaryFileJournal.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackTelling.h"

#include <QString>

#include <functional>
#include <optional>

class VLWriteBackTrust;
struct VLWriteBackRecord;

// Decides each write-back that a kill cut short, for the launch's clean-up
// (VLLeftoverCleanup): finishes it from the optimised copy it kept, only
// where the hidden folder is proven this user's program's
// (VLWriteBackEvidence), only into the file its sealed record names, and
// only while the film's pieces prove it is as the write-back left it
// (VLWriteBack); otherwise keeps the copy in sight and tells the user what
// the film holds (VLWriteBackTelling), at every launch until it is settled.
// Any thread but the main thread; one at a time (the clean-up's lock).
class VLWriteBackCleanup {
public:
    using WriteBackEntry = VLTemporaryFileJournal::Entry;

    VLWriteBackCleanup(VLTemporaryFileJournal &journal, const std::function<bool()> &stop,
                       const VLLeftoverCleanup::Tell &tell);

    bool stopped() const { return m_stop && m_stop(); }
    // Write-backs kept for their drive.
    bool waitsForDrives() const { return m_waitsForDrives; }
    // What is told of films left incomplete.
    VLWriteBackTelling &telling() { return m_telling; }

    // Whether a write-back line names what the optimiser makes: a copy with the
    // target's name in a hidden folder of its own beside the target. A damaged
    // or planted line must never write one user file over another.
    static bool isOptimizersCopy(const WriteBackEntry &entry);
    // The process id an entry's owner names; 0 when it names none.
    static qint64 ownerProcess(const WriteBackEntry &entry);

    // Finishes a write-back a kill cut short, from the optimised copy it kept,
    // only where the hidden folder is proven this user's program's
    // (VLWriteBackEvidence) and only into the file its sealed record names,
    // while its pieces prove it is as the write-back left it (VLWriteBack):
    // through its name, or through the second name it has in the hidden folder
    // when its own was deleted, moved or given to another file. A drive that is
    // not there (nothing at the film's folder, or another file system there,
    // with no hidden folder) is looked for wherever it is mounted, else waited
    // for, and the user told at every launch that the film waits for it:
    // nothing is decided from a place that is not the drive. A hidden folder
    // that is not this user's is left alone, this user's own looked for under
    // another name beside the film. Where the file cannot be finished, the
    // copy is kept beside it and the user told what it holds, at every launch
    // until it is settled. True once the entry is done with; false when it
    // stays for a later look.
    bool finishWriteBack(const WriteBackEntry &entry);
    // A write-back whose process still runs, in another session than this one
    // (an earlier one that lingers after its end was asked, in a write that
    // does not return): it is that process's to finish, and this one never
    // writes beside it. The user is told the file is incomplete until then;
    // once the process ends, the write-back is this session's to finish.
    void tellWriteBackOfRunningOwner(const WriteBackEntry &entry);
    // A write-back that a refused journal lists: never finished (nothing that
    // journal says is trusted enough to write into a user's file), but its copy
    // is moved where the user sees it, from a folder of this user's own, and the
    // user told.
    void keepWriteBackOfRefusedJournal(const WriteBackEntry &entry, const QString &refusal);
    // Meets the optimiser's hidden folders in `folder` that hold what a
    // write-back left and that no journal entry names (not a running session's,
    // not an ended one's still listed), and settles each that is proven this
    // user's program's (or this user's own, unsealed, whose film shows it was
    // being written: its copy kept beside it); a folder so settled goes with
    // what is left in it of the program's. Any other is left alone, told once.
    void meetFolder(const QString &folder);

private:
    VLWriteBackTrust *trust() const { return m_journal.trust().get(); }
    // Acts on the write-back `recorded` (the entry the journal keeps its
    // progress under), found `here`, by what its proven `evidence` says.
    bool settle(const WriteBackEntry &recorded, const WriteBackEntry &here, const VLWriteBackEvidence &evidence,
                bool fromFolder);
    // Once a write-back met away from where it was recorded (its drive
    // mounted elsewhere, its folder moved) is done with: its folder goes
    // there, with the copy, and the journal's entry of the folder ends.
    void endMovedWriteBack(const WriteBackEntry &recorded, const VLWriteBackEvidence &evidence);
    // Whether the film the proven record names is beside the folder, by
    // its name or its second name.
    bool filmIsThere(const VLWriteBackEvidence &evidence) const;
    // An optimiser's folder proven this user's, of a write-back no journal
    // entry names where it lies: its own entry, or one of its own, settles it.
    bool settleUnrecordedWriteBack(const VLWriteBackEvidence &evidence);
    // Decides by the content of the film open at `fd`, found at `candidate`
    // with the recorded inode: finishes it, or tells what it holds.
    // True once the entry is done with.
    bool decideByContent(const WriteBackEntry &recorded, const WriteBackEntry &here, const VLWriteBackEvidence &evidence,
                         int fd, const QString &candidate, bool fromFolder, bool onlyHiddenName);
    // The same on a clone of the drive: never ends the entry.
    bool decideOnClone(const WriteBackEntry &recorded, const WriteBackEntry &here, const VLWriteBackEvidence &evidence, int fd);
    // Whether the sealed `record` is about the write-back `entry`: the same
    // film (inode and name) and sizes.
    static bool isOfEntry(const VLWriteBackRecord &record, const WriteBackEntry &entry);
    // Tells, at every launch, that the film waits for its drive, and what
    // the program does once it is back.
    void tellWaitingForDrive(const WriteBackEntry &entry);
    // Tells, at every launch, that `film` waits for its drive, mounted at
    // `mountPoint`, which does not answer, and where its whole copy is.
    void tellDriveDoesNotAnswer(const QString &film, const QString &mountPoint, const QString &copy);
    std::optional<VLWriteBackEvidence> ownFolderElsewhere(const WriteBackEntry &entry) const;
    // The write-back `entry`, met `here`, whose hidden folder is not at its
    // name: where this user's own folder of it is beside the film under
    // another name (renamed by whoever may change the film's folder), the
    // drive is there, and the write-back is settled from that folder (a film
    // finished so is told as finished, through which folder). True or false
    // as finishWriteBack answers; none where no such folder is there.
    std::optional<bool> settleInRenamedFolder(const WriteBackEntry &entry, const WriteBackEntry &here);
    // Tells where the film of `recorded` was finished, met `here` on its
    // drive mounted at another place.
    void tellFinishedElsewhere(const WriteBackEntry &recorded, const WriteBackEntry &here,
                               const VLWriteBackEvidence &evidence);
    // Tells that the film of `recorded` was finished from its own hidden
    // folder, met beside it under another name (`evidence`).
    void tellFinishedFromRenamedFolder(const WriteBackEntry &recorded, const VLWriteBackEvidence &evidence);
    // Whether `folder` is a folder of this user's holding a write-back's
    // record.
    static bool holdsOwnRecord(const QString &folder);
    void settleUnsealed(const VLWriteBackEvidence &evidence);
    // The film, open at `fd`, is whole: no longer told incomplete, and
    // known as finished by the clean-up.
    void filmIsWhole(const WriteBackEntry &recorded, const WriteBackEntry &here, int fd);
    // `foundWhole`: it held the copy whole before this launch, so a copy of
    // it made meanwhile may be whole or not.
    void tellFinishedThroughOtherNames(const WriteBackEntry &here, int fd, const QString &candidate,
                                       bool foundWhole = false);
    // Whether the hidden folder of `evidence` is a copy, put back, of the
    // folder of a write-back into `target` that was finished since; if so,
    // its entry `recorded` goes and the user is told (the folder stays).
    bool tellStaleCopyOfFolder(const WriteBackEntry &recorded, const QString &target,
                               const VLWriteBackEvidence &evidence);
    static bool nameHoldsTheSame(const QString &target, int film);
    void renumberFolder(const VLWriteBackEvidence &evidence);
    // Tells, once per run of the program, that the drive at the film's place
    // is not the one the film was written on, and that the film there still
    // needs finishing; the entry waits for that drive.
    void tellOriginalNeedsFinishing(const WriteBackEntry &entry, const QString &here);

    VLTemporaryFileJournal &m_journal;
    const std::function<bool()> &m_stop;
    VLWriteBackTelling m_telling;
    bool m_waitsForDrives = false;
};
