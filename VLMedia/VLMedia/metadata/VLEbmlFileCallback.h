#pragma once

#include <ebml/IOCallback.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VLOpenedFile;

// libebml's file callback over a file opened once (VLOpenedFile): only a
// regular file is read (a FIFO put at its name never blocks the reader),
// nothing past the size it had when opened, and nothing once it was written
// to or removed, so libebml reads only bytes whose sizes were checked
// against that size. Reads only; writes fail. Buffered: libebml reads
// element headers a byte at a time. One thread at a time.
class VLEbmlFileCallback : public libebml::IOCallback {
public:
    explicit VLEbmlFileCallback(std::shared_ptr<VLOpenedFile> file);

    std::uint32_t read(void *buffer, size_t size) override;
    void setFilePointer(std::int64_t offset, libebml::seek_mode mode = libebml::seek_beginning) override;
    size_t write(const void *buffer, size_t size) override;
    std::uint64_t getFilePointer() override;
    void close() override;

    // The file's size when it was opened.
    std::uint64_t size() const;

private:
    bool fill(std::uint64_t position);

    std::shared_ptr<VLOpenedFile> m_file;
    std::uint64_t m_position = 0;
    std::vector<char> m_buffer;
    std::uint64_t m_bufferStart = 0;
    size_t m_bufferBytes = 0;
};
