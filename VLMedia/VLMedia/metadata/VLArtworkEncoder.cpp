/*
 * Turns an image into PNG bytes in memory, first centring it on a transparent square when asked.
 */
#include "VLArtworkEncoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

QByteArray VLArtworkEncoder::pngData(const QImage &image, bool padToSquare)
{
    if (image.isNull())
        return {};
    QImage source = image;
    if (padToSquare && image.width() != image.height()) {
        const int side = std::max(image.width(), image.height());
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        // Source mode copies the pixels as they are, alpha included.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // A 300 by 200 image gets a side of 300 and lands at (0, 50). An odd difference gives a
        // half-pixel offset, which is why the position is a QPointF.
        painter.drawImage(QPointF((side - image.width()) * 0.5, (side - image.height()) * 0.5), image);
        painter.end();
        source = square;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(source))
        return {};
    return png;
}
