#pragma once

// Pictures made by the tests, sound and hostile: PNG files chunk by chunk, and
// JPEG files from Qt's writer, changed where a test needs it.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QList>

#include <algorithm>
#include <cstdint>

namespace vltest {

inline QByteArray bigEndian32(uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

inline uint32_t pngCrc(const QByteArray &bytes)
{
    uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One chunk with its checksum; `declaredLength` replaces the true length.
inline QByteArray pngChunk(const QByteArray &type, const QByteArray &payload, int64_t declaredLength = -1)
{
    return bigEndian32(declaredLength >= 0 ? uint32_t(declaredLength) : uint32_t(payload.size())) + type + payload +
           bigEndian32(pngCrc(type + payload));
}

inline QByteArray pngHeader(uint32_t width, uint32_t height, int bitDepth = 8, int colourType = 2, int interlace = 0)
{
    const char fields[5] = {char(bitDepth), char(colourType), 0, 0, char(interlace)};
    return pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + QByteArray(fields, 5));
}

// The zlib stream of `raw`.
inline QByteArray zlibStream(const QByteArray &raw)
{
    return qCompress(raw).mid(4);
}

inline QByteArray pngFile(const QList<QByteArray> &chunks)
{
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    for (const QByteArray &chunk : chunks)
        file += chunk;
    return file;
}

// A sound RGB picture of one colour, with `extra` chunks between its header
// and its image data.
inline QByteArray pngPicture(int width, int height, QColor colour, const QList<QByteArray> &extra = {})
{
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw += char(0);
        const char pixel[3] = {char(colour.red()), char(colour.green()), char(colour.blue())};
        for (int x = 0; x < width; ++x)
            raw += QByteArray(pixel, 3);
    }
    return pngFile(QList<QByteArray>{pngHeader(uint32_t(width), uint32_t(height))} + extra +
                   QList<QByteArray>{pngChunk("IDAT", zlibStream(raw)), pngChunk("IEND", {})});
}

// About 100 bytes: a 1 x 1 picture whose text chunk declares about a gigabyte.
inline QByteArray pngWithGigabyteText()
{
    return pngPicture(1, 1, Qt::red, {pngChunk("tEXt", QByteArray("Comment\0hello", 13), 0x3fffffff)});
}

// A 1 x 1 red picture whose image data inflates to `extra` bytes more than
// its row: Qt's reader decodes it, after inflating all of them.
inline QByteArray pngWithImageDataPastItsRows(int extra)
{
    return pngFile({pngHeader(1, 1), pngChunk("IDAT", zlibStream(QByteArray("\0\xff\0\0", 4) + QByteArray(extra, '\0'))),
                    pngChunk("IEND", {})});
}

inline QByteArray jpegPicture(int width, int height, bool progressive = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A progressive JPEG whose last scan is repeated until it has `scans` scans:
// a few kilobytes that a decoder works through once per scan.
inline QByteArray jpegWithScans(int scans)
{
    const QByteArray sound = jpegPicture(64, 64, true);
    const qsizetype lastScan = sound.lastIndexOf(QByteArray("\xff\xda", 2));
    const qsizetype end = sound.lastIndexOf(QByteArray("\xff\xd9", 2));
    const QByteArray scan = sound.mid(lastScan, end - lastScan);
    const int present = int(sound.count(QByteArray("\xff\xda", 2)));
    return sound.left(end) + scan.repeated(std::max(scans - present, 0)) + sound.mid(end);
}

} // namespace vltest
