#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class VLWriteBackTrust;

// The record a write-back keeps beside its optimised copy
// (".vidlore-writeback-original"), sealed with this user's key
// (VLWriteBackTrust): the checksums of the pieces of the file's former
// content, the file it is for, the copy it writes, and the process that
// writes it. The seal covers all of it, so the record proves only what it
// says: a copy of it beside another film names the film it was made for,
// one of another key or of an older version (no seal) proves nothing.
struct VLWriteBackRecord {
    // The file written into, as it was when the write-back began.
    struct Film {
        // Its name then, and the same within its file system (the mount's
        // root folder joined to the path below the mount point), which
        // finds it wherever its drive is mounted later; "" where unknown.
        QString path;
        QString pathInFileSystem;
        // VLFileSystemIdentity of its file system ("" where it has none)
        // and medium ("" where unknown).
        QString fileSystem;
        QString medium;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
    };
    // The optimised copy: its name, size and SHA-256.
    struct Copy {
        QString path;
        int64_t size = -1;
        QByteArray digest;
    };
    // The process writing it back: its id and start time as the journal
    // names it, and the machine and boot it runs in.
    struct Owner {
        QString process;
        QString machine;
        QString boot;
        bool operator==(const Owner &other) const = default;
    };
    // Whether the owner can still be writing.
    enum class OwnerStanding {
        // Ended (an earlier boot of this machine, or no such process now).
        Ended,
        // Still running on this machine.
        Running,
        // This very process.
        ThisProcess,
        // Another machine (the same share mounted there), or a copy of this
        // one under a boot of its own: whether it still runs cannot be told
        // from here.
        OtherMachine,
    };

    Film film;
    Copy copy;
    Owner owner;
    // One per piece of the former content (VLWriteBack).
    std::vector<uint32_t> checksums;

    // This process as a record names it.
    static Owner currentOwner();
    OwnerStanding ownerStanding() const;

    // The record sealed with `trust`'s key (no seal without one).
    QByteArray sealed(VLWriteBackTrust &trust) const;
    // The record in `data`; none, with `reason`, where it is not whole, is
    // of an older version, or was not sealed with `trust`'s key. Only
    // sealed bytes are read as fields.
    static std::optional<VLWriteBackRecord> opened(const QByteArray &data, VLWriteBackTrust *trust,
                                                   QString *reason);
};
