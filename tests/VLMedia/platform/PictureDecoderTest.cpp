// Pictures from outside decoded within bounds: sound ones as Qt reads them,
// hostile ones refused before a decoder spends time or memory on them.
#include "PictureFixtures.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The buffer writes into bytes through a pointer, so bytes is declared first and outlives both the
// buffer and the writer.
QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// The JPEG with its frame header's height and width replaced.
QByteArray jpegClaiming(int width, int height)
{
    // The small picture is valid apart from its claimed size, so a refusal comes from reading the
    // header and costs no large allocation here.
    QByteArray bytes = vltest::jpegPicture(16, 16);
    // FF C0 marks a baseline frame header. Two marker bytes, two length bytes and one precision
    // byte precede the height, hence offset 5, with the width at 7. Both are big-endian: 65000 is
    // 0xFDE8 and is stored as FD, then E8.
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width);
    return bytes;
}

// A GIF of one 8 x 6 frame, `top` rows down, on a logical screen of
// `width` x `height`.
QByteArray gifOnScreen(int width, int height, int top = 0)
{
    // GIF stores numbers with the low byte first: a height of 52998, 0xCF06, becomes 06, then CF.
    // Sizes must fit in 16 bits, since higher bits are dropped.
    const char header[] = {'G', 'I', 'F', '8', '9', 'a', char(width), char(width >> 8), char(height), char(height >> 8),
                           '\x80', 0, 0, 0, 0, 0, '\xff', '\xff', '\xff'};
    const char frame[] = {',', 0, 0, char(top), char(top >> 8), 8, 0, 6, 0, 0, 2, 2, 0x44, 1, 0, ';'};
    // Both arrays contain zero bytes, so their lengths are passed explicitly; without them the
    // data would be cut at the first zero.
    return QByteArray(header, sizeof header) + QByteArray(frame, sizeof frame);
}

TEST(PictureDecoder, SoundPicturesDecodeToTheirHeadersSize)
{
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    // A screen side of 0 is replaced by how far the frame reaches: the last GIF is 4 + 6 = 10
    // high, and the one before it is 0 + 8 = 8 wide but keeps its stated height of 16390. The
    // 16-bit PNG row holds one filter byte plus 2 pixels of 3 samples at 2 bytes, 12 bytes.
    const struct {
        const char *what;
        QByteArray bytes;
        QByteArray format;
        QSize size;
    } cases[] = {
        {"a PNG cover of 3000 x 3000", vltest::pngPicture(3000, 3000, Qt::red), "png", {3000, 3000}},
        {"a JPEG cover of 3000 x 3000", vltest::jpegPicture(3000, 3000), "jpeg", {3000, 3000}},
        {"a progressive JPEG of 3000 x 3000", vltest::jpegPicture(3000, 3000, true), "jpeg", {3000, 3000}},
        {"a progressive grey JPEG", encoded(small.convertToFormat(QImage::Format_Grayscale8), "jpeg", true), "jpeg", {40, 30}},
        // Its last scan ten times more: still within the passes allowed.
        {"a progressive JPEG of 20 scans", vltest::jpegWithScans(20), "jpeg", {64, 64}},
        {"a 16-bit PNG", vltest::pngFile({vltest::pngHeader(2, 1, 16, 2), vltest::pngChunk("IDAT", vltest::zlibStream(QByteArray(1, '\0') + QByteArray(12, '\x7f'))), vltest::pngChunk("IEND", {})}), "png", {2, 1}},
        {"a BMP", encoded(small, "bmp"), "bmp", {40, 30}},
        {"a GIF", gifOnScreen(8, 6), "gif", {8, 6}},
        {"a GIF whose screen is far taller than its frame", gifOnScreen(8, 52998), "gif", {8, 52998}},
        {"a GIF of a screen 0 wide and a frame far down", gifOnScreen(0, 16390, 26874), "gif", {8, 16390}},
        {"a GIF of a screen 0 high", gifOnScreen(20, 0, 4), "gif", {20, 10}},
    };
    // Both entry points must agree: the size that inspect reads from the header is the size of the
    // image that decode returns.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString problem;
        const auto header = VLPictureDecoder::inspect(c.bytes, &problem);
        // This has to be an ASSERT, because header is dereferenced right after it.
        ASSERT_TRUE(header) << problem.toStdString();
        EXPECT_EQ(header->format, c.format);
        EXPECT_EQ(header->size, c.size);
        const QImage image = VLPictureDecoder::decode(c.bytes, &problem);
        EXPECT_EQ(image.size(), c.size) << problem.toStdString();
    }
}

TEST(PictureDecoder, HostilePicturesAreRefusedWithTheReason)
{
    // 1 x 1 RGB: one filter byte and three bytes of pixels.
    const QByteArray exact = vltest::pngFile({vltest::pngHeader(1, 1), vltest::pngChunk("IDAT", vltest::zlibStream(QByteArray(4, '\0'))), vltest::pngChunk("IEND", {})});
    const QByteArray png = vltest::pngPicture(2, 2, Qt::blue);
    const QByteArray jpeg = vltest::jpegPicture(16, 16);
    // One byte over the limit, with a valid PNG at the start. The replacement has the same length
    // as what it covers, so the total stays the same and size is the only ground for refusal.
    QByteArray huge(int(VLPictureDecoder::MaximumDataSize) + 1, '\0');
    huge.replace(0, png.size(), png);
    // Limits are met from different sides. 150 scans break the scan count, while 100 scans are
    // within it and fail on how often they go over the picture. Cutting 12 bytes removes exactly
    // the empty end chunk: length, type and checksum at 4 bytes each. Only the image data that
    // inflates too far gets past inspect, since finding that out means inflating it.
    const struct {
        const char *what;
        QByteArray bytes;
        const char *reason;
        bool refusedUndecoded; // by the checks that read no pixels
    } cases[] = {
        {"a text chunk declaring a gigabyte", vltest::pngWithGigabyteText(), "tEXt chunk declares 1073741823 bytes", true},
        {"image data inflating past the picture's rows", vltest::pngWithImageDataPastItsRows(1000), "inflates to more than its 1 x 1 pixels", false},
        {"a PNG of 30000 x 30000", vltest::pngFile({vltest::pngHeader(30000, 30000), vltest::pngChunk("IDAT", vltest::zlibStream("x")), vltest::pngChunk("IEND", {})}), "would take more than 320 MiB", true},
        {"a PNG cut before its end chunk", png.left(png.size() - 12), "ends before its end chunk", true},
        {"a PNG whose header is not first", vltest::pngFile({vltest::pngChunk("gAMA", QByteArray(4, '\1')), vltest::pngHeader(1, 1)}), "does not begin with its header", true},
        {"a PNG without image data", vltest::pngFile({vltest::pngHeader(1, 1), vltest::pngChunk("IEND", {})}), "holds no image data", true},
        {"a JPEG of 65000 x 65000", jpegClaiming(65000, 65000), "would take more than", true},
        {"a JPEG of 150 scans", vltest::jpegWithScans(150), "more than 100 scans", true},
        {"a JPEG of 100 scans", vltest::jpegWithScans(100), "its 100 scans go over the picture 65.3 times, more than 16", true},
        {"a JPEG segment past the end", jpeg.left(jpeg.indexOf(QByteArray("\xff\xda", 2)) + 4), "more than the data holds", true},
        {"a JPEG without a frame", QByteArray("\xff\xd8\xff\xd9", 4), "no frame header", true},
        {"no picture", QByteArray("plain text, no picture"), "no picture in a known format", true},
        {"more than 64 MiB", huge, "larger than 64 MiB", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString problem;
        // For the case marked false, inspect must accept the data, so the equality checks both
        // directions.
        EXPECT_EQ(!VLPictureDecoder::inspect(c.bytes, &problem), c.refusedUndecoded) << problem.toStdString();
        // Cleared so that the reason tested below can only come from decode, not be left over from
        // inspect.
        problem.clear();
        EXPECT_TRUE(VLPictureDecoder::decode(c.bytes, &problem).isNull());
        EXPECT_TRUE(problem.contains(QLatin1String(c.reason))) << problem.toStdString();
    }
    // Image data of exactly the picture's rows is what it should be.
    EXPECT_EQ(VLPictureDecoder::decode(exact).size(), QSize(1, 1));
}

TEST(PictureDecoder, TextChunksNeverReachTheDecoder)
{
    // Qt reads PNG text into the image; none reaches it from the bounded decoder.
    const QByteArray bytes = vltest::pngPicture(2, 2, Qt::green, {vltest::pngChunk("tEXt", QByteArray("Title\0Hello", 11)),
                                                                   vltest::pngChunk("zTXt", QByteArray("Big\0\0", 5) + vltest::zlibStream(QByteArray(1 << 20, 'a')))});
    // Confirms first that plain Qt does pick up the text; otherwise the empty key list below would
    // prove nothing. The explicit length of 11 keeps the zero byte between keyword and text.
    ASSERT_EQ(QImage::fromData(bytes).text(QStringLiteral("Title")), QStringLiteral("Hello"));
    const QImage image = VLPictureDecoder::decode(bytes);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_TRUE(image.textKeys().isEmpty());
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::green));
}

TEST(PictureDecoder, InterlacedPicturesDecodePixelForPixel)
{
    // Adam7 passes made by walking the pixels, at sizes whose last passes are
    // short or empty.
    const int starts[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // Each row of starts gives first x, first y, x step and y step. At 5 x 3 the third pass begins
    // at y = 4 and so is empty, while the seven rows of the other passes hold 15 pixels, making 22
    // bytes with their filter bytes.
    for (const QSize size : {QSize(5, 3), QSize(1, 1), QSize(9, 17)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        // The value depends on both coordinates, so a misplaced pixel shows up. It is masked to
        // one byte: (8, 16) gives 472, stored as 216.
        const auto grey = [](int x, int y) { return char((x * 37 + y * 11) & 0xff); };
        QByteArray raw;
        for (const auto &pass : starts) {
            for (int y = pass[1]; y < size.height(); y += pass[3]) {
                QByteArray row;
                for (int x = pass[0]; x < size.width(); x += pass[2])
                    row += grey(x, y);
                // A pass without columns contributes no rows at all, not even filter bytes. At 1 x
                // 1 the second pass starts at x = 4 and must add nothing, leaving raw at 2 bytes.
                if (!row.isEmpty())
                    raw += char(0) + row;
            }
        }
        // The last three arguments ask for 8 bits, greyscale and Adam7 interlacing, matching the
        // layout of raw.
        const QByteArray bytes = vltest::pngFile({vltest::pngHeader(uint32_t(size.width()), uint32_t(size.height()), 8, 0, 1),
                                                  vltest::pngChunk("IDAT", vltest::zlibStream(raw)), vltest::pngChunk("IEND", {})});
        QString problem;
        const QImage image = VLPictureDecoder::decode(bytes, &problem);
        ASSERT_EQ(image.size(), size) << problem.toStdString();
        // Both sides are compared as unsigned values, because char may be signed and would turn
        // greys above 127 negative.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(qGray(image.pixel(x, y)), uchar(grey(x, y))) << x << "," << y;
        // One byte more than the passes hold is refused.
        const QByteArray longer = vltest::pngFile({vltest::pngHeader(uint32_t(size.width()), uint32_t(size.height()), 8, 0, 1),
                                                   vltest::pngChunk("IDAT", vltest::zlibStream(raw + '\0')), vltest::pngChunk("IEND", {})});
        // The limit counts the bytes of the actual passes; a bound taken from uninterlaced rows
        // would differ, as 5 x 3 would then hold 18 bytes instead of 22.
        EXPECT_TRUE(VLPictureDecoder::decode(longer).isNull());
    }
}

// The kind of file has to be settled before any blocking open or read, or this test would hang on
// the pipe.
TEST(PictureDecoder, OnlyRegularFilesAreRead)
{
    const vltest::TempDir dir;
    const QString picture = dir.path(QStringLiteral("cover.png"));
    const QString pipe = dir.path(QStringLiteral("cover-pipe.png"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(vltest::pngPicture(3, 2, Qt::red));
    // Closing flushes the picture to disk before decodeFile opens it by path.
    file.close();
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // The regular file comes first, to show that the refusals below are due to the file type and
    // not to the folder.
    EXPECT_EQ(VLPictureDecoder::decodeFile(picture).size(), QSize(3, 2));
    // A named pipe would block the reader until someone writes to it.
    for (const QString &path : {pipe, dir.root()}) {
        QString problem;
        EXPECT_TRUE(VLPictureDecoder::decodeFile(path, &problem).isNull());
        EXPECT_EQ(problem, QStringLiteral("it is not a regular file"));
    }
    QString problem;
    // A missing path gets the system's reason, kept apart from the refusal of an existing path of
    // the wrong type.
    EXPECT_TRUE(VLPictureDecoder::decodeFile(dir.path(QStringLiteral("missing.png")), &problem).isNull());
    EXPECT_EQ(problem, QStringLiteral("it cannot be read (No such file or directory)"));
}

} // namespace
