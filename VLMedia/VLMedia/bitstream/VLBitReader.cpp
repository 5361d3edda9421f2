/*
 * Reads bit fields and Exp-Golomb codes by advancing one bit position. Reads peek and then skip,
 * and skipBits() and seek() clamp the position and set the overread flag. No method clears that
 * flag, so a caller can parse a whole structure and test it once at the end.
 */
#include "VLBitReader.h"

#include <algorithm>
#include <limits>

VLBitReader::VLBitReader(const uint8_t *data, size_t size)
    : m_data(data)
{
    // A size whose bit count does not fit is cut, which only shortens the view.
    const size_t maxBytes = (std::numeric_limits<size_t>::max() - 8) / 8;
    m_bitLength = (data ? std::min(size, maxBytes) : 0) * 8;
}

uint32_t VLBitReader::peekBits(int count) const
{
    uint32_t value = 0;
    size_t position = m_position;
    for (int i = 0; i < count && i < 32; ++i, ++position) {
        uint32_t bit = 0;
        if (position < m_bitLength)
            bit = (m_data[position >> 3] >> (7 - (position & 7))) & 1;
        value = (value << 1) | bit;
    }
    return value;
}

uint32_t VLBitReader::readBits(int count)
{
    if (count <= 0)
        return 0;
    count = std::min(count, 32);
    const uint32_t value = peekBits(count);
    skipBits(size_t(count));
    return value;
}

void VLBitReader::skipBits(size_t count)
{
    if (count > bitsLeft())
        m_overread = true;
    // The position never exceeds the bit length plus 8, so this cannot wrap, and comparing the
    // count with the room avoids overflow in the sum.
    const size_t room = m_bitLength + 8 - m_position;
    m_position = count > room ? m_bitLength + 8 : m_position + count;
}

void VLBitReader::seek(size_t bitPosition)
{
    if (bitPosition > m_bitLength)
        m_overread = true;
    m_position = std::min(bitPosition, m_bitLength + 8);
}

void VLBitReader::alignToByte()
{
    if (m_position & 7)
        skipBits(8 - (m_position & 7));
}

uint32_t VLBitReader::readUnsignedExpGolomb()
{
    int leadingZeros = 0;
    while (!readBit()) {
        if (++leadingZeros > 31 || m_position >= m_bitLength + 8) {
            m_overread = true;
            return 0;
        }
    }
    if (leadingZeros == 0)
        return 0;
    // For the bits 00101, two zeros and the one are consumed, then "01" is read: 4 - 1 + 1 = 4.
    return uint32_t((uint64_t(1) << leadingZeros) - 1 + readBits(leadingZeros));
}

int32_t VLBitReader::readSignedExpGolomb()
{
    const uint32_t code = readUnsignedExpGolomb();
    // Codes 1, 2, 3 and 4 map to 1, -1, 2 and -2.
    const int64_t magnitude = (int64_t(code) + 1) / 2;
    return int32_t((code & 1) ? magnitude : -magnitude);
}
