#pragma once

#include <QByteArray>

#include <chrono>

// The SHA-256 of a film proving it whole, read so that nobody waits on a
// drive that stalls part-way through it. Any thread.
class VLIncompleteFilmsDigest {
public:
    // The SHA-256 of the file open at `fd` (taken over, closed here), read on
    // a thread of its own until `deadline`: empty where it cannot be read, or
    // not in time (the reading then stops at its next read, and the file at
    // `path` is read again only once that reading returned).
    static QByteArray read(int fd, const QByteArray &path, std::chrono::steady_clock::time_point deadline);
};
