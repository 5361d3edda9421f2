/*
 * Splits ASS event text into plain runs, line breaks and override tags, and reports them in text
 * order. parse scans the text and hands each override block to parseTag, which consumes one tag
 * per call and tries the known forms in turn. Each form runs on a copy of the cursor, so a failed
 * attempt costs nothing and the next form starts at the same backslash. A tag that fits no form is
 * skipped without a callback, and parsing goes on behind it.
 */
#include "VLASSOverrideParser.h"

#include <cstring>
#include <limits>

namespace {

// Reads one override tag at a cursor that stands on its backslash. Every
// read is bounded by the text's end; a match must end on "\" or "}", which
// is left for the caller.
class TagCursor {
public:
    TagCursor(const char *position, const char *end) : m_position(position), m_end(end) {}

    const char *position() const { return m_position; }

    // Moves past the text only on a full match, so a failed call can be followed by another try at
    // the same place.
    bool literal(const char *text)
    {
        const size_t length = std::strlen(text);
        if (size_t(m_end - m_position) < length || std::memcmp(m_position, text, length) != 0)
            return false;
        m_position += length;
        return true;
    }

    // The end of the text does not count as a tag end, so the last tag of an unclosed block
    // matches no form.
    bool atTagEnd() const { return m_position < m_end && (*m_position == '\\' || *m_position == '}'); }

    bool oneOf(const char *set, char &found)
    {
        // strchr also finds the terminating zero of the set, so a zero byte in the text has to be
        // ruled out first.
        if (m_position >= m_end || !*m_position || !std::strchr(set, *m_position))
            return false;
        found = *m_position++;
        return true;
    }

    // Decimal number as scanf's %d reads it: leading blanks and a sign allowed.
    bool integer(int &value, int maxDigits = 10)
    {
        // Works on a local pointer: without a digit, neither the position nor value changes.
        const char *p = m_position;
        while (p < m_end && (*p == ' ' || *p == '\t'))
            ++p;
        bool negative = false;
        if (p < m_end && (*p == '-' || *p == '+'))
            negative = *p++ == '-';
        int64_t magnitude = 0;
        int digits = 0;
        // The magnitude is capped after each digit, so 9999999999 gives 2147483647 and the
        // negation below can't overflow. Digits beyond maxDigits stay unread and make the tag end
        // check fail.
        for (; p < m_end && digits < maxDigits && *p >= '0' && *p <= '9'; ++p, ++digits)
            magnitude = std::min<int64_t>(magnitude * 10 + (*p - '0'), std::numeric_limits<int>::max());
        if (!digits)
            return false;
        value = int(negative ? -magnitude : magnitude);
        m_position = p;
        return true;
    }

    bool hexadecimal(uint32_t &value, int maxDigits)
    {
        const char *p = m_position;
        uint32_t result = 0;
        int digits = 0;
        for (; p < m_end && digits < maxDigits; ++p, ++digits) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                   : -1;
            if (digit < 0)
                break;
            result = result << 4 | uint32_t(digit);
        }
        if (!digits)
            return false;
        value = result;
        m_position = p;
        return true;
    }

    // Up to 127 bytes that are neither "\" nor "}".
    bool name(QByteArray &value)
    {
        const char *p = m_position;
        // A longer name stops here in mid-name, so the tag end check fails and the whole tag is
        // skipped as unknown.
        while (p < m_end && *p != '\\' && *p != '}' && p - m_position < 127)
            ++p;
        if (p == m_position)
            return false;
        value = QByteArray(m_position, p - m_position);
        m_position = p;
        return true;
    }

private:
    const char *m_position;
    const char *m_end;
};

// Tries one tag form; on failure the cursor is put back.
template <typename Form>
bool tryForm(TagCursor &cursor, Form form)
{
    // Only the cursor is put back after a failure. Variables that a form captured keep what it
    // wrote, which is why the forms reset their outputs before reading.
    TagCursor attempt = cursor;
    if (!form(attempt) || !attempt.atTagEnd())
        return false;
    cursor = attempt;
    return true;
}

// Consumes the tag at the cursor and makes at most one callback. The cursor must stand on a
// backslash; it always moves at least past that, so the caller's loop ends.
void parseTag(TagCursor &cursor, const char *end, const VLASSOverrideParser::Callbacks &cb)
{
    char style = 0;
    char valueChar = 0;
    char number = '1';
    uint32_t colour = 0xFFFFFFFF;
    uint32_t alphaValue = 0;
    int value = -1;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, t1 = -1, t2 = -1;
    QByteArray name;

    if (tryForm(cursor, [&](TagCursor &c) {
            if (!c.literal("\\") || !c.oneOf("bisu", style))
                return false;
            valueChar = 0;
            // The result is ignored because the value is optional. Longer tags such as \bord2 are
            // not mistaken for \b, since the "o" is no tag end.
            c.oneOf("01", valueChar);
            return true;
        })) {
        if (cb.style)
            cb.style(style, valueChar == '0' ? 1 : valueChar == '1' ? 0 : -1);
        return;
    }
    auto colourForm = [&](TagCursor &c) {
        colour = 0xFFFFFFFF;
        number = '1';
        if (!c.literal("\\"))
            return false;
        // \c means the same as \1c, which is why number starts at '1'; oneOf overwrites it only
        // when a digit is there.
        if (!c.literal("c") && !(c.oneOf("1234", number) && c.literal("c")))
            return false;
        if (c.atTagEnd())
            return true;
        return c.literal("&H") && c.hexadecimal(colour, 8) && c.literal("&");
    };
    if (tryForm(cursor, colourForm)) {
        if (cb.color)
            cb.color(colour, number - '0');
        return;
    }
    auto alphaForm = [&](TagCursor &c) {
        value = -1;
        number = '0';
        if (!c.literal("\\"))
            return false;
        // Number stays '0' for \alpha, which addresses no single colour; \1a&H80& reports alpha
        // 128 with number 1.
        if (!c.literal("alpha") && !(c.oneOf("1234", number) && c.literal("a")))
            return false;
        if (c.atTagEnd())
            return true;
        if (!c.literal("&H") || !c.hexadecimal(alphaValue, 2) || !c.literal("&"))
            return false;
        value = int(alphaValue);
        return true;
    };
    if (tryForm(cursor, alphaForm)) {
        if (cb.alpha)
            cb.alpha(value, number - '0');
        return;
    }
    if (tryForm(cursor, [&](TagCursor &c) { return c.literal("\\fn") && (c.atTagEnd() || c.name(name)); })) {
        if (cb.fontName)
            cb.fontName(name.isEmpty() ? std::nullopt : std::optional<QByteArray>(name));
        return;
    }
    if (tryForm(cursor, [&](TagCursor &c) {
            value = -1;
            // \fscx and similar tags fail here because no number follows the "s". A negative size
            // is refused too, which keeps -1 free to mean that no value was given.
            return c.literal("\\fs") && (c.atTagEnd() || (c.integer(value) && value >= 0));
        })) {
        if (cb.fontSize)
            cb.fontSize(value);
        return;
    }
    bool legacy = false;
    if (tryForm(cursor, [&](TagCursor &c) {
            value = -1;
            if (!c.literal("\\a"))
                return false;
            // Tells \an from the older \a by the optional "n". \an takes one digit and \a two, so
            // \an10 is left with a "0" and does not match.
            legacy = !c.literal("n");
            return c.atTagEnd() || (c.integer(value, legacy ? 2 : 1) && value >= 0);
        })) {
        // In the old numbering the low two bits are the column, 4 marks the top and 8 the middle.
        // \a6 becomes 2 + 6 = 8, \a10 becomes 2 + 3 = 5, and \a2 stays 2.
        if (legacy && value != -1)
            value = (value & 3) + ((value & 4) ? 6 : (value & 8) ? 3 : 0);
        if (cb.alignment)
            cb.alignment(value);
        return;
    }
    // A bare \r leaves name empty, and the callback receives that empty name.
    if (tryForm(cursor, [&](TagCursor &c) { return c.literal("\\r") && (c.atTagEnd() || c.name(name)); })) {
        if (cb.cancelOverrides)
            cb.cancelOverrides(name);
        return;
    }
    if (tryForm(cursor, [&](TagCursor &c) {
            if (!c.literal("\\move(") || !c.integer(x1) || !c.literal(",") || !c.integer(y1) || !c.literal(",")
                || !c.integer(x2) || !c.literal(",") || !c.integer(y2))
                return false;
            // The times are optional but come as a pair: after the fourth coordinate there is
            // either ")" or two more numbers.
            t1 = t2 = -1;
            if (c.literal(")"))
                return true;
            return c.literal(",") && c.integer(t1) && c.literal(",") && c.integer(t2) && c.literal(")");
        })) {
        if (cb.move)
            cb.move(x1, y1, x2, y2, t1, t2);
        return;
    }
    if (tryForm(cursor, [&](TagCursor &c) {
            // Coordinates are whole numbers; \pos(1.5,2) stops at the point, matches nothing and
            // is skipped.
            return c.literal("\\pos(") && c.integer(x1) && c.literal(",") && c.integer(y1) && c.literal(")");
        })) {
        if (cb.move)
            cb.move(x1, y1, x1, y1, -1, -1);
        return;
    }
    if (tryForm(cursor, [&](TagCursor &c) {
            return c.literal("\\org(") && c.integer(x1) && c.literal(",") && c.integer(y1) && c.literal(")");
        })) {
        if (cb.origin)
            cb.origin(x1, y1);
        return;
    }
    // Unknown tag: skip to the next "\" or "}".
    const char *p = cursor.position() + 1;
    while (p < end && *p != '\\' && *p != '}')
        ++p;
    cursor = TagCursor(p, end);
}

} // namespace

bool VLASSOverrideParser::parse(const Callbacks &callbacks, const QByteArray &text)
{
    const char *p = text.constData();
    const char *end = p + text.size();
    const char *run = nullptr;
    // Ends the current text run, if there is one. It must come before any other callback so that
    // events keep their order in the text.
    auto flushRun = [&](const char *runEnd) {
        if (run && callbacks.text)
            callbacks.text(QByteArray(run, runEnd - run));
        run = nullptr;
    };
    // A zero byte ends the text early, and the end callback is still made.
    while (p < end && *p) {
        const bool lineBreak = end - p >= 2 && p[0] == '\\' && (p[1] == 'n' || p[1] == 'N');
        // A brace without a backslash behind it opens no block, so "{note}" is reported as
        // ordinary text.
        const bool block = end - p >= 2 && p[0] == '{' && p[1] == '\\';
        if (lineBreak) {
            flushRun(p);
            if (callbacks.newLine)
                callbacks.newLine(p[1] == 'N');
            p += 2;
        } else if (block) {
            flushRun(p);
            TagCursor cursor(p + 1, end);
            // Each tag leaves the cursor on the next backslash, on the closing brace or at the end
            // of the text. Only the brace lets parsing go on.
            while (cursor.position() < end && *cursor.position() == '\\')
                parseTag(cursor, end, callbacks);
            p = cursor.position();
            if (p >= end || *p != '}')
                return false;
            ++p;
        } else {
            // Only remembers where the run began; the bytes are copied once, when it is flushed.
            if (!run)
                run = p;
            ++p;
        }
    }
    flushRun(p);
    if (callbacks.end)
        callbacks.end();
    return true;
}
