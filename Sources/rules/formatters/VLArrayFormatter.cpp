/*
 * Converts between comma-separated text and a list of texts.
 */
#include "rules/formatters/VLArrayFormatter.h"

#include <QStringList>

bool VLArrayFormatter::getObjectValue(QVariant *value, const QString &text, QString *) const
{
    QStringList items;
    // "a, ,b" gives "a" and "b"; an empty text gives an empty list, not an invalid value.
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    if (value)
        *value = items;
    return true;
}

QString VLArrayFormatter::stringForObjectValue(const QVariant &value) const
{
    const int type = value.metaType().id();
    // Values of other types give a null text.
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList)
        return {};
    return value.toStringList().join(QLatin1StringView(", "));
}
