/*
 * Expands a printf-like format with arguments that know their own kind. vlFormatArguments() scans
 * the format once from left to right, reads flags, width, precision and conversion, takes the next
 * argument, has it converted to the form the conversion needs, and pads the result. A conversion
 * that does not match its argument therefore converts the value instead of misreading memory.
 * Conversions beyond the last argument print "(null)", and surplus arguments are ignored.
 */
#include "VLFormat.h"

int64_t VLFormatArgument::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed: return m_signed;
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<int64_t>(m_unsigned);
    case Kind::Double: return static_cast<int64_t>(m_double);
    // Text that is not a whole decimal number gives 0.
    case Kind::Text: return m_text.toLongLong();
    }
    return 0;
}

uint64_t VLFormatArgument::asUnsigned() const
{
    switch (m_kind) {
    // A negative value wraps modulo 2^64, so -1 printed with %x gives sixteen f digits.
    case Kind::Signed: return static_cast<uint64_t>(m_signed);
    case Kind::Unsigned:
    case Kind::Pointer: return m_unsigned;
    case Kind::Double: return static_cast<uint64_t>(m_double);
    case Kind::Text: return m_text.toULongLong();
    }
    return 0;
}

double VLFormatArgument::asDouble() const
{
    switch (m_kind) {
    case Kind::Signed: return double(m_signed);
    case Kind::Unsigned:
    case Kind::Pointer: return double(m_unsigned);
    case Kind::Double: return m_double;
    case Kind::Text: return m_text.toDouble();
    }
    return 0;
}

QString VLFormatArgument::asText() const
{
    switch (m_kind) {
    case Kind::Signed: return QString::number(m_signed);
    case Kind::Unsigned: return QString::number(m_unsigned);
    case Kind::Pointer: return QStringLiteral("0x") + QString::number(m_unsigned, 16);
    // QString::number() keeps six significant digits by default, so 3.14159265 prints as 3.14159
    // through %@ or %s.
    case Kind::Double: return QString::number(m_double);
    case Kind::Text: return m_text;
    }
    return {};
}

namespace {

QString pad(QString text, int width, bool leftAlign, QChar fill)
{
    // The width is a minimum: longer text is returned whole, never cut.
    if (width <= text.size())
        return text;
    const int missing = width - int(text.size());
    if (leftAlign)
        return text + QString(missing, QChar(' '));
    // Zeros belong between the sign and the digits: "-42" at width 6 becomes "-00042", not
    // "000-42".
    if (fill == QChar('0') && !text.isEmpty() && (text[0] == QChar('-') || text[0] == QChar('+')))
        return text.left(1) + QString(missing, fill) + text.mid(1);
    return QString(missing, fill) + text;
}

} // namespace

QString vlFormatArguments(const QString &format, std::initializer_list<VLFormatArgument> arguments)
{
    QString out;
    out.reserve(format.size() + 16);
    // Moves on only when a known conversion takes an argument; "%%" and unknown conversions leave
    // it where it is.
    auto next = arguments.begin();
    const int n = int(format.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = format[i];
        // A lone "%" at the very end has nothing after it to read and is copied as text.
        if (c != QChar('%') || i + 1 >= n) {
            out += c;
            continue;
        }
        int j = i + 1;
        if (format[j] == QChar('%')) {
            out += QChar('%');
            i = j;
            continue;
        }
        bool leftAlign = false, zeroPad = false, plus = false;
        while (j < n && (format[j] == QChar('-') || format[j] == QChar('0') || format[j] == QChar('+') || format[j] == QChar(' '))) {
            if (format[j] == QChar('-')) leftAlign = true;
            if (format[j] == QChar('0')) zeroPad = true;
            if (format[j] == QChar('+')) plus = true;
            ++j;
        }
        int width = 0;
        while (j < n && format[j].isDigit())
            width = width * 10 + format[j++].digitValue();
        // -1 means that no precision was given, which keeps "%f" (six decimals) apart from "%.f"
        // (none).
        int precision = -1;
        if (j < n && format[j] == QChar('.')) {
            precision = 0;
            ++j;
            while (j < n && format[j].isDigit())
                precision = precision * 10 + format[j++].digitValue();
        }
        // Length modifiers are skipped because the argument carries its own type: "%lld" works
        // like "%d".
        while (j < n && QStringLiteral("hlqLzjt").contains(format[j]))
            ++j;
        // The format ended inside a conversion, as in "abc%-5"; the unfinished part is copied from
        // its "%" on.
        if (j >= n) {
            out += format.mid(i);
            break;
        }
        const QChar conversion = format[j];
        if (!QStringLiteral("@diuxXoscfFgGeEpC").contains(conversion)) {
            // Not a conversion we know: keep the text as it stands.
            out += format.mid(i, j - i + 1);
            i = j;
            continue;
        }
        // From here on i stands on the conversion character, so the loop's ++i resumes right after
        // it on both paths below.
        i = j;
        if (next == arguments.end()) {
            out += QStringLiteral("(null)");
            continue;
        }
        const VLFormatArgument &arg = *next++;
        // Left alignment overrides the zero flag, since zeros after a number would change its
        // value.
        const QChar fill = (zeroPad && !leftAlign) ? QChar('0') : QChar(' ');
        QString text;
        switch (conversion.unicode()) {
        case 'd':
        case 'i': {
            const int64_t v = arg.asSigned();
            text = QString::number(v);
            if (plus && v >= 0)
                text.prepend(QChar('+'));
            break;
        }
        case 'u': text = QString::number(arg.asUnsigned()); break;
        case 'x': text = QString::number(arg.asUnsigned(), 16); break;
        case 'X': text = QString::number(arg.asUnsigned(), 16).toUpper(); break;
        case 'o': text = QString::number(arg.asUnsigned(), 8); break;
        case 'p': text = QStringLiteral("0x") + QString::number(arg.asUnsigned(), 16); break;
        case 'c':
        case 'C': text = QChar(char16_t(arg.asUnsigned())); break;
        case 'f':
        case 'F': text = QString::number(arg.asDouble(), 'f', precision < 0 ? 6 : precision); break;
        case 'e':
        case 'E': text = QString::number(arg.asDouble(), conversion.toLatin1(), precision < 0 ? 6 : precision); break;
        case 'g':
        case 'G': text = QString::number(arg.asDouble(), conversion.toLatin1(), precision < 0 ? 6 : precision); break;
        default: // s and @
            text = arg.asText();
            // The precision cuts the text before the width pads it: "%5.2s" with "abc" gives three
            // spaces and "ab".
            if (precision >= 0)
                text.truncate(precision);
            break;
        }
        // For "%06.2f" with -3.14159 the text is "-3.14", five characters, and padding to six with
        // zeros gives "-03.14".
        out += pad(text, width, leftAlign, fill);
    }
    return out;
}
