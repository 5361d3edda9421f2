/*
 * Decodes big-endian values from a bounded range. Reads check their length through take() before
 * touching the data. A short read sets the failed flag and jumps to the end, so a caller may do a
 * run of reads and test failed() once afterwards.
 */
#include "ByteReader.h"

namespace vl::mp4 {

bool ByteReader::take(size_t count)
{
    if (count > remaining()) {
        m_failed = true;
        m_position = m_size;
        return false;
    }
    return true;
}

uint8_t ByteReader::u8()
{
    if (!take(1))
        return 0;
    return m_data[m_position++];
}

uint16_t ByteReader::u16()
{
    if (!take(2))
        return 0;
    const uint8_t *p = m_data + m_position;
    m_position += 2;
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t ByteReader::u24()
{
    if (!take(3))
        return 0;
    const uint8_t *p = m_data + m_position;
    m_position += 3;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

uint32_t ByteReader::u32()
{
    if (!take(4))
        return 0;
    const uint8_t *p = m_data + m_position;
    m_position += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint64_t ByteReader::u64()
{
    // Read as two halves: with four to seven bytes left the high half is real, the low half is
    // zero and the reader has failed.
    const uint64_t high = u32();
    return (high << 32) | u32();
}

QByteArray ByteReader::bytes(size_t count)
{
    if (!take(count))
        return {};
    QByteArray result(reinterpret_cast<const char *>(m_data + m_position), qsizetype(count));
    m_position += count;
    return result;
}

bool ByteReader::skip(size_t count)
{
    if (!take(count))
        return false;
    m_position += count;
    return true;
}

ByteReader ByteReader::sub(size_t count)
{
    // The empty reader returned is not itself marked as failed; only this one is.
    if (!take(count))
        return ByteReader(m_data + m_size, 0, m_base + int64_t(m_size));
    ByteReader reader(m_data + m_position, count, m_base + int64_t(m_position));
    m_position += count;
    return reader;
}

bool ByteReader::canRead(uint64_t count, uint64_t itemSize) const
{
    if (itemSize == 0)
        return true;
    // Divides instead of multiplying, so a huge count cannot overflow: with 10 bytes left and
    // 4-byte items, 2 is the most accepted.
    return count <= remaining() / itemSize;
}

} // namespace vl::mp4
