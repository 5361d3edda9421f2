/*
 * Reads the loosely written texts of media tags as strings, dates, integers and booleans. Raw
 * bytes are decoded first, and date parsing then works on the decoded text, from the strictest
 * form to the loosest. The number and boolean readers scan by hand from the left and ignore what
 * follows the part they understand. Input that cannot be read gives an empty text, an invalid
 * date, 0 or false, with no separate error.
 */
#include "VLTagTextConversion.h"

#include <VLMedia/VLMedia.h>

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cstring>
#include <limits>

QString VLTagTextConversion::stringFromMetadata(const char *bytes)
{
    const QString empty(QLatin1StringView(""));
    if (!bytes)
        return empty;
    const QByteArrayView view(bytes, qsizetype(strlen(bytes)));
    if (view.isEmpty())
        return empty;
    {
        // Strict UTF-8 goes first because 16-bit decoding accepts many byte pairs that are really
        // 8-bit text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(view);
        if (!decoder.hasError())
            return text;
    }
    {
        // Qt takes the byte order from a leading mark, or the machine's own order when there is
        // none.
        QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(view);
        if (!decoder.hasError() && !text.isNull())
            return text;
    }
    return empty;
}

QDateTime VLTagTextConversion::dateFromMetadata(const char *bytes)
{
    return dateFromText(stringFromMetadata(bytes));
}

QDateTime VLTagTextConversion::dateFromText(const QString &text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression isoPrefix(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}.*"),
                                              QRegularExpression::DotMatchesEverythingOption);
    // A text of this shape is settled here: "2020-02-30" matches the pattern but is no real day,
    // so the result is invalid and the fallbacks are not tried.
    if (isoPrefix.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        return date.isValid() ? date.startOfDay(Qt::LocalTime) : QDateTime();
    }

    VLMEDIA_LOG_WARN("Date according to standard: %@", text);
    const QString trimmed = text.trimmed();
    for (Qt::DateFormat format : {Qt::RFC2822Date, Qt::TextDate, Qt::ISODate}) {
        const QDateTime date = QDateTime::fromString(trimmed, format);
        if (date.isValid())
            return date;
    }
    // Written dates as people and older taggers put them, found anywhere in
    // the text.
    const QLocale c = QLocale::c();
    static const QRegularExpression candidates(
        QStringLiteral("(\\d{1,2}\\.\\d{1,2}\\.\\d{4})|(\\d{1,2}/\\d{1,2}/\\d{4})|"
                       "([A-Za-z]+ \\d{1,2}, \\d{4})|(\\d{1,2} [A-Za-z]+ \\d{4})|(\\d{4}/\\d{1,2}/\\d{1,2})"));
    const QRegularExpressionMatch match = candidates.match(trimmed);
    if (match.hasMatch()) {
        // Only the matched part is parsed, so "Released 25.12.1999" is read from "25.12.1999".
        // With slashes and the year last, the month comes first: 3/4/2005 is March 4.
        const QString found = match.captured(0);
        for (const char *format : {"d.M.yyyy", "M/d/yyyy", "MMMM d, yyyy", "MMM d, yyyy", "d MMMM yyyy", "d MMM yyyy",
                                   "yyyy/M/d"}) {
            // The C locale has English month names, whatever the user's language.
            const QDate date = c.toDate(found, QString::fromLatin1(format));
            if (date.isValid())
                return date.startOfDay(Qt::LocalTime);
        }
    }
    return {};
}

QString VLTagTextConversion::formattedDate(const QDateTime &date)
{
    // The time is a fixed suffix, not that of the date. Local midnight of 2001-03-03, as
    // dateFromText() gives it, becomes "2001-03-03T10:00:00Z"; taking the day in UTC could shift
    // it by one.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("T10:00:00Z");
}

int64_t VLTagTextConversion::integerValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    // Saturates like the C library's strtoll instead of overflowing.
    uint64_t magnitude = 0;
    // The negative range reaches one further, to 9223372036854775808.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const uint64_t digit = uint64_t(text.at(i).unicode() - u'0');
        // Tested before multiplying, so the product cannot wrap. For a positive number ending in
        // 5808, the prefix 922337203685477580 exceeds (limit - 8) / 10, which is
        // 922337203685477579, and the result sticks at the limit.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // The lowest value is returned by name, since its magnitude does not fit int64_t and could not
    // be negated.
    if (negative)
        return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    return int64_t(magnitude);
}

bool VLTagTextConversion::booleanValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    // Zeros are skipped so that "007" is true, while "0" runs out of text and is false.
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    // This one character decides, so "yes", "True" and "10" are true and "no" is false.
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}
