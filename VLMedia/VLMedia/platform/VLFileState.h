#pragma once

#include <QString>

#include <cstdint>

// A file as it was at one moment: which file stood at the path (device and
// inode), how big it was, when it was last written and when its status last
// changed. Two states of one path differ when the file was replaced, written
// or removed in between, also when the writer put its modification time back
// (as tag editors that keep the file's date do): that changes the status
// time, which no program can set.
struct VLFileState {
    QString path;
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t statusChangedNs = 0;

    // The file at `path` now (symbolic links followed); errno set when it
    // does not exist.
    static VLFileState of(const QString &path);
    // The entry at `path` itself, a symbolic link not followed.
    static VLFileState ofEntry(const QString &path);
    // The file open as `descriptor`, which was opened at `path`.
    static VLFileState ofDescriptor(int descriptor, const QString &path);
    // How the file went from this state to `now`, as the end of a sentence
    // about it ("was removed", "was replaced", "changed its size from 1 to 2
    // bytes", "was modified"); empty when it did not change.
    QString changeTo(const VLFileState &now) const;
    bool operator==(const VLFileState &other) const = default;
};
