/*
 * Builds the operands of a comparison and turns them back into predicate text. Each expression has
 * a kind that decides which of its members counts: the constant, the key path, the element list
 * or, for SELF, none. Formatting and equality both branch on that kind first and descend into
 * arrays recursively, then treat constants in the order nil, number, other. The text written here
 * is meant for VLPredicateParser, so quoting, the "#" before reserved words and the date form have
 * to match what that parser reads.
 */
#include "rules/predicate/VLPredicateExpression.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QTimeZone>

namespace {

// Seconds from the Unix epoch to the reference date 2001-01-01T00:00:00Z of
// CAST(n, "NSDate").
constexpr qint64 ReferenceDateOffset = 978307200;

// Unsigned values have their own branch because toLongLong() would turn those above the signed
// 64-bit maximum negative. Doubles get the fewest digits that still read back as the same value,
// so 2.0 becomes "2"; it is then parsed as an integer, which operator== still treats as equal.
QString formatNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return QString::number(value.toULongLong());
    default:
        return QString::number(value.toLongLong());
    }
}

} // namespace

bool VLPredicateExpression::isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The kind needs no assignment, since a new expression starts out as Constant.
VLPredicateExpression VLPredicateExpression::constant(const QVariant &value)
{
    VLPredicateExpression expression;
    expression.m_constant = value;
    return expression;
}

VLPredicateExpression VLPredicateExpression::keyPath(const QString &keyPath)
{
    VLPredicateExpression expression;
    expression.m_kind = Kind::KeyPath;
    expression.m_keyPath = keyPath;
    return expression;
}

VLPredicateExpression VLPredicateExpression::self()
{
    VLPredicateExpression expression;
    expression.m_kind = Kind::Self;
    return expression;
}

VLPredicateExpression VLPredicateExpression::array(const QList<VLPredicateExpression> &elements)
{
    VLPredicateExpression expression;
    expression.m_kind = Kind::Array;
    expression.m_elements = elements;
    return expression;
}

bool VLPredicateExpression::isReservedWord(const QString &word)
{
    static const QSet<QString> words = {
        QStringLiteral("AND"),      QStringLiteral("OR"),         QStringLiteral("NOT"),
        QStringLiteral("MATCHES"),  QStringLiteral("LIKE"),       QStringLiteral("BEGINSWITH"),
        QStringLiteral("ENDSWITH"), QStringLiteral("CONTAINS"),   QStringLiteral("IN"),
        QStringLiteral("BETWEEN"),  QStringLiteral("ANY"),        QStringLiteral("SOME"),
        QStringLiteral("ALL"),      QStringLiteral("NONE"),       QStringLiteral("NIL"),
        QStringLiteral("NULL"),     QStringLiteral("YES"),        QStringLiteral("TRUE"),
        QStringLiteral("NO"),       QStringLiteral("FALSE"),      QStringLiteral("SELF"),
        QStringLiteral("CAST"),     QStringLiteral("SUBQUERY"),   QStringLiteral("FUNCTION"),
        QStringLiteral("TRUEPREDICATE"), QStringLiteral("FALSEPREDICATE"), QStringLiteral("FIRST"),
        QStringLiteral("LAST"),     QStringLiteral("SIZE"),       QStringLiteral("UTI-CONFORMS-TO"),
        QStringLiteral("UTI-EQUALS")};
    // The set holds capitals only, so the word is raised first: "size" and "Size" both find SIZE.
    return words.contains(word.toUpper());
}

QString VLPredicateExpression::quoted(const QString &text)
{
    QString result;
    result.reserve(text.size() + 2);
    result += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            result += QLatin1Char('\\');
        result += c;
    }
    result += QLatin1Char('"');
    return result;
}

QString VLPredicateExpression::format() const
{
    switch (m_kind) {
    case Kind::Self:
        return QStringLiteral("SELF");
    case Kind::KeyPath: {
        // Each key is checked by itself, as only the reserved ones take the mark: "app.size"
        // becomes "app.#size". The parser drops the "#" again, so the stored path never contains
        // it.
        QStringList parts = m_keyPath.split(QLatin1Char('.'));
        for (QString &part : parts) {
            if (isReservedWord(part))
                part.prepend(QLatin1Char('#'));
        }
        return parts.join(QLatin1Char('.'));
    }
    case Kind::Array: {
        QStringList parts;
        for (const VLPredicateExpression &element : m_elements)
            parts += element.format();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::Constant:
        break;
    }
    if (!m_constant.isValid() || m_constant.isNull())
        return QStringLiteral("nil");
    if (m_constant.typeId() == QMetaType::QDateTime) {
        // Subtracting in whole milliseconds keeps the difference exact before the division. One
        // and a half seconds after the reference date gives CAST(1.500000, "NSDate"); earlier
        // dates give a negative number.
        const qint64 ms = m_constant.toDateTime().toMSecsSinceEpoch() - ReferenceDateOffset * 1000;
        return QStringLiteral("CAST(%1, \"NSDate\")").arg(QString::number(double(ms) / 1000.0, 'f', 6));
    }
    if (isNumber(m_constant))
        return formatNumber(m_constant);
    return quoted(m_constant.toString());
}

bool VLPredicateExpression::operator==(const VLPredicateExpression &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Self:
        return true;
    case Kind::KeyPath:
        return m_keyPath == other.m_keyPath;
    case Kind::Array:
        return m_elements == other.m_elements;
    case Kind::Constant:
        break;
    }
    // An invalid constant and a null one are the same nil, so nil equals nil and differs from any
    // other constant, 0 included.
    const bool nil = !m_constant.isValid() || m_constant.isNull();
    const bool otherNil = !other.m_constant.isValid() || other.m_constant.isNull();
    if (nil || otherNil)
        return nil == otherNil;
    if (isNumber(m_constant) && isNumber(other.m_constant))
        return m_constant.toDouble() == other.m_constant.toDouble();
    // Reached when at least one side is no number, so the text "1" never equals the number 1.
    if (m_constant.typeId() != other.m_constant.typeId())
        return false;
    return m_constant == other.m_constant;
}
