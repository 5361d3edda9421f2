#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// A window on the bytes of a DVD-Video information file. Numbers are read
// big-endian; a read that does not lie wholly inside the window gives 0, so
// no record is ever read past the data that holds it.
class VLIFOBytes {
public:
    static constexpr int64_t kSectorSize = 2048;

    VLIFOBytes() = default;
    explicit VLIFOBytes(const QByteArray &data);

    // Reads a whole file; nullopt when it cannot be read, with the file
    // error (Cocoa's file-reading codes) made only when `error` is given.
    static std::optional<VLIFOBytes> readFile(const QString &path, VLError *error);

    int64_t size() const { return m_length; }
    bool contains(int64_t offset, int64_t length) const
    {
        return offset >= 0 && length >= 0 && offset <= m_length && length <= m_length - offset;
    }
    uint8_t u8(int64_t offset) const;
    uint16_t u16(int64_t offset) const;
    uint32_t u32(int64_t offset) const;
    uint64_t u64(int64_t offset) const;
    // The bytes of [offset, offset + length) that lie inside the window.
    QByteArray bytes(int64_t offset, int64_t length) const;
    // The part of [offset, offset + length) inside this window; length -1
    // runs to the end.
    VLIFOBytes mid(int64_t offset, int64_t length = -1) const;

private:
    QByteArray m_data;
    int64_t m_offset = 0;
    int64_t m_length = 0;
};
