/*
 * Turns ASS/SSA text into style and event records. parse() walks the script line by line,
 * remembering the current section and the latest Format line of the styles and of the events, so a
 * Format line has to come before the rows it describes. splitFields() cuts a row into at most as
 * many columns as that format names, and the column name then picks the member to fill and its
 * converter. splitDialog() needs no Format line: it applies a fixed nine-column order to a single
 * event.
 */
#include "VLASSScript.h"

#include <algorithm>
#include <limits>

namespace {

// Integer prefix of a field, as atoi reads it, saturated.
int toInt(const QByteArray &field)
{
    const QByteArray text = field.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // The clamp after each digit keeps the 64-bit product far from overflow however long the digit
    // run is: "99999999999" gives 2147483647, and with a minus sign -2147483647. A field without
    // leading digits gives 0.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max());
    return int(negative ? -value : value);
}

// Accepts both notations of a colour. "&H00FFFFFF&" loses its prefix and the closing '&', and the
// remaining hex digits give 0xFFFFFF; taking at most 8 digits keeps the value within 32 bits. Text
// that is not a number gives 0.
uint32_t toColour(const QByteArray &field)
{
    QByteArray text = field.trimmed();
    if (text.startsWith("&H") || text.startsWith("&h"))
        return uint32_t(text.mid(2).replace('&', "").left(8).toULongLong(nullptr, 16));
    // Decimal colours may be negative, so they are read as signed and then wrapped to 32 bits:
    // "-1" becomes 0xFFFFFFFF.
    return uint32_t(text.toLongLong());
}

// "H:MM:SS.cc" in centiseconds.
int64_t toCentiseconds(const QByteArray &field)
{
    const QList<QByteArray> parts = field.trimmed().split(':');
    if (parts.size() != 3)
        return 0;
    const QList<QByteArray> seconds = parts[2].split('.');
    // The fraction is padded on the right because it is a decimal part, not a count: ".5" becomes
    // "50" centiseconds, and ".123" is cut to "12".
    const int64_t centis = seconds.size() > 1 ? toInt(seconds[1].left(2).leftJustified(2, '0')) : 0;
    // "0:01:02.50" gives (0 * 60 + 1) * 60 + 2 = 62 seconds, hence 6250. Widening the hours to 64
    // bits first keeps even a saturated hour value from overflowing.
    return ((int64_t(toInt(parts[0])) * 60 + toInt(parts[1])) * 60 + toInt(seconds[0])) * 100 + centis;
}

// Splits at the first count - 1 commas; the last field keeps the rest.
QList<QByteArray> splitFields(const QByteArray &line, qsizetype count)
{
    QList<QByteArray> fields;
    qsizetype start = 0;
    // With a count of 3, "a,b,c,d" gives "a", "b" and "c,d". A line with too few commas gives
    // fewer fields, but there is always at least one and, for a count of 1 or more, never more
    // than the count.
    while (fields.size() + 1 < count) {
        const qsizetype comma = line.indexOf(',', start);
        if (comma < 0)
            break;
        fields.append(line.mid(start, comma - start));
        start = comma + 1;
    }
    fields.append(line.mid(start));
    return fields;
}

// Lower-casing here lets the column comparisons in parse() ignore case. An empty value still gives
// one empty name, which matches no column.
QList<QByteArray> formatNames(const QByteArray &value)
{
    QList<QByteArray> names = value.split(',');
    for (QByteArray &name : names)
        name = name.trimmed().toLower();
    return names;
}

// Legacy values hold the column (1 to 3) in the low two bits, with 4 added for the top row and 8
// for the middle one. So 2 stays 2, 6 becomes 2 + 6 = 8 and 10 becomes 2 + 3 = 5. The 4 bit is
// tested first and wins when both are set.
int legacyAlignment(int value)
{
    return (value & 3) + ((value & 4) ? 6 : (value & 8) ? 3 : 0);
}

} // namespace

std::optional<VLASSScript> VLASSScript::parse(const QByteArray &script)
{
    enum class Section { None, Info, Styles, LegacyStyles, Events, Other };
    VLASSScript result;
    bool sawSection = false;
    Section section = Section::None;
    QList<QByteArray> styleFormat;
    QList<QByteArray> eventFormat;

    for (QByteArray line : script.split('\n')) {
        // Splitting at '\n' leaves the '\r' of CRLF text on the line, and trimming removes it.
        line = line.trimmed();
        if (line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // Any bracketed line counts as a section header, known or not. An unknown one selects
            // Other, so its rows are ignored instead of being read as part of the section before
            // it.
            sawSection = true;
            const QByteArray name = line.mid(1, line.size() - 2).trimmed().toLower();
            section = name == "script info" ? Section::Info
                : name == "v4+ styles"      ? Section::Styles
                : name == "v4 styles"       ? Section::LegacyStyles
                : name == "events"          ? Section::Events
                                            : Section::Other;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Both a missing colon and a colon in first place leave no key to look up.
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        switch (section) {
        case Section::Info:
            if (key == "playresx")
                result.playResX = toInt(value);
            else if (key == "playresy")
                result.playResY = toInt(value);
            break;
        case Section::Styles:
        case Section::LegacyStyles:
            if (key == "format") {
                styleFormat = formatNames(value);
            } else if (key == "style" && !styleFormat.isEmpty()) {
                // Because splitFields() never returns more fields than the format has names,
                // indexing styleFormat with the field index stays in range. A shorter row leaves
                // the remaining members at their defaults.
                const QList<QByteArray> fields = splitFields(value, styleFormat.size());
                Style style;
                for (qsizetype i = 0; i < fields.size(); ++i) {
                    const QByteArray &name = styleFormat[i];
                    const QByteArray field = fields[i].trimmed();
                    if (name == "name") style.name = field;
                    else if (name == "fontname") style.fontName = field;
                    else if (name == "fontsize") style.fontSize = field.toDouble();
                    else if (name == "primarycolour") style.primaryColour = toColour(field);
                    else if (name == "secondarycolour") style.secondaryColour = toColour(field);
                    else if (name == "outlinecolour" || name == "tertiarycolour") style.outlineColour = toColour(field);
                    else if (name == "backcolour") style.backColour = toColour(field);
                    else if (name == "bold") style.bold = toInt(field);
                    else if (name == "italic") style.italic = toInt(field);
                    else if (name == "underline") style.underline = toInt(field);
                    else if (name == "strikeout") style.strikeOut = toInt(field);
                    else if (name == "alignment")
                        style.alignment = section == Section::LegacyStyles ? legacyAlignment(toInt(field)) : toInt(field);
                    else if (name == "marginl") style.marginL = toInt(field);
                    else if (name == "marginr") style.marginR = toInt(field);
                    else if (name == "marginv") style.marginV = toInt(field);
                }
                result.styles.append(style);
            }
            break;
        case Section::Events:
            if (key == "format") {
                eventFormat = formatNames(value);
            } else if (key == "dialogue" && !eventFormat.isEmpty()) {
                const QList<QByteArray> fields = splitFields(value, eventFormat.size());
                Dialog dialog;
                for (qsizetype i = 0; i < fields.size(); ++i) {
                    const QByteArray &name = eventFormat[i];
                    // Unlike style fields, event fields are not trimmed up front, so blanks at the
                    // start of the text or effect survive. The style and name columns trim for
                    // themselves, and the number converters do so inside.
                    const QByteArray &field = fields[i];
                    if (name == "layer") dialog.layer = toInt(field);
                    else if (name == "readorder") dialog.readOrder = toInt(field);
                    else if (name == "start") dialog.start = toCentiseconds(field);
                    else if (name == "end") dialog.end = toCentiseconds(field);
                    else if (name == "style") dialog.style = field.trimmed();
                    else if (name == "name") dialog.name = field.trimmed();
                    else if (name == "marginl") dialog.marginL = toInt(field);
                    else if (name == "marginr") dialog.marginR = toInt(field);
                    else if (name == "marginv") dialog.marginV = toInt(field);
                    else if (name == "effect") dialog.effect = field;
                    else if (name == "text") dialog.text = field;
                }
                result.dialogs.append(dialog);
            }
            break;
        default:
            break;
        }
    }
    // Text without a single section header is not taken for a script, whereas a script with
    // headers but no usable rows still gives a result with empty lists.
    if (!sawSection)
        return std::nullopt;
    return result;
}

std::optional<VLASSScript::Dialog> VLASSScript::splitDialog(const QByteArray &line)
{
    // Text is the ninth field, so its own commas are kept: "0,0,Default,,0,0,0,,Hi, you" gives the
    // text "Hi, you". The line carries no times, and start and end stay 0.
    const QList<QByteArray> fields = splitFields(line, 9);
    if (fields.size() != 9)
        return std::nullopt;
    Dialog dialog;
    dialog.readOrder = toInt(fields[0]);
    dialog.layer = toInt(fields[1]);
    dialog.style = fields[2].trimmed();
    dialog.name = fields[3].trimmed();
    dialog.marginL = toInt(fields[4]);
    dialog.marginR = toInt(fields[5]);
    dialog.marginV = toInt(fields[6]);
    dialog.effect = fields[7];
    QByteArray text = fields[8];
    // Only line breaks at the very end are removed; blanks and breaks inside the text remain.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    dialog.text = text;
    return dialog;
}
