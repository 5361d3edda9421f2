#pragma once

#include <VLMedia/mp4/CostBudget.h>

#include <QString>

#include <cstdint>
#include <memory>

// A movie's file opened once for everything that reads it while the movie
// is opened and read: FFmpeg's probe and demuxer, the MP4 structure check
// and the MP4 tag reader all read this descriptor, so they all see the same
// file (another file put at its name is never read), and they all charge
// the one budget of what reading it may cost. A file written to in place
// after it was opened, or removed, is no longer read: reads fail from then
// on (its size or modification time moved, or it has no name left; not its
// change time, which tags and renames move too), so that bytes the check
// has not seen never reach a reader. Reads are positioned (pread): several
// readers may read at once, from any thread.
class VLOpenedFile {
public:
    ~VLOpenedFile();
    VLOpenedFile(const VLOpenedFile &) = delete;
    VLOpenedFile &operator=(const VLOpenedFile &) = delete;

    // Opens a regular file for reading; null, with errno's reason, when it cannot be.
    static std::shared_ptr<VLOpenedFile> open(const QString &path, int *error = nullptr);

    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // The size when it was opened.
    int64_t size() const { return m_size; }
    const std::shared_ptr<vl::mp4::CostBudget> &budget() const { return m_budget; }

    // Whether the file was written to or removed since it was opened.
    bool hasChanged() const;
    // Up to `size` bytes at `offset`: the count read, 0 at the end, -1
    // (errno set) on failure, EIO for a file that has changed.
    int64_t read(int64_t offset, void *buffer, int64_t size) const;

private:
    VLOpenedFile() = default;

    QString m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_modified = 0;
    std::shared_ptr<vl::mp4::CostBudget> m_budget;
};
