/*
 * Appends integers most significant byte first, so 0x0102 is stored as 01 02 on any host;
 * patchU32() instead overwrites bytes that are already there.
 */
#include "ByteWriter.h"

namespace vl::mp4 {

void ByteWriter::u16(uint16_t value)
{
    const char b[2] = {char(value >> 8), char(value)};
    m_out.append(b, 2);
}

void ByteWriter::u24(uint32_t value)
{
    const char b[3] = {char(value >> 16), char(value >> 8), char(value)};
    m_out.append(b, 3);
}

void ByteWriter::u32(uint32_t value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_out.append(b, 4);
}

void ByteWriter::u64(uint64_t value)
{
    u32(uint32_t(value >> 32));
    u32(uint32_t(value));
}

void ByteWriter::patchU32(uint64_t at, uint32_t value)
{
    // A patch that would run past the end is ignored; the array does not grow.
    if (at + 4 > uint64_t(m_out.size()))
        return;
    char *p = m_out.data() + at;
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

} // namespace vl::mp4
