/*
 * Walks a PNG's chunks twice over one borrowed view. The constructor makes the first walk, which
 * checks the bounds and records the header's fields or the reason for refusing the picture. The
 * second walk, on demand, copies the chunks that drawing needs and inflates the image data into a
 * scratch buffer just to count its bytes against what the header's dimensions allow. It has no
 * bounds checks of its own and relies on the first having found no problem, so the bytes behind
 * the view must stay alive and unchanged for as long as the object is used.
 */
#include "VLPNGPictureCheck.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr char PNGSignature[] = "\x89PNG\r\n\x1a\n";
// Stated apart because the array also holds the literal's terminating zero, a ninth byte that is
// not part of the signature.
constexpr qsizetype PNGSignatureSize = 8;
// Length, type and checksum around a chunk's payload.
constexpr qsizetype PNGChunkFrame = 12;

// Packs the name big-endian, as pngWord reads it from the data, so types compare as plain
// integers: "IHDR" is 0x49484452.
constexpr uint32_t pngChunkType(const char (&name)[5])
{
    return uint32_t(uchar(name[0])) << 24 | uint32_t(uchar(name[1])) << 16 | uint32_t(uchar(name[2])) << 8 |
           uint32_t(uchar(name[3]));
}

// Does no bounds check: the caller makes sure that four bytes follow `at`. The casts to uchar keep
// bytes from 0x80 up from being sign-extended into the higher bits.
uint32_t pngWord(QByteArrayView data, qsizetype at)
{
    return uint32_t(uchar(data[at])) << 24 | uint32_t(uchar(data[at + 1])) << 16 | uint32_t(uchar(data[at + 2])) << 8 |
           uint32_t(uchar(data[at + 3]));
}

QString pngTypeName(uint32_t type)
{
    QString name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(type >> shift);
        name.append(c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QChar(u'?'));
    }
    return name;
}

bool pngTypeIsLetters(uint32_t type)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(type >> shift);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// The chunks a picture is drawn from; text, time stamps, suggested palettes,
// Exif and unknown chunks are left out.
bool pngChunkIsDrawn(uint32_t type)
{
    // A list of what to keep, so a chunk type not named here is dropped from the copy.
    static constexpr std::array<uint32_t, 11> drawn = {
        pngChunkType("IHDR"), pngChunkType("PLTE"), pngChunkType("IDAT"), pngChunkType("IEND"),
        pngChunkType("tRNS"), pngChunkType("gAMA"), pngChunkType("cHRM"), pngChunkType("sRGB"),
        pngChunkType("iCCP"), pngChunkType("sBIT"), pngChunkType("pHYs")};
    return std::find(drawn.begin(), drawn.end(), type) != drawn.end();
}

int pngChannels(int colourType)
{
    switch (colourType) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette index
    case 4: return 2; // grey and alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

bool pngBitDepthFits(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace

bool VLPNGPictureCheck::hasSignature(QByteArrayView data)
{
    return data.size() >= PNGSignatureSize && data.first(PNGSignatureSize) == QByteArrayView(PNGSignature, PNGSignatureSize);
}

VLPNGPictureCheck::VLPNGPictureCheck(QByteArrayView data)
    : m_data(data)
{
    if (!hasSignature(data)) {
        m_problem = QStringLiteral("it is no PNG picture");
        return;
    }
    bool sawImageData = false;
    bool first = true;
    qsizetype at = PNGSignatureSize;
    for (;;) {
        // Guarantees that the length and type can be read below, and keeps the subtraction in the
        // length check from going negative. An empty chunk, such as the usual end chunk, needs
        // exactly these 12 bytes.
        if (data.size() - at < PNGChunkFrame) {
            m_problem = QStringLiteral("it ends before its end chunk");
            return;
        }
        const uint32_t length = pngWord(data, at);
        const uint32_t type = pngWord(data, at + 4);
        if (!pngTypeIsLetters(type)) {
            m_problem = QStringLiteral("a chunk at byte %1 has no valid type").arg(at);
            return;
        }
        // The length is compared with what is left rather than added to `at`, so a huge value
        // cannot overflow. In 100 bytes, a chunk at 33 (just after the header chunk) may hold at
        // most 100 - 33 - 12 = 55 bytes.
        if (length > uint32_t(std::numeric_limits<int32_t>::max()) || qint64(length) > data.size() - at - PNGChunkFrame) {
            m_problem = QStringLiteral("its %1 chunk declares %2 bytes, more than the data holds")
                            .arg(pngTypeName(type))
                            .arg(length);
            return;
        }
        if (first) {
            // The exact length also makes the fixed offsets up to at + 20 valid, as the payload
            // starts at at + 8.
            if (type != pngChunkType("IHDR") || length != 13) {
                m_problem = QStringLiteral("it does not begin with its header");
                return;
            }
            const uint32_t width = pngWord(data, at + 8);
            const uint32_t height = pngWord(data, at + 12);
            m_bitDepth = uchar(data[at + 16]);
            m_colourType = uchar(data[at + 17]);
            const int compression = uchar(data[at + 18]);
            const int filter = uchar(data[at + 19]);
            const int interlace = uchar(data[at + 20]);
            // Bounding both sides to 31 bits keeps the casts to int for QSize lossless.
            if (width == 0 || height == 0 || width > uint32_t(std::numeric_limits<int32_t>::max()) ||
                height > uint32_t(std::numeric_limits<int32_t>::max()) || !pngBitDepthFits(m_colourType, m_bitDepth) ||
                compression != 0 || filter != 0 || interlace > 1) {
                m_problem = QStringLiteral("its header is damaged");
                return;
            }
            m_size = QSize(int(width), int(height));
            m_interlaced = interlace == 1;
            first = false;
        }
        if (type == pngChunkType("IDAT"))
            sawImageData = true;
        at += PNGChunkFrame + qsizetype(length);
        if (type == pngChunkType("IEND"))
            break;
    }
    if (!sawImageData)
        m_problem = QStringLiteral("it holds no image data");
}

// Counts 4 bytes per pixel, or 8 at 16 bits per channel, whatever the channels. Two sides near
// 2^31 give about 2^62 pixels, which still fits, but the multiplication would not, so the result
// saturates and stays above a caller's limit.
int64_t VLPNGPictureCheck::decodedBytes() const
{
    const int64_t pixels = int64_t(m_size.width()) * m_size.height();
    const int bytesPerPixel = m_bitDepth == 16 ? 8 : 4;
    return pixels > std::numeric_limits<int64_t>::max() / bytesPerPixel ? std::numeric_limits<int64_t>::max()
                                                                         : pixels * bytesPerPixel;
}

int64_t VLPNGPictureCheck::rawImageBytes() const
{
    const int bitsPerPixel = pngChannels(m_colourType) * m_bitDepth;
    // Each row is a filter byte and the row's pixels, whole bytes.
    const auto bytes = [bitsPerPixel](int64_t columns, int64_t rows) {
        // An empty pass has no rows and so no filter bytes either. Ten columns at 1 bit take 1 +
        // (10 + 7) / 8 = 3 bytes per row.
        return columns == 0 || rows == 0 ? 0 : rows * (1 + (columns * bitsPerPixel + 7) / 8);
    };
    const int64_t width = m_size.width();
    const int64_t height = m_size.height();
    if (!m_interlaced)
        return bytes(width, height);
    // The seven passes of Adam7: first column and row, and their steps.
    static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    int64_t total = 0;
    for (const auto &pass : passes) {
        // Rounds up the columns from the pass's first one on. For the second pass (first column 4,
        // step 8), a width of 3 gives 6 / 8 = 0 and a width of 5 gives 8 / 8 = 1.
        const int64_t columns = (width - pass[0] + pass[2] - 1) / pass[2];
        const int64_t rows = (height - pass[1] + pass[3] - 1) / pass[3];
        total += bytes(std::max<int64_t>(columns, 0), std::max<int64_t>(rows, 0));
    }
    return total;
}

QByteArray VLPNGPictureCheck::drawableCopy(QString *problem) const
{
    // Accepts a null `problem`; on success the caller's text is left untouched.
    const auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return QByteArray();
    };
    if (!m_problem.isEmpty())
        return refuse(m_problem);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return refuse(QStringLiteral("no memory to check its image data"));
    // Set up only after inflateInit succeeded, so each return from here on releases zlib's state.
    struct StreamEnd {
        z_stream *stream;
        ~StreamEnd() { inflateEnd(stream); }
    } streamEnd{&stream};
    const int64_t rawBytes = rawImageBytes();
    int64_t inflated = 0;
    bool streamEnded = false;
    // Overwritten by each inflate call, so memory use stays the same however much the data
    // expands.
    std::array<unsigned char, 16384> sink;

    QByteArray copy;
    copy.reserve(m_data.size());
    copy.append(PNGSignature, PNGSignatureSize);
    qsizetype at = PNGSignatureSize;
    for (;;) {
        const uint32_t length = pngWord(m_data, at);
        const uint32_t type = pngWord(m_data, at + 4);
        const qsizetype chunkSize = PNGChunkFrame + qsizetype(length);
        // Copied whole with length and checksum, so nothing has to be recomputed.
        if (pngChunkIsDrawn(type))
            copy.append(m_data.sliced(at, chunkSize));
        // The image data chunks together form one zlib stream, so its state carries over from
        // chunk to chunk. Once the stream has ended, later ones are still copied but no longer
        // inflated.
        if (type == pngChunkType("IDAT") && !streamEnded) {
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_data.data() + at + 8));
            stream.avail_in = length;
            while (stream.avail_in > 0) {
                stream.next_out = sink.data();
                stream.avail_out = uInt(sink.size());
                const int status = inflate(&stream, Z_NO_FLUSH);
                inflated += int64_t(sink.size() - stream.avail_out);
                // Tested after every call, so inflating stops at most one sink's worth past the
                // bound.
                if (inflated > rawBytes)
                    return refuse(QStringLiteral("its image data inflates to more than its %1 x %2 pixels")
                                      .arg(m_size.width())
                                      .arg(m_size.height()));
                if (status == Z_STREAM_END) {
                    streamEnded = true;
                    break;
                }
                if (status != Z_OK)
                    return refuse(QStringLiteral("its image data is damaged"));
            }
        }
        at += chunkSize;
        if (type == pngChunkType("IEND"))
            break;
    }
    return copy;
}
