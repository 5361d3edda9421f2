#include "VLJPEGPictureCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uchar JPEGMarkerStart = 0xff;
constexpr uchar JPEGStartOfImage = 0xd8;
constexpr uchar JPEGEndOfImage = 0xd9;
constexpr uchar JPEGStartOfScan = 0xda;

uint16_t jpegWord(QByteArrayView data, qsizetype at)
{
    return uint16_t(uchar(data[at]) << 8 | uchar(data[at + 1]));
}

// Markers without a segment: restarts, the temporary marker, a stray start.
bool jpegMarkerStandsAlone(uchar marker)
{
    return (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01 || marker == JPEGStartOfImage || marker == 0x00;
}

// Frame headers: 0xc0 to 0xcf but the Huffman and arithmetic tables and the
// reserved 0xc8.
bool jpegMarkerStartsFrame(uchar marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool jpegFrameIsProgressive(uchar marker)
{
    return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
}

} // namespace

bool VLJPEGPictureCheck::hasSignature(QByteArrayView data)
{
    return data.size() >= 3 && uchar(data[0]) == JPEGMarkerStart && uchar(data[1]) == JPEGStartOfImage &&
           uchar(data[2]) == JPEGMarkerStart;
}

VLJPEGPictureCheck::VLJPEGPictureCheck(QByteArrayView data, Reading reading)
    : m_data(data)
{
    const bool packet = reading == Reading::DecoderPacket;
    if (!packet && !hasSignature(data)) {
        m_problem = QStringLiteral("it is no JPEG picture");
        return;
    }
    qsizetype at = packet ? 0 : 2;
    while (at < data.size()) {
        // Bytes between segments are skipped up to the next marker, as
        // decoders do; fill bytes before a marker too.
        const void *found = std::memchr(data.data() + at, JPEGMarkerStart, size_t(data.size() - at));
        if (!found)
            break;
        at = static_cast<const char *>(found) - data.data();
        while (at < data.size() && uchar(data[at]) == JPEGMarkerStart)
            ++at;
        if (at >= data.size())
            break;
        const uchar marker = uchar(data[at++]);
        if (packet) {
            if (!countPacketMarker(marker, at))
                return;
            continue;
        }
        if (marker == JPEGEndOfImage)
            break;
        if (jpegMarkerStandsAlone(marker))
            continue;
        if (data.size() - at < 2) {
            m_problem = QStringLiteral("it ends inside a segment's header");
            return;
        }
        const qsizetype length = jpegWord(data, at);
        if (length < 2 || length > data.size() - at) {
            m_problem = QStringLiteral("a segment at byte %1 declares %2 bytes, more than the data holds").arg(at - 2).arg(length);
            return;
        }
        if (jpegMarkerStartsFrame(marker) && m_size.isEmpty()) {
            if (!readFrameHeader(at, length)) {
                m_problem = QStringLiteral("its frame header is damaged");
                return;
            }
            m_progressive = jpegFrameIsProgressive(marker);
        } else if (marker == JPEGStartOfScan) {
            if (m_size.isEmpty()) {
                m_problem = QStringLiteral("a scan comes before its frame header");
                return;
            }
            if (++m_scans > MaximumScans) {
                m_problem = QStringLiteral("it has more than %1 scans").arg(MaximumScans);
                m_exceedsScanBound = true;
                return;
            }
            m_scanBlocks += scanBlocks(at, length);
            at = skipScanData(at + length);
            continue;
        }
        at += length;
    }
    finish();
}

void VLJPEGPictureCheck::finish()
{
    if (m_size.isEmpty()) {
        m_problem = QStringLiteral("it has no frame header");
        return;
    }
    if (m_scans == 0) {
        m_problem = QStringLiteral("it holds no image data");
        return;
    }
    int64_t frameBlocks = 0;
    for (int i = 0; i < m_components; ++i)
        frameBlocks += componentBlocks(m_frameComponents[i]);
    m_exceedsScanBound = m_scanBlocks > frameBlocks * MaximumPasses;
    if (m_exceedsScanBound)
        m_problem = QStringLiteral("its %1 scans go over the picture %2 times, more than %3")
                        .arg(m_scans)
                        .arg(double(m_scanBlocks) / double(frameBlocks), 0, 'f', 1)
                        .arg(MaximumPasses);
}

// A marker of a decoder's packet, `at` just past it: the first frame header
// whole in the data gives the frame, each scan is counted with the blocks
// its header names. False once the scans exceed their bound.
bool VLJPEGPictureCheck::countPacketMarker(uchar marker, qsizetype at)
{
    if (jpegMarkerStandsAlone(marker) || marker == JPEGEndOfImage || m_data.size() - at < 2)
        return true;
    const qsizetype length = std::min<qsizetype>(jpegWord(m_data, at), m_data.size() - at);
    if (jpegMarkerStartsFrame(marker) && m_size.isEmpty() && length == jpegWord(m_data, at)) {
        if (readFrameHeader(at, length))
            m_progressive = jpegFrameIsProgressive(marker);
    } else if (marker == JPEGStartOfScan) {
        if (++m_scans > MaximumScans) {
            m_problem = QStringLiteral("it has more than %1 scans").arg(MaximumScans);
            m_exceedsScanBound = true;
            return false;
        }
        if (!m_size.isEmpty())
            m_scanBlocks += scanBlocks(at, length);
    }
    return true;
}

// Frame header: precision, height, width, component count, then per
// component its id, sampling factors (4 bits each) and table.
bool VLJPEGPictureCheck::readFrameHeader(qsizetype at, qsizetype length)
{
    if (length < 8)
        return false;
    const int height = jpegWord(m_data, at + 3);
    const int width = jpegWord(m_data, at + 5);
    m_components = uchar(m_data[at + 7]);
    if (width == 0 || height == 0 || m_components == 0 || m_components > 4 || length < 8 + 3 * m_components)
        return false;
    for (int i = 0; i < m_components; ++i) {
        const uchar sampling = uchar(m_data[at + 9 + 3 * i]);
        Component &component = m_frameComponents[i];
        component.id = uchar(m_data[at + 8 + 3 * i]);
        component.horizontal = sampling >> 4;
        component.vertical = sampling & 0xF;
        // Decoders refuse other factors.
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4)
            return false;
    }
    m_size = QSize(width, height);
    return true;
}

// Scan header: component count, then per component its id and tables.
int64_t VLJPEGPictureCheck::scanBlocks(qsizetype at, qsizetype length) const
{
    const int count = length >= 3 ? uchar(m_data[at + 2]) : 0;
    int64_t blocks = 0;
    for (int i = 0; i < count && 3 + 2 * (i + 1) <= length; ++i) {
        const int id = uchar(m_data[at + 3 + 2 * i]);
        for (int c = 0; c < m_components; ++c) {
            if (m_frameComponents[c].id == id) {
                blocks += componentBlocks(m_frameComponents[c]);
                break;
            }
        }
    }
    return blocks;
}

// The 8 x 8 blocks of a component, over the frame padded to whole units
// of the largest sampling factors.
int64_t VLJPEGPictureCheck::componentBlocks(const Component &component) const
{
    int horizontal = 1;
    int vertical = 1;
    for (int i = 0; i < m_components; ++i) {
        horizontal = std::max(horizontal, m_frameComponents[i].horizontal);
        vertical = std::max(vertical, m_frameComponents[i].vertical);
    }
    const int64_t columns = (int64_t(m_size.width()) + 8 * horizontal - 1) / (8 * horizontal);
    const int64_t rows = (int64_t(m_size.height()) + 8 * vertical - 1) / (8 * vertical);
    return columns * component.horizontal * rows * component.vertical;
}

qsizetype VLJPEGPictureCheck::skipScanData(qsizetype at) const
{
    // The entropy-coded data ends at the first marker that is neither a
    // stuffed zero nor a restart.
    while (at < m_data.size()) {
        const void *found = std::memchr(m_data.data() + at, JPEGMarkerStart, size_t(m_data.size() - at));
        if (!found)
            return m_data.size();
        at = static_cast<const char *>(found) - m_data.data();
        if (at + 1 >= m_data.size())
            return m_data.size();
        const uchar next = uchar(m_data[at + 1]);
        if (next != 0x00 && !(next >= 0xd0 && next <= 0xd7))
            return at;
        at += 2;
    }
    return m_data.size();
}

int64_t VLJPEGPictureCheck::decodedBytes() const
{
    const int64_t pixels = int64_t(m_size.width()) * m_size.height();
    int64_t bytes = pixels * 4;
    if (m_progressive || m_scans > 1) {
        // Two bytes per coefficient, one coefficient per pixel of each
        // component, over the frame padded to whole blocks.
        const int64_t paddedPixels = int64_t((m_size.width() + 15) / 16 * 16) * ((m_size.height() + 15) / 16 * 16);
        bytes += paddedPixels * m_components * 2;
    }
    return bytes;
}
