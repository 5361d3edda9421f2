/*
 * Strict conversion between numbers and plain text, with static helpers that other formatters can
 * use too. Unlike blank text, which reads as no value, text that is not a number makes reading
 * fail.
 */
#include "rules/formatters/VLPlainNumberFormatter.h"

#include <QLocale>

#include <cmath>

bool VLPlainNumberFormatter::isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

QString VLPlainNumberFormatter::noStyleText(const QVariant &number)
{
    switch (number.metaType().id()) {
    // Unsigned values go their own way because the upper half of their 64-bit range does not fit
    // toLongLong.
    case QMetaType::ULongLong:
    case QMetaType::UInt: return QString::number(number.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        // 2.5 gives "2" and 3.5 gives "4".
        const double rounded = std::nearbyint(number.toDouble()); // half to even
        if (!std::isfinite(rounded))
            return QString::number(rounded);
        // Format 'f' keeps large numbers free of an exponent.
        return QString::number(rounded, 'f', 0);
    }
    default: return QString::number(number.toLongLong());
    }
}

bool VLPlainNumberFormatter::getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        if (value)
            *value = QVariant();
        return true;
    }
    bool ok = false;
    // The locale has precedence: where "." groups digits, "1.234" is 1234, and the C locale is not
    // asked.
    double number = QLocale().toDouble(trimmed, &ok);
    if (!ok)
        number = QLocale::c().toDouble(trimmed, &ok);
    if (!ok) {
        if (errorDescription)
            *errorDescription = QStringLiteral("Invalid number");
        return false;
    }
    // With a null pointer the text has still been validated.
    if (value) {
        if (number == std::trunc(number) && std::fabs(number) < 9.0e18)
            *value = QVariant::fromValue(qint64(number));
        else
            *value = number;
    }
    return true;
}

QString VLPlainNumberFormatter::stringForObjectValue(const QVariant &value) const
{
    return isNumber(value) ? noStyleText(value) : QString();
}
