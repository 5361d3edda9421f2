/*
 * Keeps a track's picture size and its placement matrix in step between FFmpeg, the properties and
 * the MP4 track header. The matrix lives as raw fixed-point words; the double-based transform is
 * only a view that is computed on reading and merged back on writing. Changes go through the
 * setters, which emit a signal only when the value really differs.
 */
#include "VLVisualTrack.h"

#include "VLMedia.h"
#include "mp4/File.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>

namespace {

// Words 0, 1, 3, 4, 6 and 7 hold a, b, c, d, tx and ty.
constexpr int kTransformWords[6] = {0, 1, 3, 4, 6, 7};

// The unsigned cast makes the shift fill with zeros and drops the fraction: 0x00018000 (1.5) gives
// 1, and 0xFFFF0000 (-1.0) gives 65535.
double wholePart(int32_t word)
{
    return double(uint32_t(word) >> 16);
}

// Going through a 64-bit integer lets negative values wrap instead of being out of range for the
// unsigned type, so -1 and 65535 both become 0xFFFF0000.
int32_t fixed16(double value)
{
    return int32_t(uint32_t(int64_t(std::trunc(value))) << 16);
}

} // namespace

VLVisualTrack::VLVisualTrack() = default;

VLVisualTrack::MatrixWords VLVisualTrack::identityMatrixWords()
{
    // 0x10000 is 1.0 in 16.16, while the last word is 1.0 in 2.30.
    return {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
}

std::shared_ptr<VLTrack> VLVisualTrack::createEmpty() const
{
    return std::make_shared<VLVisualTrack>();
}

void VLVisualTrack::initWithTrack(const VLTrack &track)
{
    VLTrack::initWithTrack(track);
    // The cast gives null for a source without a picture, such as an audio track; size and matrix
    // then stay as they are.
    if (const auto *visual = qobject_cast<const VLVisualTrack *>(&track)) {
        setWidth(visual->m_width);
        setHeight(visual->m_height);
        setMatrixWords(visual->m_matrix);
    }
}

bool VLVisualTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!VLTrack::initWithFormatContext(context, streamIndex, error))
        return false;
    const AVStream *stream = context->streams[streamIndex];
    // A negative size is raised to 0 first, since the unsigned cast would turn -1 into a huge
    // width.
    setWidth(uint64_t(std::max(0, stream->codecpar->width)));
    setHeight(uint64_t(std::max(0, stream->codecpar->height)));

    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data)
        return true;
    // The copy below takes exactly nine 4-byte words. Another size is logged and ignored, and the
    // track still counts as initialised.
    if (size != 36) {
        VLMEDIA_LOG_WARN("Invalid display matrix size: %d", int(size));
        return true;
    }
    // FFmpeg hands the track-header matrix over as nine native-endian words in
    // file order, each still in its 16.16 or 2.30 form.
    MatrixWords words;
    std::memcpy(words.data(), data, sizeof words);
    setMatrixWords(words);
    return true;
}

bool VLVisualTrack::writeToFile(vl::mp4::File *file, VLError *error)
{
    if (!VLTrack::writeToFile(file, error))
        return false;
    const auto id = vl::mp4::TrackId(trackID());
    QByteArray matrix;
    // A track header without a 36-byte matrix is no error; the write then ends successfully
    // without touching it.
    if (!file->getTrackBytesProperty(id, QStringLiteral("tkhd.matrix"), &matrix) || matrix.size() != 36)
        return true;
    // MP4 stores words big-endian, so the top byte goes first: 0x00010000 is written as 00 01 00
    // 00, and word 3 starts at byte 12.
    for (int index : kTransformWords) {
        const auto word = uint32_t(m_matrix[size_t(index)]);
        for (int k = 0; k < 4; ++k)
            matrix[4 * index + k] = char(word >> (24 - 8 * k));
    }
    file->setTrackBytesProperty(id, QStringLiteral("tkhd.matrix"), matrix);
    return true;
}

void VLVisualTrack::setWidth(uint64_t width)
{
    if (m_width == width)
        return;
    m_width = width;
    emit widthChanged();
}

void VLVisualTrack::setHeight(uint64_t height)
{
    if (m_height == height)
        return;
    m_height = height;
    emit heightChanged();
}

VLAffineTransform VLVisualTrack::transform() const
{
    return {wholePart(m_matrix[0]), wholePart(m_matrix[1]), wholePart(m_matrix[3]),
            wholePart(m_matrix[4]), wholePart(m_matrix[6]), wholePart(m_matrix[7])};
}

void VLVisualTrack::setTransform(const VLAffineTransform &transform)
{
    const double values[6] = {transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty};
    MatrixWords words = m_matrix;
    // An entry whose whole part is unchanged keeps its fraction.
    for (int i = 0; i < 6; ++i) {
        const int index = kTransformWords[i];
        // The stored side is unsigned, so a negative entry never compares equal and is always
        // rewritten without its fraction.
        if (wholePart(words[index]) != std::trunc(values[i]))
            words[index] = fixed16(values[i]);
    }
    // One call for all six entries means at most one transformChanged.
    setMatrixWords(words);
}

void VLVisualTrack::setMatrixWords(const MatrixWords &words)
{
    if (m_matrix == words)
        return;
    m_matrix = words;
    emit transformChanged();
}
