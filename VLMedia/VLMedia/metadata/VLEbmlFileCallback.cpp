/*
 * Serves libebml's reads from one 64 KiB window over an opened file. Seeking only moves m_position
 * and leaves the window as it is, so a jump that stays inside it costs no file read. read() copies
 * from the window while the position lies in it, has fill() load a new one for a small remainder,
 * and goes around it for a large one.
 */
#include "VLMedia/metadata/VLEbmlFileCallback.h"

#include "VLMedia/reading/VLOpenedFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

} // namespace

VLEbmlFileCallback::VLEbmlFileCallback(std::shared_ptr<VLOpenedFile> file) : m_file(std::move(file)), m_buffer(kBufferBytes)
{
}

std::uint64_t VLEbmlFileCallback::size() const
{
    return std::uint64_t(m_file->size());
}

bool VLEbmlFileCallback::fill(std::uint64_t position)
{
    // The window is emptied before the file is read, so after a failed fill read() cannot take old
    // bytes for those at the new position.
    m_bufferStart = position;
    m_bufferBytes = 0;
    if (position >= size())
        return false;
    const int64_t got = m_file->read(int64_t(position), m_buffer.data(), int64_t(m_buffer.size()));
    if (got <= 0)
        return false;
    m_bufferBytes = size_t(got);
    return true;
}

std::uint32_t VLEbmlFileCallback::read(void *buffer, size_t size)
{
    // The count read is 32-bit: a larger read is a short one, which libebml's
    // readers take as the end of the file.
    size = std::min<size_t>(size, std::numeric_limits<std::uint32_t>::max());
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        // With 500 bytes held from 1000 and the position at 1400, offset is 400 and at most 100
        // bytes are copied; the next pass starts at 1500, outside the window.
        if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferBytes) {
            const size_t offset = size_t(m_position - m_bufferStart);
            const size_t count = std::min(size - done, m_bufferBytes - offset);
            std::memcpy(out + done, m_buffer.data() + offset, count);
            done += count;
            m_position += count;
            continue;
        }
        if (size - done >= m_buffer.size()) {
            // A large read goes straight into the caller's buffer.
            const int64_t got = m_position < this->size()
                                    ? m_file->read(int64_t(m_position), out + done, int64_t(size - done))
                                    : 0;
            if (got <= 0)
                break;
            done += size_t(got);
            m_position += std::uint64_t(got);
            continue;
        }
        if (!fill(m_position))
            break;
    }
    return std::uint32_t(done);
}

void VLEbmlFileCallback::setFilePointer(std::int64_t offset, libebml::seek_mode mode)
{
    std::int64_t base = 0;
    // The unsigned position is capped before the cast, which could otherwise turn it into a
    // negative base.
    if (mode == libebml::seek_current)
        base = std::int64_t(std::min<std::uint64_t>(m_position, std::numeric_limits<std::int64_t>::max()));
    else if (mode == libebml::seek_end)
        base = std::int64_t(size());
    // Positions past the end are kept (reads there give nothing); before
    // the start there is nothing.
    if (offset < 0)
        m_position = std::uint64_t(std::max<std::int64_t>(base + offset, 0));
    else
        m_position = std::uint64_t(base) + std::uint64_t(offset);
}

size_t VLEbmlFileCallback::write(const void *, size_t)
{
    return 0;
}

std::uint64_t VLEbmlFileCallback::getFilePointer()
{
    return m_position;
}

void VLEbmlFileCallback::close()
{
    // Drops only the buffered bytes; the file stays held and the position is kept.
    m_bufferBytes = 0;
}
