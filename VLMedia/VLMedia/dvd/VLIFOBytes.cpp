#include "VLIFOBytes.h"

#include "VLMedia/VLMedia.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Cocoa's file-reading codes, as the other file readers report them.
constexpr int64_t kFileReadUnknownError = 256;
constexpr int64_t kFileReadNoPermissionError = 257;
constexpr int64_t kFileReadNoSuchFileError = 260;

} // namespace

VLIFOBytes::VLIFOBytes(const QByteArray &data) : m_data(data), m_length(data.size()) {}

std::optional<VLIFOBytes> VLIFOBytes::readFile(const QString &path, VLError *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!error)
            return std::nullopt;
        int64_t code = kFileReadUnknownError;
        if (!QFileInfo::exists(path))
            code = kFileReadNoSuchFileError;
        else if (file.error() == QFileDevice::PermissionsError)
            code = kFileReadNoPermissionError;
        vlSetError(error, VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), code,
                                                   {{QString::fromLatin1(VLLocalizedDescriptionKey), file.errorString()},
                                                    {QString::fromLatin1(VLFilePathErrorKey), path}}));
        return std::nullopt;
    }
    return VLIFOBytes(file.readAll());
}

uint8_t VLIFOBytes::u8(int64_t offset) const
{
    if (!contains(offset, 1))
        return 0;
    return uint8_t(m_data[qsizetype(m_offset + offset)]);
}

uint16_t VLIFOBytes::u16(int64_t offset) const
{
    if (!contains(offset, 2))
        return 0;
    return uint16_t(u8(offset) << 8 | u8(offset + 1));
}

uint32_t VLIFOBytes::u32(int64_t offset) const
{
    if (!contains(offset, 4))
        return 0;
    return uint32_t(u16(offset)) << 16 | u16(offset + 2);
}

uint64_t VLIFOBytes::u64(int64_t offset) const
{
    if (!contains(offset, 8))
        return 0;
    return uint64_t(u32(offset)) << 32 | u32(offset + 4);
}

QByteArray VLIFOBytes::bytes(int64_t offset, int64_t length) const
{
    const VLIFOBytes part = mid(offset, length);
    return part.m_data.mid(qsizetype(part.m_offset), qsizetype(part.m_length));
}

VLIFOBytes VLIFOBytes::mid(int64_t offset, int64_t length) const
{
    VLIFOBytes part;
    part.m_data = m_data;
    const int64_t start = std::clamp<int64_t>(offset, 0, m_length);
    const int64_t available = m_length - start;
    part.m_offset = m_offset + start;
    part.m_length = (length < 0 || offset < 0) ? available : std::min(length, available);
    if (offset < 0 && length >= 0)
        part.m_length = std::max<int64_t>(0, std::min(available, offset + length));
    return part;
}
