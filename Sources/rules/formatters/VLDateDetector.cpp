/*
 * Searches a text with one regular expression per way of writing a date and answers the valid
 * candidate that starts furthest left. firstDate hands its candidates to consider, which keeps the
 * best so far, so the order of the searches matters only when two start at the same place. The
 * month names and the patterns built from them are made on the first call and kept for the
 * process; the day/month order of numeric dates is read from the locale on each call.
 */
#include "rules/formatters/VLDateDetector.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

const char *const kEnglishMonths[12] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

// Month names to numbers: English and the current locale, long and short.
QList<std::pair<QString, int>> monthNames()
{
    // The same name can occur more than once, as "may" does for its long and short form. That does
    // no harm, since both entries carry the same number.
    QList<std::pair<QString, int>> names;
    const QLocale locale;
    for (int month = 1; month <= 12; ++month) {
        const QString english = QString::fromLatin1(kEnglishMonths[month - 1]);
        names.append({english, month});
        names.append({english.left(3), month});
        names.append({locale.monthName(month, QLocale::LongFormat).toLower(), month});
        // Short names may end in a dot in some locales. It is removed because the patterns already
        // allow an optional dot after the name.
        names.append({locale.monthName(month, QLocale::ShortFormat).toLower().remove(QLatin1Char('.')), month});
        names.append({locale.standaloneMonthName(month, QLocale::LongFormat).toLower(), month});
    }
    names.append({QStringLiteral("sept"), 9});
    // Longest first so that the alternation prefers "june" to "jun".
    std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    return names;
}

struct Found {
    // A negative position means that nothing has been found yet.
    qsizetype position = -1;
    QDateTime date;
};

// Invalid dates are ignored here, so callers may pass a date they have not checked. On equal
// positions the earlier candidate stays.
void consider(Found &best, qsizetype position, const QDateTime &date)
{
    if (date.isValid() && (best.position < 0 || position < best.position)) {
        best.position = position;
        best.date = date;
    }
}

int yearOf(const QString &text, const QDate &today)
{
    const int year = text.toInt();
    return text.size() <= 2 ? VLDateDetector::expandedYear(year, today) : year;
}

} // namespace

// The result lies between 49 years before and 50 years after the current year. With today in 2024,
// 74 gives 2074, but 75 gives 2075, which is beyond the limit and becomes 1975.
int VLDateDetector::expandedYear(int twoDigitYear, const QDate &today)
{
    const int current = today.year();
    int year = current / 100 * 100 + twoDigitYear;
    if (year > current + 50)
        year -= 100;
    else if (year <= current - 50)
        year += 100;
    return year;
}

QDateTime VLDateDetector::localNoon(const QDate &date)
{
    return date.isValid() ? QDateTime(date, QTime(12, 0)) : QDateTime();
}

std::optional<QDateTime> VLDateDetector::firstDate(const QString &text, const QDate &today)
{
    static const QList<std::pair<QString, int>> months = monthNames();
    // The digit checks at both ends keep the pattern from matching inside a longer number. The
    // time is optional as a whole, but needs hours and minutes when present.
    static const QRegularExpression iso(QStringLiteral(
        R"((?<!\d)(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?\s*(Z|[+-]\d{2}:?\d{2})?)?(?!\d))"));
    static const QString monthAlternation = [] {
        QStringList alternatives;
        for (const auto &[name, number] : months)
            if (!name.isEmpty())
                alternatives.append(QRegularExpression::escape(name));
        return alternatives.join(QLatin1Char('|'));
    }();
    static const QRegularExpression monthFirst(
        QStringLiteral(R"((?<!\w)(%1)\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})(?!\d))").arg(monthAlternation),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression dayFirst(
        QStringLiteral(R"((?<!\d)(\d{1,2})(?:st|nd|rd|th)?\.?\s+(?:of\s+)?(%1)\.?,?\s+(\d{4})(?!\d))").arg(monthAlternation),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression numeric(QStringLiteral(R"((?<![\d/.])(\d{1,2})([/.])(\d{1,2})\2(\d{4}|\d{2})(?![\d/.]))"));
    static const QRegularExpression relative(QStringLiteral(R"((?<!\w)(today|tomorrow|yesterday)(?!\w))"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Anchored at both ends: a year inside a sentence is not taken for a date.
    static const QRegularExpression bareYear(QStringLiteral(R"(^\s*(\d{4})\s*$)"));

    auto monthNumber = [](const QString &name) {
        const QString lower = name.toLower();
        for (const auto &[monthName, number] : months)
            if (monthName == lower)
                return number;
        // Month 0 makes the QDate invalid, and consider then drops it.
        return 0;
    };

    Found best;
    for (auto it = iso.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // A match that is no real day, such as 2019-02-30, is passed over and the next ISO match
        // is tried; an impossible time below does the same.
        if (!date.isValid())
            continue;
        QDateTime dateTime = localNoon(date);
        if (match.hasCaptured(4)) {
            // Missing seconds are an empty capture, which toInt turns into 0.
            const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
            if (!time.isValid())
                continue;
            const QString zone = match.captured(7);
            if (zone.isEmpty()) {
                dateTime = QDateTime(date, time);
            } else if (zone == QLatin1StringView("Z")) {
                dateTime = QDateTime(date, time, Qt::UTC);
            } else {
                QString digits = zone.mid(1);
                digits.remove(QLatin1Char(':'));
                // Seconds east of UTC: "+05:30" becomes "0530", and (5 * 60 + 30) * 60 is 19800.
                // The sign is applied in the next line.
                const int offset = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60;
                dateTime = QDateTime(date, time, Qt::OffsetFromUTC, zone.startsWith(QLatin1Char('-')) ? -offset : offset);
            }
        }
        consider(best, match.capturedStart(), dateTime);
        // Later ISO matches start further right and could not win.
        break;
    }
    if (auto match = monthFirst.match(text); match.hasMatch())
        consider(best, match.capturedStart(),
                 localNoon(QDate(match.captured(3).toInt(), monthNumber(match.captured(1)), match.captured(2).toInt())));
    if (auto match = dayFirst.match(text); match.hasMatch())
        consider(best, match.capturedStart(),
                 localNoon(QDate(match.captured(3).toInt(), monthNumber(match.captured(2)), match.captured(1).toInt())));
    // "03/04/2019" is 3 April when the locale's short date begins with the day, otherwise March 4.
    // The order is never swapped to rescue a date: "13/04/2019" read month first is invalid, and
    // the loop goes on to the next match.
    const bool localeDayFirst = QLocale().dateFormat(QLocale::ShortFormat).trimmed().startsWith(QLatin1Char('d'));
    for (auto it = numeric.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const int first = match.captured(1).toInt();
        const int second = match.captured(3).toInt();
        const int year = yearOf(match.captured(4), today);
        const QDate date = localeDayFirst ? QDate(year, second, first) : QDate(year, first, second);
        if (date.isValid()) {
            consider(best, match.capturedStart(), localNoon(date));
            break;
        }
    }
    if (auto match = relative.match(text); match.hasMatch()) {
        const QString word = match.captured(1).toLower();
        const int days = word == QLatin1StringView("tomorrow") ? 1 : word == QLatin1StringView("yesterday") ? -1 : 0;
        consider(best, match.capturedStart(), localNoon(today.addDays(days)));
    }
    // A bare year stands for its first day, so "2019" gives January 1, 2019 at noon.
    if (auto match = bareYear.match(text); match.hasMatch())
        consider(best, match.capturedStart(), localNoon(QDate(match.captured(1).toInt(), 1, 1)));
    if (best.position < 0)
        return std::nullopt;
    return best.date;
}
