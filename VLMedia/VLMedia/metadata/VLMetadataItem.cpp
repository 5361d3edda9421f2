/*
 * Builds metadata items, refusing absent or null values, and forms their identifier from the key
 * space, a slash and the key as text.
 */
#include "VLMetadataItem.h"

std::optional<VLMetadataItem> VLMetadataItem::make(const QVariant &key, const QString &keySpace, const QVariant &value,
                                                   const QVariantMap &extraAttributes)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return VLMetadataItem{key, keySpace, value, extraAttributes};
}

QString VLMetadataItem::keyText() const
{
    if (key.typeId() == QMetaType::QString)
        return key.toString();
    // A four-character code: its bytes are Mac Roman text, where 0xA9 is "©".
    const uint32_t code = key.toUInt();
    QString text;
    // The highest byte comes first, so 0x6E616D65 reads "name"; each byte becomes the character of
    // the same number.
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char16_t((code >> shift) & 0xFF)));
    return text;
}

QString VLMetadataItem::identifier() const
{
    return keySpace + QLatin1Char('/') + keyText();
}
