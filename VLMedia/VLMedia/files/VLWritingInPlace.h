#pragma once

#include <QString>

#include <cstdint>

// A write this process makes into a file where it lies: an update saved in
// place, an optimised copy written back into a file with other links, a
// write-back finished at launch. Such a file changes at its name before its
// mark can say what it will be (VLWrittenFileMark records a size and a time
// that only the end of the write fixes), so the write is held here instead:
// from before the first byte changes until the guard ends, every name of the
// file counts as this process's own write (VLWrittenFileMark::isOwnWrite,
// which the application asks of every file handed over to it), and the guard
// ends by marking the file as written, if it is still at its name (unless the
// write was given up and the file put back as it was: leaveUnmarked). The
// watch-folder helper, another process, may hand the file over meanwhile:
// the application that receives it knows its own writes, whatever the load.
// Any thread.
class VLWritingInPlace {
public:
    // Holds the file at `path`; holds nothing when it cannot be looked at.
    explicit VLWritingInPlace(const QString &path);
    // Holds the file open as `fd`, named `path`.
    VLWritingInPlace(int fd, const QString &path);
    ~VLWritingInPlace();
    VLWritingInPlace(const VLWritingInPlace &) = delete;
    VLWritingInPlace &operator=(const VLWritingInPlace &) = delete;

    // The write was given up and the file put back: it is not marked at the end.
    void leaveUnmarked() { m_mark = false; }

    // Whether this process holds the file at `path` (any name of it).
    static bool isHeld(const QString &path);

private:
    void hold(uint64_t device, uint64_t inode);

    QString m_path;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    bool m_held = false;
    bool m_mark = true;
};
