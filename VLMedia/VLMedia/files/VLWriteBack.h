#pragma once

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLFileState.h>

#include <QString>

#include <cstdint>
#include <functional>

// Writing an optimised copy back into the file it was made from, in place,
// so that the file keeps its inode and with it its other hard links,
// permissions and attributes; and finishing such a write-back that a kill,
// a crash or a power cut cut short.
//
// Before the first byte changes, the write-back keeps beside the copy (in
// the optimiser's hidden folder) a checksum of every 4 KiB of the file's
// former content, and records the write-back in the journal of temporaries
// with the file's device, inode and former size. It then writes the copy
// over the file from its start, syncing the file and recording its progress
// every 16 MiB. At any instant, then, everything before the recorded
// progress is the copy's, everything from one step past it is the former
// content, and each piece in between is one or the other. A file in that
// state is one nobody wrote to since, whatever its modification time says
// (a kill inside a write changes it, and many file systems keep whole
// seconds), and only such a file is ever written into when a write-back is
// finished later.
//
// Any thread; one write-back per file at a time.
class VLWriteBack {
public:
    // The name of the checksums of the former content, beside the copy.
    static QString formerContentName();

    // Writes the synced `copy` back into `file`, which is opened without
    // following a link and written only while it is still the file that
    // was `identified` (VLFileState::ofEntry: device, inode, size and
    // modification time; else ESTALE, nothing written). The write-back is recorded in the shared
    // journal before the first byte, and ended there once the file is whole
    // and synced. 0 or the errno of the failure, with `reason` where the
    // errno alone does not say it; `touched` tells whether `file` was
    // already partly overwritten (its journal entry then stays, for the
    // next launch to finish it).
    static int run(const QString &copy, const QString &file, const VLFileState &identified, bool *touched,
                   QString *reason);

    enum class Outcome {
        // The file is whole: written now, or already before.
        Finished,
        // Someone else wrote to the file since (or what it was before is no
        // longer known): nothing was written.
        Changed,
        // Stopped on request (the program quits) or failed: the entry stays
        // for a later launch.
        Stopped,
        Failed,
    };
    // Finishes the write-back `entry` of a process that ended, into the
    // file open at `target` (read and write; its identity checked by the
    // caller), and records its progress in `journal` as it goes. `stop`
    // is asked between writes. `error` gets the errno of a failure, `reason`
    // what made the file count as changed.
    static Outcome finish(const VLTemporaryFileJournal::Entry &entry, int target, VLTemporaryFileJournal &journal,
                          const std::function<bool()> &stop, int *error, QString *reason);
};
