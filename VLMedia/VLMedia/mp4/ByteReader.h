#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace vl::mp4 {

// Big-endian reader over a byte range it does not own, usually one box's
// payload. A read past the end reads zeros and sets failed(); nothing is read
// outside the range. `base` is the file offset of the first byte, for errors.
class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size, int64_t base = 0) : m_data(data), m_size(size), m_base(base) {}

    size_t size() const { return m_size; }
    size_t position() const { return m_position; }
    size_t remaining() const { return m_size - m_position; }
    bool atEnd() const { return m_position >= m_size; }
    bool failed() const { return m_failed; }
    int64_t fileOffset() const { return m_base + int64_t(m_position); }
    const uint8_t *current() const { return m_data + m_position; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    // `count` bytes, or an empty array (and failed()) when fewer are left.
    QByteArray bytes(size_t count);
    QByteArray rest() { return bytes(remaining()); }
    bool skip(size_t count);
    // A reader over the next `count` bytes, which this reader then skips.
    ByteReader sub(size_t count);
    // True when `count` items of `itemSize` bytes can still be read; guards
    // every allocation sized by a count read from the file.
    bool canRead(uint64_t count, uint64_t itemSize) const;

private:
    bool take(size_t count);

    const uint8_t *m_data;
    size_t m_size;
    int64_t m_base;
    size_t m_position = 0;
    bool m_failed = false;
};

} // namespace vl::mp4
