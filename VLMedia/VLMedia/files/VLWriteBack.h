#pragma once

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLFileState.h>

#include <QString>

#include <cstdint>
#include <functional>

// Writing an optimised copy back into the file it was made from, in place,
// so that the file keeps its inode and with it its other hard links,
// permissions and attributes; and finishing such a write-back that a kill,
// a crash, a power cut or a failed write cut short. The whole protocol, with
// the journal and the launch's clean-up: README.md in this folder.
//
// A write goes into the user's file only while the file is provably as the
// write-back last left it: its size, modification and status times are
// those it had after the last write, and the region about to be written
// still holds what it held before (its former content, checked against the
// checksums taken before the first write, or already the copy's bytes).
// Any thread; one write-back per file at a time.
class VLWriteBack {
public:
    // The name of the checksums of the former content, beside the copy.
    static QString formerContentName();

    // Writes the synced `copy` back into `file`, which is opened without
    // following a link and written only while it is still the file that
    // was `identified` (VLFileState::ofEntry: device, inode, size,
    // modification and status times; else ESTALE, nothing written). The
    // write-back is recorded in the shared journal before the first byte,
    // and ended there once the file is whole and synced. 0 or the errno of
    // the failure, with `reason` where the errno alone does not say it.
    // `touched` tells whether `file` was partly overwritten and its journal
    // entry stays, for the next launch to finish it. When another program
    // wrote into the file meanwhile (ESTALE after the first write), the
    // write-back stops, the copy is kept beside the file under a free name
    // (`reason` says the file is incomplete and where the copy is) and
    // nothing is left to finish.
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
    // what made the file count as changed; `intact`, for a file not
    // finished, whether it still holds its former content whole (it was
    // never written into).
    static Outcome finish(const VLTemporaryFileJournal::Entry &entry, int target, VLTemporaryFileJournal &journal,
                          const std::function<bool()> &stop, int *error, QString *reason, bool *intact = nullptr);
};
