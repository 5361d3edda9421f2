/*
 * Runs a label function through two lookups: its name gives a selector, and the selector gives a
 * row of one static table. The row says which kinds of value are accepted, how many arguments are
 * needed and how their texts are converted, and it holds the lambda that does the work.
 * executeRuleLabelFunction checks the name, the kind of value and the argument count before it
 * calls the lambda, so the lambdas index their arguments without checks of their own. An invalid
 * QVariant stands for a failed call throughout.
 */
#include "rules/labels/VLRuleLabelFunctions.h"

#include "VLLogger.h"
#include "base/text/VLTextHelpers.h"
#include "rules/formatters/VLPlainNumberFormatter.h"
#include "rules/releasename/VLReleaseNameParser.h"

#include <QDateTime>

#include <cstdlib>
#include <functional>

namespace {


// The values are separate bits, so that one operation can accept several kinds, as in Text | List.
enum Receiver { Text = 1, List = 2, Number = 4, Date = 8 };
enum class Argument { Unsigned64, Object };

using Call = std::function<QVariant(const QVariant &value, int receiver, const QVariantList &arguments)>;

// One row of the table. The length of arguments is the exact number a label must supply, and their
// order is the order in which the lambda receives them.
struct Operation {
    const char *function;
    const char *selector;
    int receivers;
    std::vector<Argument> arguments;
    Call call;
};

// Sorts a value into one receiver bit. An invalid or unsupported value gives 0, which matches no
// mask, so every operation refuses it.
int receiverOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: return Text;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: return List;
    case QMetaType::QDateTime:
    case QMetaType::QDate: return Date;
    default: return VLPlainNumberFormatter::isNumber(value) ? Number : 0;
    }
}

// Number text without locale or grouping, used for padding and for messages.
QString decimalText(const QVariant &number)
{
    switch (number.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = number.toDouble();
        // A whole value loses its decimal part: 3.0 gives "3", while 2.5 gives "2.5".
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    // Kept apart from the default case because values above the signed 64-bit maximum would turn
    // negative there.
    case QMetaType::ULongLong: return QString::number(number.toULongLong());
    case QMetaType::Bool: return number.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default: return QString::number(number.toLongLong());
    }
}

QStringList itemsOf(const QVariant &value)
{
    return value.toStringList();
}

// Applies map to a text, or to each item of a list, and returns the same shape it was given, so a
// later function in the label still sees a list where there was one.
QVariant mapItems(const QVariant &value, int receiver, QString (*map)(const QString &))
{
    if (receiver == Text)
        return map(value.toString());
    QStringList items = itemsOf(value);
    for (QString &item : items)
        item = map(item);
    return items;
}

QString lower(const QString &text) { return text.toLower(); }
QString upper(const QString &text) { return text.toUpper(); }

// Cuts at the last dot of the last path component: "a.tar.gz" gives "a.tar", and "/a.b/c" stays
// whole because its dot lies before the last slash. Text without a dot also stays whole, since -1
// is never greater than slash + 1.
QString deletingPathExtension(const QString &text)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot <= slash + 1)
        return text;
    return text.left(dot);
}

// Pads on the left up to length UTF-16 units and never shortens. The pad text is repeated and then
// cut to fit: "7" to length 4 with "ab" lacks 3 units, so "abab" is cut to "aba" and the result is
// "aba7". The fill is allocated in full, so callers must bound the length first.
QString paddedText(const QString &text, quint64 length, const QString &pad)
{
    // An empty pad has to leave here, because the loop below would never end with it.
    if (pad.isEmpty() || quint64(text.size()) >= length)
        return text;
    const qsizetype missing = qsizetype(length) - text.size();
    QString fill;
    fill.reserve(missing);
    while (fill.size() < missing)
        fill += pad;
    fill.truncate(missing);
    return fill + text;
}

QVariant limited(const QStringList &items, quint64 count)
{
    // The unsigned subtraction makes 0 wrap to the largest value, so a count of 0 returns the
    // whole list, as does a count above the size. With 5 items a count of 2 tests 1 < 5 and keeps
    // the first two.
    if (count - 1 < quint64(items.size()))
        return QStringList(items.mid(0, qsizetype(count)));
    return items;
}

// The calendar date in the system's time zone. A date with time is converted first, so a moment
// late in the UTC evening can fall on the next day; a plain date has no zone and is used as it is.
QDate localDate(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate();
    return value.toDateTime().toLocalTime().date();
}

// The text's 64-bit integer value: leading blanks, a sign and digits; 0 when
// the text does not begin with a number.
qint64 longLongValue(const QString &text)
{
    // Text after the digits is ignored, so "12abc" gives 12, and a number out of range is clamped
    // to the nearest 64-bit limit.
    const QByteArray bytes = text.trimmed().toLatin1();
    return std::strtoll(bytes.constData(), nullptr, 10);
}

// The table is built on the first call and not changed afterwards, which keeps the pointers handed
// out by operationForSelector valid. The selector texts are keys as well: the lookup and the pad
// length check compare them, so a renamed selector must be changed there too.
const std::vector<Operation> &operations()
{
    static const std::vector<Operation> table = [] {
        std::vector<Operation> ops;
        ops.push_back({"lower", "lowercaseString", Text | List, {},
                       [](const QVariant &v, int r, const QVariantList &) { return mapItems(v, r, lower); }});
        ops.push_back({"upper", "uppercaseString", Text | List, {},
                       [](const QVariant &v, int r, const QVariantList &) { return mapItems(v, r, upper); }});
        ops.push_back({"camelCase", "camelCaseString", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(camelCaseString(v.toString())); }});
        ops.push_back({"llamaCase", "llamaCaseString", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(llamaCaseString(v.toString())); }});
        ops.push_back({"snakeCase", "snakeCaseString", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(snakeCaseString(v.toString())); }});
        ops.push_back({"trainCase", "trainCaseString", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(trainCaseString(v.toString())); }});
        ops.push_back({"dotCase", "dotCaseString", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(dotCaseString(v.toString())); }});
        ops.push_back({"strip", "stringByDeletingPathExtension", Text, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(deletingPathExtension(v.toString())); }});
        ops.push_back({"clean", "stringByStandardizingTitle", Text, {}, [](const QVariant &v, int, const QVariantList &) {
                           return QVariant(stringByStandardizingTitle(v.toString()));
                       }});
        ops.push_back({"replace", "stringByReplacingOccurrencesOfString:withString:", Text,
                       {Argument::Object, Argument::Object}, [](const QVariant &v, int, const QVariantList &a) {
                           QString text = v.toString();
                           const QString find = a[0].toString();
                           // An empty find text would insert between every character.
                           if (!find.isEmpty())
                               text.replace(find, a[1].toString());
                           return QVariant(text);
                       }});
        ops.push_back({"capitalize", "capitalizedString", Text | List, {},
                       [](const QVariant &v, int r, const QVariantList &) { return mapItems(v, r, capitalizedString); }});
        ops.push_back({"day", "day", Date, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(QString::number(localDate(v).day())); }});
        ops.push_back({"month", "month", Date, {}, [](const QVariant &v, int, const QVariantList &) {
                           return QVariant(QString::number(localDate(v).month()));
                       }});
        ops.push_back({"year", "year", Date, {},
                       [](const QVariant &v, int, const QVariantList &) { return QVariant(QString::number(localDate(v).year())); }});
        // Two digits at least: 7 gives "07", while 12 and 123 stay as they are.
        ops.push_back({"pad", "pad", Number, {}, [](const QVariant &v, int, const QVariantList &) {
                           return QVariant(paddedText(decimalText(v), 2, QStringLiteral("0")));
                       }});
        // Padding is not tied to numbers: a text is padded as it stands, without being read as a
        // number.
        ops.push_back({"advancedPad", "stringByPaddingToLength:withString:", Number | Text,
                       {Argument::Unsigned64, Argument::Object}, [](const QVariant &v, int r, const QVariantList &a) {
                           const QString text = r == Number ? decimalText(v) : v.toString();
                           return QVariant(paddedText(text, a[0].toULongLong(), a[1].toString()));
                       }});
        // A text counts as a comma-separated list: "a, b,c" limited to 2 gives the list "a", "b".
        // The result is a list even when the value was a text.
        ops.push_back({"limit", "arrayByLimitingItemsTo:", List | Text, {Argument::Unsigned64},
                       [](const QVariant &v, int r, const QVariantList &a) {
                           QStringList items;
                           if (r == Text) {
                               for (const QString &piece : v.toString().split(QLatin1Char(',')))
                                   items.append(piece.trimmed());
                           } else {
                               items = itemsOf(v);
                           }
                           return limited(items, a[0].toULongLong());
                       }});
        ops.push_back({"anitomy", "stringByAnitomy:", Text, {Argument::Object},
                       [](const QVariant &v, int, const QVariantList &a) -> QVariant {
                           // An unknown category name, like a category without values in the text,
                           // gives an invalid result. No error message is set in either case, and
                           // the label ends up empty.
                           const auto category = VLReleaseNameParser::categoryForName(a[0].toString());
                           if (!category)
                               return {};
                           const QStringList values =
                               VLReleaseNameParser::values(VLReleaseNameParser::parse(v.toString()), *category);
                           return values.isEmpty() ? QVariant() : QVariant(values.join(QLatin1StringView(", ")));
                       }});
        return ops;
    }();
    return table;
}

// Finds the row by exact, case-sensitive selector; the pointer belongs to the static table and
// must not be deleted.
const Operation *operationForSelector(const QString &selector)
{
    for (const Operation &operation : operations())
        if (selector == QLatin1StringView(operation.selector))
            return &operation;
    return nullptr;
}

} // namespace

// Derives the name lookup from the same table, so a function added there can be called by name
// without a second list to maintain.
VLRuleLabelFunctions::VLRuleLabelFunctions()
{
    for (const Operation &operation : operations())
        m_functions.insert(QString::fromLatin1(operation.function), QString::fromLatin1(operation.selector));
}

const VLRuleLabelFunctions &VLRuleLabelFunctions::sharedInstance()
{
    static const VLRuleLabelFunctions instance;
    return instance;
}

// Lists appear in parentheses, such as "(a, b)", and dates in ISO form; an invalid value appears
// as "(null)". This is for messages only, as label text comes from textForValue.
QString VLRuleLabelFunctions::describe(const QVariant &value)
{
    switch (receiverOf(value)) {
    case Text: return value.toString();
    case List: return QLatin1Char('(') + value.toStringList().join(QLatin1StringView(", ")) + QLatin1Char(')');
    case Number: return decimalText(value);
    case Date:
        return value.metaType().id() == QMetaType::QDate ? value.toDate().toString(Qt::ISODate)
                                                         : value.toDateTime().toString(Qt::ISODate);
    default: return value.isValid() ? value.toString() : QStringLiteral("(null)");
    }
}

// Looks up, checks, converts and calls, in that order. On success error is left untouched, so a
// message from an earlier function in the chain survives.
QVariant VLRuleLabelFunctions::executeRuleLabelFunction(const VLRuleLabelFunction &function, const QVariant &value,
                                                        QString *error) const
{
    const auto found = m_functions.constFind(function.name());
    // The null test stands beside the lookup because Qt compares a null and an empty string as
    // equal, and the message tells the two apart.
    if (function.name().isNull() || found == m_functions.constEnd()) {
        if (error)
            *error = QStringLiteral("Failed to find selector for label function %1!")
                         .arg(function.name().isNull() ? QStringLiteral("(null)") : function.name());
        return {};
    }
    const QString &selector = found.value();
    const Operation *operation = operationForSelector(selector);
    const int receiver = receiverOf(value);
    // The mask test also refuses an invalid value, whose receiver is 0; "pad" on a text fails here
    // as well.
    if (!operation || !(operation->receivers & receiver)) {
        VLLogWarning(QStringLiteral("%1 does not respond to selector %2").arg(describe(value), selector));
        if (error)
            *error = QStringLiteral("%1 does not respond to selector with name %2!").arg(describe(value), selector);
        return {};
    }
    // The count must match exactly. An empty argument counts, so a trailing argument separator in
    // the label adds one.
    if (qsizetype(operation->arguments.size()) != function.arguments().size()) {
        VLLogWarning(QStringLiteral("Invalid number of arguments for selector %1: %2")
                                                    .arg(selector, describe(function.arguments())));
        if (error)
            *error = QStringLiteral("%1 invalid number of arguments for action %2!").arg(describe(value), selector);
        return {};
    }
    QVariantList arguments;
    for (size_t i = 0; i < operation->arguments.size(); ++i) {
        const QString &text = function.arguments()[qsizetype(i)];
        // A negative number wraps when made unsigned: "-1" becomes the largest 64-bit value. For
        // advancedPad that exceeds the limit below, and for limit it keeps the whole list.
        if (operation->arguments[i] == Argument::Unsigned64)
            arguments.append(QVariant::fromValue(quint64(longLongValue(text))));
        else
            arguments.append(text);
    }
    // Has to come before the call, because paddedText allocates the requested length. A length of
    // 4096 is still accepted, and 4097 is refused.
    if (selector == QLatin1StringView("stringByPaddingToLength:withString:")
        && arguments[0].toULongLong() > MaximumPadLength) {
        VLLogWarning(QStringLiteral("Invalid pad length for selector %1: %2")
                                                    .arg(selector, function.arguments()[0]));
        if (error)
            *error = QStringLiteral("%1 invalid pad length for action %2!").arg(describe(value), selector);
        return {};
    }
    return operation->call(value, receiver, arguments);
}
