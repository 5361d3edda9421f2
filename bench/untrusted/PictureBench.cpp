// The pictures of the hostile-picture bench: `make DIR` writes them (and two
// sound covers of 3000 x 3000, and a progressive picture with its own
// scans), `qt FILE` decodes a file with Qt's own reader as every picture
// from outside was decoded before, `bounded FILE` with the
// framework's bounded decoder. Prints the size decoded, or why not.
#include "../../tests/support/PictureFixtures.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

namespace {

QByteArray png(uint32_t width, uint32_t height, const QByteArray &raw, const QList<QByteArray> &extra = {})
{
    return vltest::pngFile(QList<QByteArray>{vltest::pngHeader(width, height)} + extra +
                           QList<QByteArray>{vltest::pngChunk("IDAT", qCompress(raw, 9).mid(4)), vltest::pngChunk("IEND", {})});
}

QByteArray written(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

bool save(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int make(const QString &folder)
{
    const QDir dir(folder);
    const QByteArray pixel("\0\xff\0\0", 4);
    // About 100 bytes: a text chunk declaring a gigabyte.
    bool ok = save(dir.filePath("text-gigabyte.png"), png(1, 1, pixel, {vltest::pngChunk("tEXt", QByteArray("Comment\0hi", 10), 0x3fffffff)}));
    // A compressed text chunk of 200 MiB in 200 KB.
    ok &= save(dir.filePath("ztxt-bomb.png"),
               png(1, 1, pixel, {vltest::pngChunk("zTXt", QByteArray("Comment\0\0", 9) + qCompress(QByteArray(200 << 20, 'a'), 9).mid(4))}));
    // 1 x 1 pixels whose image data inflates to 256 MiB.
    ok &= save(dir.filePath("idat-bomb.png"), png(1, 1, pixel + QByteArray(256 << 20, '\0')));
    // 4000 x 4000 progressive JPEG whose last scan is repeated 2000 times.
    QImage flat(4000, 4000, QImage::Format_RGB32);
    flat.fill(QColor(40, 120, 200));
    const QByteArray progressive = written(flat, "jpeg", true);
    const qsizetype lastScan = progressive.lastIndexOf(QByteArray("\xff\xda", 2));
    const qsizetype end = progressive.lastIndexOf(QByteArray("\xff\xd9", 2));
    ok &= save(dir.filePath("scan-bomb.jpg"),
               progressive.left(end) + progressive.mid(lastScan, end - lastScan).repeated(2000) + progressive.mid(end));
    // The same picture with its own scans, and with its last scan repeated
    // up to 100 scans in all (as many as are allowed).
    const int ownScans = int(progressive.count(QByteArray("\xff\xda", 2)));
    ok &= save(dir.filePath("progressive-own.jpg"), progressive);
    ok &= save(dir.filePath("scans-100.jpg"), progressive.left(end)
                                                  + progressive.mid(lastScan, end - lastScan).repeated(100 - ownScans)
                                                  + progressive.mid(end));
    // Sound covers of 3000 x 3000.
    QImage cover(3000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < cover.height(); ++y)
        for (int x = 0; x < cover.width(); ++x)
            cover.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff));
    ok &= save(dir.filePath("cover-3000.jpg"), written(cover, "jpeg"));
    ok &= save(dir.filePath("cover-3000.png"), written(cover, "png"));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s make DIR | qt FILE | bounded FILE\n", argv[0]);
        return 2;
    }
    const QByteArray command(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (command == "make")
        return make(path);
    QString problem;
    QImage image;
    if (command == "qt") {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            image = QImage::fromData(file.readAll());
    } else {
        image = VLPictureDecoder::decodeFile(path, &problem);
    }
    if (image.isNull())
        std::printf("refused: %s\n", qPrintable(problem.isEmpty() ? QStringLiteral("does not decode") : problem));
    else
        std::printf("%d x %d\n", image.width(), image.height());
    return 0;
}
