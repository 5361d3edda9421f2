#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace vl::mp4 {

// The file descriptor of an open MP4 file: positioned reads and writes, and
// an append stream through one fixed buffer, so that writing samples costs
// neither an allocation nor a system call per sample.
class FileHandle {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool open(const QString &path, Mode mode);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int64_t size() const;
    // errno of the last failure (ENOSPC for a full disk).
    int error() const { return m_error; }

    bool readAt(int64_t offset, void *data, size_t size) const;
    bool writeAt(int64_t offset, const void *data, size_t size);
    bool truncate(int64_t size);
    bool sync();

    // Append stream: starts at `offset`; append() buffers, flush() writes.
    void beginAppend(int64_t offset);
    bool append(const void *data, size_t size);
    int64_t appendPosition() const { return m_appendStart + int64_t(m_buffer.size()); }
    bool flush();

private:
    // Writes `first`, then `second`, at `offset`.
    bool writeAt(int64_t offset, const void *first, size_t firstSize, const void *second, size_t secondSize);

    int m_fd = -1;
    mutable int m_error = 0;
    int64_t m_appendStart = 0;
    std::vector<uint8_t> m_buffer;
    static constexpr size_t bufferCapacity = 4 << 20;
    // Appended data of this size or more that does not fit the buffer is
    // written from where it is instead of through the buffer.
    static constexpr size_t directWriteSize = 256 << 10;
};

} // namespace vl::mp4
