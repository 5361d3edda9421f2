#pragma once

#include <QString>

// What tells one file system from another mounted later at the same place
// (two USB sticks taking turns at one mount point): the file system's UUID
// where the system lists one for its device, else its file system id with
// the birth time of its root folder. Stable across unmounting and mounting
// the same file system again. Any thread; it looks only at the file
// system's status, never at files in it.
class VLFileSystemIdentity {
public:
    // The identity of the file system holding `path` (which must exist);
    // "" when it cannot be told.
    static QString of(const QString &path);
};
