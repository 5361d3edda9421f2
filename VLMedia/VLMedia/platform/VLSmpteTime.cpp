/*
 * Converts between typed time codes and media times. Parsing runs one scanner over the text,
 * taking hours, minutes, seconds and an optional fraction in that order, and the distance the
 * scanner moved over the fraction gives its divisor. Formatting goes the other way from seconds as
 * a double, splitting off the sign first so that the fields are computed from a positive number.
 */
#include "VLSmpteTime.h"

#include <VLMedia/VLMedia.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

// Integer scanning that skips runs of ":" and "." before each number (never
// white space), as the time-code fields are typed by users.
class SmpteScanner {
public:
    explicit SmpteScanner(const QString &text) : m_text(text) {}

    qsizetype position() const { return m_position; }

    std::optional<int64_t> scanInteger()
    {
        qsizetype index = m_position;
        while (index < m_text.size() && (m_text[index] == u':' || m_text[index] == u'.'))
            ++index;
        bool negative = false;
        if (index < m_text.size() && (m_text[index] == u'+' || m_text[index] == u'-')) {
            negative = m_text[index] == u'-';
            ++index;
        }
        const qsizetype digitsStart = index;
        uint64_t magnitude = 0;
        bool saturated = false;
        while (index < m_text.size() && m_text[index] >= u'0' && m_text[index] <= u'9') {
            const unsigned digit = m_text[index].unicode() - u'0';
            // Tests before multiplying, so the product cannot overflow: after 922337203685477580 a
            // digit 7 still fits int64, while an 8 saturates. The remaining digits are still
            // consumed, so that the next field starts after them.
            if (magnitude > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10)
                saturated = true;
            else
                magnitude = magnitude * 10 + digit;
            ++index;
        }
        // The position stays where it was when no digit is found, so a failed scan consumes
        // neither separators nor sign.
        if (index == digitsStart)
            return std::nullopt;
        m_position = index;
        // Like the platform scanner, an out-of-range number saturates.
        if (saturated)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return negative ? -int64_t(magnitude) : int64_t(magnitude);
    }

private:
    // Held by reference: the text must outlive the scanner.
    const QString &m_text;
    qsizetype m_position = 0;
};

} // namespace

VLTime CMTimeFromSmpteString(const QString &text)
{
    if (text.isNull())
        return VLTime::invalid();
    SmpteScanner scanner(text);
    const std::optional<int64_t> hours = scanner.scanInteger();
    // Each field is scanned only if the one before it was found, so testing the seconds alone
    // covers all three.
    const std::optional<int64_t> minutes = hours ? scanner.scanInteger() : std::nullopt;
    const std::optional<int64_t> seconds = minutes ? scanner.scanInteger() : std::nullopt;
    if (!seconds) {
        VLMEDIA_LOG_WARN("Failed to parse Timestamp %@!", text);
        return VLTime::invalid();
    }
    const qsizetype beforeFraction = scanner.position();
    const std::optional<int64_t> fraction = scanner.scanInteger();
    // Counts the separator and the digits, hence the "- 1" below: in "1:02:03.05" the scanner
    // moves from 7 to 10, so 5 is divided by 10^2 and the total is 3723.05 s.
    const qsizetype advance = scanner.position() - beforeFraction;

    // Wrapping arithmetic: absurd field values give an absurd time, not undefined behaviour.
    const uint64_t wholeSeconds = uint64_t(*hours) * 3600u + uint64_t(*minutes) * 60u + uint64_t(*seconds);
    // Going back through int64 restores negative totals: -1 hour wraps as unsigned and becomes
    // -3600 here.
    double total = double(int64_t(wholeSeconds));
    if (fraction && advance > 1)
        total += double(*fraction) / std::pow(10.0, double(advance - 1));
    return VLTime::makeWithSeconds(total, 1000);
}

QString CMTimeCopySmpteDescription(const VLTime &time)
{
    if (!time.isNumeric() || time.timescale <= 0)
        return QStringLiteral("--:--:--.---");
    double seconds = time.seconds();
    QString sign;
    if (seconds < 0) {
        sign = QStringLiteral("-");
        seconds = -seconds;
    }
    // Milliseconds are rounded on their own while seconds are truncated, so
    // 1.9996 s shows as 00:00:01.000.
    const double roundedMilliseconds = std::round(seconds * 1000.0);
    // Just below 2^63, so the casts to uint64_t stay defined; larger times show zero fields.
    const double limit = 9.2e18;
    const uint64_t milliseconds = roundedMilliseconds < limit ? uint64_t(roundedMilliseconds) % 1000u : 0;
    const uint64_t whole = seconds < limit ? uint64_t(seconds) : 0;
    // 90000 s is 25 hours and shows as 01:00:00.
    const uint64_t hours = (whole / 3600u) % 24u;
    return sign + QString::asprintf("%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(hours),
                                    static_cast<unsigned long long>((whole / 60u) % 60u),
                                    static_cast<unsigned long long>(whole % 60u),
                                    static_cast<unsigned long long>(milliseconds));
}
