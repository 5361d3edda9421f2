/*
 * Packs bits most significant first: writeBits() appends a zero byte at each byte boundary and
 * then only sets one bits, so an unfinished last byte is already zero-padded.
 */
#include "VLBitWriter.h"

#include <algorithm>

void VLBitWriter::writeBits(int count, uint32_t value)
{
    count = std::clamp(count, 0, 32);
    for (int i = count - 1; i >= 0; --i) {
        if ((m_bitCount & 7) == 0)
            m_bytes.append('\0');
        if ((value >> i) & 1)
            m_bytes[m_bytes.size() - 1] = char(uint8_t(m_bytes.back()) | (0x80 >> (m_bitCount & 7)));
        ++m_bitCount;
    }
}

void VLBitWriter::writeBytes(const QByteArray &bytes)
{
    for (char byte : bytes)
        writeBits(8, uint8_t(byte));
}

void VLBitWriter::alignToByte()
{
    if (m_bitCount & 7)
        writeBits(int(8 - (m_bitCount & 7)), 0);
}
