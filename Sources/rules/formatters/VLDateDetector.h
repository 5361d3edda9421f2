#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Finds the first date in free text: ISO dates (with or without a time),
// dates in words in English or the current locale ("May 3, 2019", "3rd of
// May 2019"), numeric dates in the locale's day/month order, "today",
// "tomorrow", "yesterday", and a text that is only a year. Dates without a
// time are at local noon. Stateless; any thread.
class VLDateDetector {
public:
    static std::optional<QDateTime> firstDate(const QString &text, const QDate &today = QDate::currentDate());

    // A two-digit year in the century around today's year.
    static int expandedYear(int twoDigitYear, const QDate &today = QDate::currentDate());
    static QDateTime localNoon(const QDate &date);
};
