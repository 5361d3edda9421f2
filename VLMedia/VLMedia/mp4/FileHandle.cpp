#include "FileHandle.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    if (fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        m_error = EISDIR;
        close();
        return false;
    }
    return true;
}

void FileHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
    return writeAt(offset, data, size, nullptr, 0);
}

bool FileHandle::writeAt(int64_t offset, const void *first, size_t firstSize, const void *second, size_t secondSize)
{
    iovec parts[2] = {{const_cast<void *>(first), firstSize}, {const_cast<void *>(second), secondSize}};
    iovec *part = parts;
    int count = secondSize > 0 ? 2 : 1;
    while (count > 0) {
        if (part->iov_len == 0) {
            ++part;
            --count;
            continue;
        }
        const ssize_t n = ::pwritev(m_fd, part, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        offset += n;
        // Step over what a short write took.
        size_t done = size_t(n);
        while (count > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<uint8_t *>(part->iov_base) + done;
            part->iov_len -= done;
        }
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

void FileHandle::beginAppend(int64_t offset)
{
    m_appendStart = offset;
    m_buffer.clear();
    m_buffer.reserve(bufferCapacity);
}

bool FileHandle::append(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (m_buffer.size() + size <= bufferCapacity) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
        return true;
    }
    if (size < directWriteSize) {
        if (!flush())
            return false;
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
        return true;
    }
    // Big samples go from their own memory to the file, behind what is
    // buffered, in one call: copying them into the buffer first would cost a
    // pass over memory that has long left the CPU caches.
    if (!writeAt(m_appendStart, m_buffer.data(), m_buffer.size(), bytes, size))
        return false;
    m_appendStart += int64_t(m_buffer.size() + size);
    m_buffer.clear();
    return true;
}

bool FileHandle::flush()
{
    if (m_buffer.empty())
        return true;
    if (!writeAt(m_appendStart, m_buffer.data(), m_buffer.size()))
        return false;
    m_appendStart += int64_t(m_buffer.size());
    m_buffer.clear();
    return true;
}

} // namespace vl::mp4
