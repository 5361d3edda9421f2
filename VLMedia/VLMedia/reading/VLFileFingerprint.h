#pragma once

#include <VLMedia/platform/VLFileState.h>

#include <QByteArray>
#include <QCborMap>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

// What the opening of a movie relied on in one of its files, and the one
// rule by which every later reader and writer of that file (the conversion,
// the chapter pictures, the in-place update, the job's end check, a saved
// video read again at the next launch) decides whether the file in hand is
// still the file that was opened, in the state it was read.
//
// Whether it changed is decided by its content, never by metadata alone.
// Device, inode, size, modification and status-change times are the fast
// path: all equal, it is unchanged. Where any differs but the size, the
// bytes the opening read (the structure FFmpeg and the MP4 check parsed,
// with the first and the last 64 KiB the file hash covers) are read again
// and compared by digest: the same bytes, it is unchanged (a chmod, a hard
// link, an extended attribute, a touch, a move away and back, the same bytes
// put back by rename, a share mounted again under another device number);
// other bytes, it changed (a rewrite whose writer put the modification time
// back moved the status-change time, which nobody can set). Another size is
// another content. What is not a regular file is never taken for the file.
//
// A state found unchanged by its content is remembered, so that a later
// check of the same state costs one fstat; not while it is as recent as its
// file system's clock tick (a whole second on many drives), within which a
// rewrite with the time put back leaves every time as it was. Any thread.
class VLFileFingerprint {
public:
    enum class Verdict {
        Unchanged,
        Changed,    // the file opened, written since
        Replaced,   // another file, with other bytes, stands at its name
        Removed,    // nothing stands at its name
        NotRegular, // a FIFO, a device, a folder stands at its name
        Unreadable, // its bytes cannot be read to compare them
        NotWritable, // opened to be written, it may only be read (its mode, owner or drive)
    };

    struct Range {
        int64_t offset = 0;
        int64_t length = 0;
        bool operator==(const Range &other) const = default;
    };

    // The most bytes a fingerprint digests: beyond them the ranges the
    // opening read later are left out of the comparison.
    static constexpr int64_t MaximumDigestedBytes = int64_t(64) << 20;

    // The fingerprint of the file open as `descriptor` at `path`, whose state
    // was `opened` when the opening began, over the `ranges` the opening read
    // (they are merged, and the first and last 64 KiB added). Null, with
    // `problem` set, when the file changed while it was opened or cannot be
    // read again: what the opening read may then be a mix of two states.
    static std::shared_ptr<VLFileFingerprint> take(int descriptor, const QString &path, const VLFileState &opened,
                                                   const QList<Range> &ranges, QString *problem = nullptr);

    // How a check may find the file unchanged: by a state already proven to
    // hold the bytes, or only by the bytes themselves. A writer asks for the
    // bytes: where a file system keeps no status-change time of its own
    // (exFAT, FAT), a rewrite with its time put back leaves a proven state
    // as it was, and writing on it would revert another program's edit.
    enum class Proof { StateOrBytes, Bytes };

    // The file open as `descriptor` held to the opened state.
    Verdict check(int descriptor, Proof proof = Proof::StateOrBytes) const;
    // The file at the path now, opened without waiting (a FIFO answers at
    // once) and held to the opened state.
    Verdict checkPath() const;
    // The verdict as the end of a sentence about the file ("was modified
    // after it was opened"); empty for Unchanged.
    static QString describe(Verdict verdict);

    const QString &path() const { return m_path; }
    int64_t size() const { return m_opened.size; }
    const VLFileState &openedState() const { return m_opened; }
    QList<Range> ranges() const { return m_ranges; }
    QByteArray digest() const { return m_digest; }

    // A form that outlives the program (the saved list keeps it), with the
    // states remembered to hold the bytes, so that the next launch trusts on
    // sight only what this one had proven; null from a map that is not one.
    QCborMap toCbor() const;
    static std::shared_ptr<VLFileFingerprint> fromCbor(const QCborMap &map);

    // The digest of `ranges` of the file open as `descriptor`, whose size
    // is `size`; empty on a read failure or a short file.
    static QByteArray digestOf(int descriptor, int64_t size, const QList<Range> &ranges);

private:
    VLFileFingerprint() = default;
    bool isKnownState(const VLFileState &state) const;

    QString m_path;
    VLFileState m_opened;
    QList<Range> m_ranges;
    QByteArray m_digest;
    mutable std::mutex m_mutex;
    // States found to hold the opened bytes.
    mutable QList<VLFileState> m_knownStates;
};
