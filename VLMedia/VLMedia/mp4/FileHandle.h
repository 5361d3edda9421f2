#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace vl::mp4 {

// The file descriptor of an open MP4 file: positioned reads and writes, and
// an append stream through one small fixed buffer, so that writing samples
// costs neither an allocation nor a system call per sample.
//
// Every appended byte goes through the buffer, big samples too, and the file
// is written in pieces of the buffer's size: the kernel copies from memory
// the process has just written, which is several times cheaper than copying
// big runs straight from where samples have waited (on virtual machines
// especially, a write from a 4 MiB frame read long before costs about eight
// times the copy into the buffer plus the write).
//
// What the append stream wrote is sent on to the disk every few MiB
// (startWriteback), while later samples are still being written: the sync
// that makes the finished file durable then waits for the last few MiB only,
// not for the whole file.
class FileHandle {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool open(const QString &path, Mode mode);
    // Reads through a duplicate of an open descriptor: the same file,
    // whatever its name has become since.
    bool openDuplicate(int descriptor);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int64_t size() const;
    // errno of the last failure (ENOSPC for a full disk).
    int error() const { return m_error; }

    bool readAt(int64_t offset, void *data, size_t size) const;
    bool writeAt(int64_t offset, const void *data, size_t size);
    bool truncate(int64_t size);
    bool sync();
    // Copies `size` bytes at `from` in `source` to `to` in this file inside
    // the kernel (read and write where it cannot), bypassing the append buffer.
    bool copyFrom(const FileHandle &source, int64_t from, int64_t to, int64_t size);
    // Starts writing a range back to the disk without waiting, so that a
    // later sync() of a big file has little left to do.
    void startWriteback(int64_t offset, int64_t size);

    // Append stream: starts at `offset`; append() buffers, flush() writes.
    void beginAppend(int64_t offset);
    bool append(const void *data, size_t size);
    int64_t appendPosition() const { return m_appendStart + int64_t(m_buffer.size()); }
    bool flush();

private:
    int m_fd = -1;
    mutable int m_error = 0;
    int64_t m_appendStart = 0;
    // Where the append stream's bytes not yet sent on to the disk begin.
    int64_t m_writebackFrom = 0;
    std::vector<uint8_t> m_buffer;
    static constexpr size_t bufferCapacity = 128 << 10;
    static constexpr int64_t appendWritebackStep = 8 << 20;
};

} // namespace vl::mp4
