#pragma once

#include "VLWriteBackRecord.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

class VLWriteBackTrust;

// The one place where what an interrupted write-back left in an optimiser's
// hidden folder (".vidlore-optimize-XXXXXX" beside a film) becomes evidence.
// Anyone who can write the film's folder can put such a folder there:
// another user of a shared group (2775) or sticky (1777) folder, another
// machine on the same share, a backup put back. So the folder counts only
// where it and every file in it belong to this user and no one else may
// write them; it is opened without following a link, and each file in it
// is opened from the folder's descriptor without following a link and
// checked, by its descriptor, to be the file looked at. Its record counts
// only where this user's key sealed it (VLWriteBackRecord) and it is about
// the copy that lies there under the film's name. Nothing here writes; the
// clean-up (VLLeftoverCleanup) and the write-back (VLWriteBack) act only
// through what it opened. Any thread.
class VLWriteBackEvidence {
public:
    enum class Standing {
        // Nothing at that name.
        Missing,
        // Not this user's own: the folder is another user's, others may
        // write it, it is a link or no folder, or it holds something that
        // is not a regular file of this user's that no one else may write.
        // Left alone.
        Untrusted,
        // This user's own folder, but its record proves nothing: missing,
        // damaged, of an older version, sealed with another key, not about
        // the copy that lies there, or this user's key cannot be used now
        // (keyUnusable).
        Unsealed,
        // Sealed by this user's program, about the copy in the folder.
        Proven,
    };

    // Looks at the hidden folder `folder` and what it holds, with `trust`'s
    // key (none: nothing is proven). With `anyName` a folder of another name
    // than the optimiser gives is looked at too (this user's own folder
    // renamed in a shared folder, by another user who may rename there).
    static VLWriteBackEvidence open(const QString &folder, VLWriteBackTrust *trust, bool anyName = false);

    VLWriteBackEvidence(VLWriteBackEvidence &&other) noexcept;
    VLWriteBackEvidence &operator=(VLWriteBackEvidence &&other) noexcept;
    VLWriteBackEvidence(const VLWriteBackEvidence &) = delete;
    VLWriteBackEvidence &operator=(const VLWriteBackEvidence &) = delete;
    ~VLWriteBackEvidence();

    Standing standing() const { return m_standing; }
    // Why it is not proven.
    QString reason() const { return m_reason; }
    // Unsealed as this user's key cannot be used now: proven, maybe, once
    // it can.
    bool keyUnusable() const { return m_keyUnusable; }
    // Untrusted only as its modes or its files' let others write them: a
    // folder of this user's own, holding only files of this user's.
    bool onlyModesWidened() const { return m_onlyModesWidened; }
    // Trusted, and closed to everyone else: the folder 0700, its files
    // 0600 (the second name aside), as the program makes them.
    bool isPrivate() const { return m_private; }
    // The names of the files in it that may be an optimised copy: neither
    // a side file nor a temporary.
    QStringList copyNames() const { return m_copyNames; }
    QString folder() const { return m_folder; }
    // The folder's owner, as a user's name where the system knows one.
    uid_t owner() const { return m_owner; }
    QString ownerName() const;
    // What tells this folder from every other: its file system and inode.
    QString identity() const { return m_identity; }
    // The folder's device (where it was opened), and the folder open.
    dev_t device() const { return m_device; }
    int folderDescriptor() const { return m_folderFd; }

    // Proven: the record, and the copy it names, open for reading.
    const VLWriteBackRecord &record() const { return m_record; }
    int copy() const { return m_copy; }
    // Whether the copy holds what the record sealed (reads all of it).
    bool copyIsAsSealed() const;

    // A file of this folder (trusted: Unsealed or Proven), opened for
    // reading as every file in it is checked; -1 where it is not one. The
    // caller closes it.
    int openFile(const QString &name) const;
    // The film's second name in the folder, opened for reading and writing
    // (never waiting, never following a link); -1 where there is none.
    int openSecondName() const;
    // Removes the record and the second name, synced (a trusted folder).
    void dropSideFiles() const;
    // Moves the copy named `name` out of this (trusted) folder to a free
    // name beside `target` (VLTemporaryOutput::keepCopyBeside). 0 with the
    // new path in `kept`, or the errno.
    int keepCopyBeside(const QString &name, const QString &target, QString *kept) const;
    // Removes from this (trusted) folder what is the program's own: the
    // record, the second name and the optimiser's temporaries, the file
    // `also` names, or with `everyFile` every file in it (all this user's,
    // checked when it was opened); then the folder, where it is empty (on
    // a FUSE drive once the drive has let go of the files it hid while
    // they were open, for a few seconds at most). The copy is not read
    // from it afterwards. The files removed go into `removed`. False with
    // errno when the folder stays.
    bool remove(const QString &also = {}, bool everyFile = false, QStringList *removed = nullptr) const;

private:
    VLWriteBackEvidence() = default;
    bool trusted() const { return m_standing == Standing::Unsealed || m_standing == Standing::Proven; }

    Standing m_standing = Standing::Missing;
    QString m_reason;
    bool m_keyUnusable = false;
    bool m_private = false;
    bool m_onlyModesWidened = false;
    QStringList m_copyNames;
    QString m_folder;
    QString m_identity;
    uid_t m_owner = uid_t(-1);
    dev_t m_device = 0;
    int m_folderFd = -1;
    mutable int m_copy = -1;
    VLWriteBackRecord m_record;
};
