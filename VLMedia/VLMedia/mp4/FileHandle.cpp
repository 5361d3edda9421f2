/*
 * Wraps one POSIX file descriptor with whole-or-fail reads and writes at explicit offsets, plus a
 * buffered way to append. Appending starts with beginAppend(), collects bytes through append() and
 * needs a final flush(), since size(), sync() and readAt() don't see what is still in the buffer
 * and close() drops it. A call that fails returns false, or -1 from size(); apart from size(), the
 * reason is kept in m_error.
 */
#include "FileHandle.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::mp4 {

FileHandle::~FileHandle()
{
    close();
}

bool FileHandle::open(const QString &path, Mode mode)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    m_fd = ::open(name.constData(), flags, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat info;
    // Linux lets a directory be opened read-only, so it has to be refused here rather than at the
    // first read.
    if (fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        m_error = EISDIR;
        close();
        return false;
    }
    return true;
}

// The duplicate has its own lifetime but keeps the access mode of the original, so writing needs a
// descriptor that was opened for writing. It must not be this handle's own descriptor, which is
// closed first.
bool FileHandle::openDuplicate(int descriptor)
{
    close();
    m_fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

void FileHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 makes a second close() harmless, which the destructor and both open calls
    // rely on.
    m_fd = -1;
    m_buffer.clear();
}

int64_t FileHandle::size() const
{
    struct stat info;
    if (m_fd < 0 || fstat(m_fd, &info) != 0)
        return -1;
    return int64_t(info.st_size);
}

bool FileHandle::readAt(int64_t offset, void *data, size_t size) const
{
    auto *out = static_cast<uint8_t *>(data);
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. Reaching
    // the end of the file early counts as EIO; true therefore means the whole range was read.
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        out += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool FileHandle::writeAt(int64_t offset, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool FileHandle::truncate(int64_t size)
{
    if (::ftruncate(m_fd, off_t(size)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool FileHandle::sync()
{
    if (::fdatasync(m_fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool FileHandle::copyFrom(const FileHandle &source, int64_t from, int64_t to, int64_t size)
{
    bool inKernel = true;
    while (size > 0 && inKernel) {
        // Passing offsets by pointer leaves the file positions of both descriptors alone. They are
        // set again on each round from the progress made so far.
        off_t in = off_t(from);
        off_t out = off_t(to);
        const ssize_t n = ::copy_file_range(source.m_fd, &in, m_fd, &out, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // These errors mean the kernel can't copy between this pair of files, so the buffered loop
        // below takes over at the point already reached.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            inKernel = false;
            break;
        }
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        from += n;
        to += n;
        size -= n;
    }
    std::vector<uint8_t> buffer;
    while (size > 0) {
        // At most 4 MiB is held at a time: 10 MiB goes over as 4, 4 and 2.
        buffer.resize(size_t(std::min<int64_t>(size, 4 << 20)));
        if (!source.readAt(from, buffer.data(), buffer.size())) {
            m_error = source.m_error;
            return false;
        }
        if (!writeAt(to, buffer.data(), buffer.size()))
            return false;
        from += int64_t(buffer.size());
        to += int64_t(buffer.size());
        size -= int64_t(buffer.size());
    }
    return true;
}

void FileHandle::startWriteback(int64_t offset, int64_t size)
{
    // Only a hint: a failure shows in the sync() that follows.
    ::sync_file_range(m_fd, off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
}

void FileHandle::beginAppend(int64_t offset)
{
    m_appendStart = offset;
    m_writebackFrom = offset;
    m_buffer.clear();
    m_buffer.reserve(bufferCapacity);
}

bool FileHandle::append(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (;;) {
        // Takes what still fits, then flushes and continues with the rest: with room for 10 bytes,
        // a 25-byte append stores 10 first and 15 after the flush. A buffer filled exactly stays
        // unwritten until the next append() or flush().
        const size_t piece = std::min(size, bufferCapacity - m_buffer.size());
        m_buffer.insert(m_buffer.end(), bytes, bytes + piece);
        bytes += piece;
        size -= piece;
        if (size == 0)
            return true;
        if (!flush())
            return false;
    }
}

bool FileHandle::flush()
{
    if (m_buffer.empty())
        return true;
    if (!writeAt(m_appendStart, m_buffer.data(), m_buffer.size()))
        return false;
    // Position and buffer change only after the write succeeded, so after a failure the same bytes
    // are still held for the same offset.
    m_appendStart += int64_t(m_buffer.size());
    m_buffer.clear();
    if (m_appendStart - m_writebackFrom >= appendWritebackStep) {
        startWriteback(m_writebackFrom, m_appendStart - m_writebackFrom);
        m_writebackFrom = m_appendStart;
    }
    return true;
}

} // namespace vl::mp4
