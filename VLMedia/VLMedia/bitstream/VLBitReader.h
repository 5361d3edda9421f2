#pragma once

#include <cstddef>
#include <cstdint>

// MSB-first reader over a borrowed byte range. Reading past the end yields
// zero bits; the position never moves beyond the data's bit length plus 8,
// so a damaged length field can neither read outside the buffer nor push the
// position arbitrarily far. `overread()` tells whether any bit was taken from
// beyond the data.
class VLBitReader {
public:
    VLBitReader() = default;
    VLBitReader(const uint8_t *data, size_t size);

    // Reads up to 32 bits.
    uint32_t readBits(int count);
    bool readBit() { return readBits(1) != 0; }
    uint32_t peekBits(int count) const;
    void skipBits(size_t count);
    // Moves to an absolute bit position, clamped like every other move.
    void seek(size_t bitPosition);
    // Advances to the next byte boundary.
    void alignToByte();

    // Exp-Golomb codes of H.264/HEVC. A code longer than 32 bits marks the
    // reader as overread and yields 0.
    uint32_t readUnsignedExpGolomb();
    int32_t readSignedExpGolomb();

    size_t position() const { return m_position; }
    size_t bitLength() const { return m_bitLength; }
    size_t bitsLeft() const { return m_position < m_bitLength ? m_bitLength - m_position : 0; }
    bool overread() const { return m_overread; }

private:
    const uint8_t *m_data = nullptr;
    size_t m_bitLength = 0;
    size_t m_position = 0;
    bool m_overread = false;
};
