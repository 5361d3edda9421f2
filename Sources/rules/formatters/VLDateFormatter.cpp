/*
 * Converts between dates and the locale's short date text. Reading goes from strict to loose: the
 * whole text must fit the short style, and if it does not, the detector searches it for a date.
 */
#include "rules/formatters/VLDateFormatter.h"

#include "rules/formatters/VLDateDetector.h"

#include <QLocale>

namespace {

// The locale's short date; two-digit years go to the century around today,
// and four-digit years are read as well.
QDate shortStyleDate(const QString &text)
{
    const QLocale locale;
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    // "yyyy" also contains "yy", hence the second test.
    const bool twoDigitYear = format.contains(QLatin1StringView("yy")) && !format.contains(QLatin1StringView("yyyy"));
    QDate date = locale.toDate(text, format);
    // Qt puts a two-digit year into a fixed century, so just the last two digits are kept and the
    // century is chosen anew.
    if (date.isValid() && twoDigitYear)
        return QDate(VLDateDetector::expandedYear(date.year() % 100), date.month(), date.day());
    // Second try with a long year: "dd/MM/yy" becomes "dd/MM/yyyy".
    if (!date.isValid() && twoDigitYear) {
        QString longYear = format;
        longYear.replace(QLatin1StringView("yy"), QLatin1StringView("yyyy"));
        date = locale.toDate(text, longYear);
    }
    return date;
}

} // namespace

bool VLDateFormatter::getObjectValue(QVariant *value, const QString &text, QString *) const
{
    if (!value)
        return true;
    *value = QVariant();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QDate date = shortStyleDate(trimmed);
    if (date.isValid()) {
        *value = VLDateDetector::localNoon(date);
        return true;
    }
    if (const auto detected = VLDateDetector::firstDate(text))
        *value = *detected;
    return true;
}

QString VLDateFormatter::stringForObjectValue(const QVariant &value) const
{
    QDate date;
    if (value.metaType().id() == QMetaType::QDate)
        date = value.toDate();
    else if (value.metaType().id() == QMetaType::QDateTime)
        date = value.toDateTime().toLocalTime().date();
    if (!date.isValid())
        return {};
    return QLocale().toString(date, QLocale::ShortFormat);
}
