/*
 * Shrinks artwork by way of JPEG data and draws small icons with a painter. The overload taking a
 * dpi asks jpegDataByScalingToSize for encoded data and decodes it again; empty data makes it
 * return a copy of the source. The overload taking a QSize paints instead, keeps transparency and
 * may also enlarge; the menu icons use that one.
 */
#include "base/images/VLImageScaling.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

namespace {

constexpr double kInchesPerMeter = 0.0254;

} // namespace

namespace VLImageScaling {

QByteArray jpegDataByScalingToSize(const QImage &image, int width, int height, int dpi)
{
    const int sourceWidth = image.width();
    const int sourceHeight = image.height();
    if (image.isNull() || width <= 0 || height <= 0)
        return {};

    int targetWidth = width;
    int targetHeight = height;
    // The longer side takes its given length and the other follows: 1000 x 500 asked for 300 x 300
    // gives 300 x 150.
    if (sourceWidth > sourceHeight) {
        targetWidth = width;
        targetHeight = static_cast<int>(static_cast<double>(width) / sourceWidth * sourceHeight);
    } else if (sourceHeight > sourceWidth) {
        targetHeight = height;
        targetWidth = static_cast<int>(static_cast<double>(height) / sourceHeight * sourceWidth);
    }
    // Truncation can bring a thin image to 0, as 3000 x 10 at width 100 does; that and any
    // enlargement give empty data.
    if (targetWidth <= 0 || targetHeight <= 0 || targetWidth > sourceWidth || targetHeight > sourceHeight)
        return {};

    QImage scaled = image.convertToFormat(QImage::Format_RGB32)
                        .scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int dotsPerMeter = static_cast<int>(dpi / kInchesPerMeter + 0.5);
    scaled.setDotsPerMeterX(dotsPerMeter);
    scaled.setDotsPerMeterY(dotsPerMeter);

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(scaled))
        return {};
    return data;
}

QImage imageByScalingToSize(const QImage &image, int width, int height, int dpi)
{
    const QByteArray data = jpegDataByScalingToSize(image, width, height, dpi);
    if (data.isEmpty())
        return image.copy();
    QImage result;
    if (!result.loadFromData(data, "jpeg"))
        return image.copy();
    return result;
}

QImage imageByScalingToSize(const QImage &image, const QSize &size, double fraction, bool proportional)
{
    if (image.isNull())
        return {};
    if (fraction == 1.0 && image.size() == size)
        return image.copy();
    QSizeF target = size;
    if (proportional && image.width() != image.height()) {
        if (image.width() > image.height())
            target.setHeight(image.height() * (static_cast<double>(size.width()) / image.width()));
        else
            target.setWidth(image.width() * (static_cast<double>(size.height()) / image.height()));
    }
    // Rounding can give 0 for a thin image: 1000 x 10 into 14 x 14 makes 14 x 0.14, kept at 14 x
    // 1.
    const QSize pixels = target.toSize().expandedTo(QSize(1, 1));
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show through a translucent drawing.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(fraction);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
    painter.end();
    return result;
}

QImage imageByScalingForMenuItem(const QImage &image)
{
    return imageByScalingToSize(image, QSize(14, 14), 1.0, true);
}

} // namespace VLImageScaling
