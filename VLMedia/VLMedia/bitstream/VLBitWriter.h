#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// MSB-first bit writer into a growing, zero-initialised buffer.
class VLBitWriter {
public:
    // Writes the low `count` bits (at most 32) of `value`.
    void writeBits(int count, uint32_t value);
    void writeBit(bool bit) { writeBits(1, bit ? 1 : 0); }
    void writeBytes(const QByteArray &bytes);
    void alignToByte();

    size_t bitCount() const { return m_bitCount; }
    // The bytes written so far, the last one padded with zero bits.
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    size_t m_bitCount = 0;
};
