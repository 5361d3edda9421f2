/*
 * Converts between pictures and Base64 text; neither direction reports an error, as unreadable
 * text gives an invalid value and an unusable picture a null text.
 */
#include "rules/formatters/VLImageFormatter.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QBuffer>
#include <QImage>

bool VLImageFormatter::getObjectValue(QVariant *value, const QString &text, QString *) const
{
    const QByteArray data = QByteArray::fromBase64(text.toLatin1());
    if (!value)
        return true;
    *value = QVariant();
    if (data.isEmpty())
        return true;
    const QImage image = VLPictureDecoder::decode(data);
    if (!image.isNull())
        *value = image;
    return true;
}

QString VLImageFormatter::stringForObjectValue(const QVariant &value) const
{
    if (value.metaType().id() != QMetaType::QImage)
        return {};
    const QImage image = value.value<QImage>();
    if (image.isNull())
        return {};
    QByteArray png;
    // The buffer writes straight into png, which therefore has to be declared first and outlive
    // it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return QString::fromLatin1(png.toBase64());
}
