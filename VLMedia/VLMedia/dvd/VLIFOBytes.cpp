/*
 * Loads an information file into memory and serves bounds-checked windows on it. readFile makes
 * the first window, and mid cuts narrower ones that share the same buffer. The number readers
 * count offsets from the start of their own window, and the wider ones are built from narrower
 * reads that end in u8.
 */
#include "VLIFOBytes.h"

#include "VLMedia/VLMedia.h"
#include "VLMedia/platform/VLSideFileReader.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Cocoa's file-reading codes, as the other file readers report them.
constexpr int64_t kFileReadUnknownError = 256;
constexpr int64_t kFileReadNoPermissionError = 257;
constexpr int64_t kFileReadNoSuchFileError = 260;

// Far beyond the tables of the longest title set (its address map takes four
// bytes for every half second of video).
constexpr int64_t kIFOMaximumSize = 16 << 20;

} // namespace

VLIFOBytes::VLIFOBytes(const QByteArray &data) : m_data(data), m_length(data.size()) {}

std::optional<VLIFOBytes> VLIFOBytes::readFile(const QString &path, VLError *error)
{
    QString problem;
    std::optional<QByteArray> bytes = VLSideFileReader::read(path, kIFOMaximumSize, &problem);
    if (bytes)
        return VLIFOBytes(*bytes);
    // A missing file is not logged, only reported through `error`; a file that exists but fails to
    // load is logged as well.
    const bool exists = QFileInfo::exists(path);
    if (exists)
        VLMEDIA_LOG_WARN("The DVD information file %@ is left out: %@", path, problem);
    if (error) {
        int64_t code = kFileReadUnknownError;
        // Existence is tested first because a missing file is not readable either and would
        // otherwise be reported as a permission error.
        if (!exists)
            code = kFileReadNoSuchFileError;
        else if (!QFileInfo(path).isReadable())
            code = kFileReadNoPermissionError;
        vlSetError(error, VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), code,
                                                   {{QString::fromLatin1(VLLocalizedDescriptionKey),
                                                     vlFormat(QStringLiteral("The file “%@” cannot be read: %@"),
                                                              QFileInfo(path).fileName(), problem)},
                                                    {QString::fromLatin1(VLFilePathErrorKey), path}}));
    }
    return std::nullopt;
}

uint8_t VLIFOBytes::u8(int64_t offset) const
{
    if (!contains(offset, 1))
        return 0;
    // m_offset turns the window's offset into one in the shared buffer.
    return uint8_t(m_data[qsizetype(m_offset + offset)]);
}

uint16_t VLIFOBytes::u16(int64_t offset) const
{
    // Both bytes must be inside; otherwise a number cut off by the window's end would come out as
    // its first byte shifted up, not as 0.
    if (!contains(offset, 2))
        return 0;
    return uint16_t(u8(offset) << 8 | u8(offset + 1));
}

uint32_t VLIFOBytes::u32(int64_t offset) const
{
    if (!contains(offset, 4))
        return 0;
    // The cast comes before the shift, since a 16-bit value would be promoted to a signed int and
    // could overflow.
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
    // A start past the end is clamped to the end, which gives an empty window.
    const int64_t start = std::clamp<int64_t>(offset, 0, m_length);
    const int64_t available = m_length - start;
    part.m_offset = m_offset + start;
    part.m_length = (length < 0 || offset < 0) ? available : std::min(length, available);
    // The part of the range before the window is cut off, not shifted in: mid(-2, 6) gives the
    // first 4 bytes.
    if (offset < 0 && length >= 0)
        part.m_length = std::max<int64_t>(0, std::min(available, offset + length));
    return part;
}
