#pragma once

#include <QByteArray>

#include <cstdint>

namespace vl::mp4 {

// Big-endian writer appending to a byte array it does not own.
class ByteWriter {
public:
    explicit ByteWriter(QByteArray &out) : m_out(out) {}

    uint64_t position() const { return uint64_t(m_out.size()); }
    void u8(uint8_t value) { m_out.append(char(value)); }
    void u16(uint16_t value);
    void u24(uint32_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    void bytes(const QByteArray &data) { m_out.append(data); }
    void bytes(const void *data, size_t size) { m_out.append(static_cast<const char *>(data), qsizetype(size)); }
    void zeros(size_t count) { m_out.append(qsizetype(count), '\0'); }
    // Overwrites four bytes already written at `at`.
    void patchU32(uint64_t at, uint32_t value);

private:
    QByteArray &m_out;
};

} // namespace vl::mp4
