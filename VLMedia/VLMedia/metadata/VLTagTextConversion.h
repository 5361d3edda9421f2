#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// Conversions between the texts that tag containers carry and record values.
class VLTagTextConversion {
public:
    // UTF-8, else 16-bit Unicode, else the empty text; a null pointer gives
    // the empty text. Never a null QString.
    static QString stringFromMetadata(const char *bytes);
    // "yyyy-MM-dd..." is read as midnight of that day in the local time zone
    // (the rest is ignored); other texts go through lenient fallbacks with a
    // warning. Invalid when nothing parses.
    static QDateTime dateFromMetadata(const char *bytes);
    static QDateTime dateFromText(const QString &text);
    // The local calendar date followed by "T10:00:00Z".
    static QString formattedDate(const QDateTime &date);
    // Leading white space, an optional sign and the following digits; 0 when
    // there are none.
    static int64_t integerValue(const QString &text);
    // After white space, a sign and leading zeros, "Y", "y", "T", "t" or a
    // digit 1 to 9 is true.
    static bool booleanValue(const QString &text);
};
