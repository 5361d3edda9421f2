#pragma once

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLFileState.h>

#include <QString>

#include <cstdint>
#include <functional>

class VLWriteBackEvidence;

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
    // copy must be this process's own file in a folder of this user's that
    // no one else may write (EPERM); it becomes mode 0600. The checksums
    // of the file's pieces go into a record sealed with the shared
    // journal's key (VLWriteBackRecord), made O_EXCL beside the copy; a
    // journal without a usable key begins nothing (EIO). The write-back is
    // recorded in the shared journal before the first byte, and ended
    // there once the file is whole and synced. 0 or the errno of
    // the failure, with `reason` where the errno alone does not say it.
    // `touched` tells whether `file` was partly overwritten and its journal
    // entry stays, for the next launch to finish it. When another program
    // wrote into the file meanwhile (ESTALE after the first write), the
    // write-back stops, the copy is kept beside the file under a free name
    // (`reason` says the file is incomplete and where the copy is) and
    // nothing is left to finish. `copyFolder`, where given, is the copy's
    // folder as the caller holds it open: it is used in place of the
    // folder now at the copy's name (someone may have put another there).
    static int run(const QString &copy, const QString &file, const VLFileState &identified, bool *touched,
                   QString *reason, int copyFolder = -1);

    // What the file open at `target` holds, told by the checksums of its
    // pieces against the write-back `entry` and the `evidence` its folder
    // holds (its proven record and copy: VLWriteBackEvidence), never by
    // where the file was found or which file system identity it reads
    // under.
    enum class Holds {
        // As the write-back left it: the copy's before the recorded
        // progress, the copy's or its own former content in every piece
        // after (or the torn piece of a failed write). It is finished.
        AsLeft,
        // The optimised copy whole: finished already.
        Copy,
        // Its former content whole: never written into.
        Former,
        // As the write-back left it at an earlier moment than the record
        // says it reached (the copy's in fewer pieces): a copy of the drive
        // made meanwhile, not the file the write-back went on writing.
        Earlier,
        // Neither: another program wrote into it since, or it is another
        // file; `reason` says which.
        Other,
        // Cannot be told (the checksums of the former content are missing
        // or damaged, or an older record has none); `reason` says why.
        Unknown,
    };
    static Holds assess(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence, int target,
                        QString *reason);

    // Whether the file open at `film` begins as the copy open at `copy`
    // does (their first MiB, or as much as the smaller holds) without
    // holding it whole: a write-back of that copy into it had begun and did
    // not end. What the pieces of a write-back whose record proves nothing
    // still show; never a reason to write.
    static bool holdsTheStartOf(int film, int copy);
    // Whether the files open at `first` and `second` hold the same bytes.
    static bool sameContents(int first, int second);

    enum class Outcome {
        // The file is whole.
        Finished,
        // Someone else wrote to the file meanwhile (or what it was before is
        // no longer known): it was not written further.
        Changed,
        // Stopped on request (the program quits) or failed: the entry stays
        // for a later launch.
        Stopped,
        Failed,
    };
    // Finishes the write-back `entry` of a process that ended, from the
    // copy `evidence` proves (its bytes checked against the sealed digest
    // first), into the file open at `target` (read and write), which
    // assess() found AsLeft (or Former, where nothing was written yet);
    // records its progress in
    // `journal` as it goes (none: not recorded, the file being a copy of
    // the one the entry is about). Every write is let go only while the region
    // still holds the copy's bytes or the former content. `stop` is asked
    // between writes. `error` gets the errno of a failure, `reason` what
    // made the file count as changed.
    static Outcome finish(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence, int target,
                          VLTemporaryFileJournal *journal, const std::function<bool()> &stop, int *error,
                          QString *reason);
};
