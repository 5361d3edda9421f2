#pragma once

#include "VLTemporaryFileJournal.h"

#include <optional>

class VLWriteBackTrust;

// Where the drive of a write-back cut short stands now, as far as the file
// system at the film's folder tells it, and where else that drive may be
// mounted. It looks only at file systems' identities and media and at the
// mount table, never at what the hidden folder holds: the pieces of the
// film decide (VLWriteBack). Any thread but the main thread.
class VLWriteBackDrive {
public:
    enum class Standing {
        // Not there: no such folder, or a file system of another identity
        // (the empty mount point of a drive unplugged, another drive mounted
        // at its place). Waited for.
        Away,
        // Its identity reads as recorded, but does not prove the file system
        // (a FUSE mount known only by where it was mounted from), or the
        // hidden folder beside the film is there under another identity (the
        // drive under another device number where the identity falls back to
        // one made of it, or a clone of the drive).
        Seen,
        // The recorded identity proves the file system the film was on.
        Proven,
        // The drive is there (the identity of the nearest folder there proves
        // it), but the film's folder is not: moved or deleted with the hidden
        // folder in it.
        FolderGone,
        // The hidden folder is there, on another medium than the one recorded
        // with the same identity: a block-for-block copy of the drive (a
        // clone), which is finished only where its pieces prove it holds the
        // same half-written file, and never ends the entry, which waits for
        // the drive the film was written on.
        Clone,
    };

    // Where the drive of the write-back `entry` stands.
    static Standing of(const VLTemporaryFileJournal::Entry &entry);
    // The write-back `entry` with its film at `target`: its drive mounted
    // elsewhere, the copy's folder is beside the film there too.
    static VLTemporaryFileJournal::Entry movedTo(const VLTemporaryFileJournal::Entry &entry, const QString &target);
    // The write-back `entry` on its drive mounted at another place than the one
    // recorded (a desktop mounts a stick again under another name while the old
    // one is still taken), found by its file system's identity and the film's
    // place within its file system, where its hidden folder is there; none
    // where the drive is not mounted elsewhere.
    // A network share (FUSE, sshfs) is found the same way by where it was
    // mounted from: its hidden folder and the pieces of the film then prove
    // it or not. One mounted from a source that names no place, or back
    // under another name, is found by what it holds (onShareByWhatItHolds).
    static std::optional<VLTemporaryFileJournal::Entry> elsewhere(const VLTemporaryFileJournal::Entry &entry,
                                                                   VLWriteBackTrust *trust);
    // The write-back `entry` on a FUSE share (a file system without a
    // device) that the mount table does not tell apart, wherever it is
    // mounted now: the one place among the FUSE mounts, at the film's path
    // within its share, whose hidden folder holds this user's own record of
    // that very write-back, sealed by `trust`'s key (the same film, by its
    // number then and its name, and the same sizes). None where no place or
    // more than one (a copy of the share mounted beside it) holds it: the
    // film then waits to be opened, or for its drive at its own place. The
    // pieces of the film prove it or not, as anywhere.
    static std::optional<VLTemporaryFileJournal::Entry> onShareByWhatItHolds(const VLTemporaryFileJournal::Entry &entry,
                                                                              VLWriteBackTrust *trust);
    // Where the optimiser's folder `entry` (one the journal lists with its
    // drive's identity, medium and its path within it) is now, its drive
    // mounted at another place than the one recorded: found by the file
    // system's identity, or for a drive without one (exFAT through its FUSE
    // driver) by its disk, or for a share by its source. None where it is
    // not there (the drive away, or the folder deleted there).
    static std::optional<QString> folderElsewhere(const VLTemporaryFileJournal::Entry &entry);
    // Whether the drive of `entry` is looked for wherever it is mounted: it
    // is a disk (its identity a UUID, or its medium known) or a share known
    // by its source; otherwise it is waited for at its place (or met when
    // the film is opened wherever it is).
    static bool isLookedForElsewhere(const VLTemporaryFileJournal::Entry &entry);
};
