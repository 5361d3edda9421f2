/*
 * Decides whether a predicate tree holds for a target and collects the named parts that MATCHES
 * patterns capture on the way. evaluate walks the tree and sends MATCHES nodes to evaluateMatch
 * and other comparisons to evaluateComparison; both fetch their operands through valueOf. Helpers
 * in the unnamed namespace report unusable operands by throwing EvaluationError, which these two
 * methods catch and turn into false plus an error text. A compound passes such an error up and
 * fails as a whole. Compiled patterns come from VLPredicatePatternCache, and invalidPatternReason
 * checks constant patterns without needing a target.
 */
#include "rules/predicate/VLPredicateEvaluator.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/formatters/VLValueFormatter.h"
#include "rules/predicate/VLPredicatePatternCache.h"
#include "rules/target/VLRuleTarget.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

using Op = VLPredicate::Operator;

struct EvaluationError {
    QString message;
};

bool isNil(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
}

// Both sides of a comparison must be folded with the same options, because the result may stay
// decomposed. With both options "É" splits into "E" and a combining accent, the accent is dropped,
// and case folding gives "e".
QString folded(const QString &text, int options)
{
    QString result = text;
    if (options & VLPredicate::DiacriticInsensitive) {
        const QString decomposed = result.normalized(QString::NormalizationForm_D);
        result.clear();
        for (const QChar c : decomposed) {
            if (c.category() != QChar::Mark_NonSpacing)
                result += c;
        }
    }
    if (options & VLPredicate::CaseInsensitive)
        result = result.toCaseFolded();
    return result;
}

int compareNumbers(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != QMetaType::Double && a.typeId() != QMetaType::Float && b.typeId() != QMetaType::Double &&
        b.typeId() != QMetaType::Float) {
        const bool aUnsigned = a.typeId() == QMetaType::ULongLong || a.typeId() == QMetaType::ULong;
        const bool bUnsigned = b.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULong;
        // Two signed integers are compared as 64-bit integers, since doubles merge neighbours
        // above 2^53: 9007199254740993 and 9007199254740992 would come out equal. An unsigned
        // 64-bit operand takes the double path, as its upper half does not fit qint64.
        if (!aUnsigned && !bUnsigned) {
            const qint64 x = a.toLongLong();
            const qint64 y = b.toLongLong();
            return x < y ? -1 : x > y ? 1 : 0;
        }
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : x > y ? 1 : 0;
}

bool valuesEqual(const QVariant &a, const QVariant &b, int options)
{
    if (isNil(a) || isNil(b))
        return isNil(a) && isNil(b);
    if (VLPredicateExpression::isNumber(a) && VLPredicateExpression::isNumber(b))
        return compareNumbers(a, b) == 0;
    if (isText(a) && isText(b))
        return folded(a.toString(), options) == folded(b.toString(), options);
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    if (a.typeId() == QMetaType::QUrl && b.typeId() == QMetaType::QUrl)
        return a.toUrl() == b.toUrl();
    if (isList(a) && isList(b)) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!valuesEqual(x[i], y[i], options))
                return false;
        }
        return true;
    }
    // There is no conversion between kinds: the number 5 and the text "5" are unequal, and that is
    // an answer, not an error.
    if (VLPredicateExpression::isNumber(a) || VLPredicateExpression::isNumber(b) || isText(a) || isText(b))
        return false;
    return a == b;
}

// -1, 0, 1; nullopt when either side is nil.
std::optional<int> order(const QVariant &a, const QVariant &b, int options)
{
    if (isNil(a) || isNil(b))
        return std::nullopt;
    if (VLPredicateExpression::isNumber(a) && VLPredicateExpression::isNumber(b))
        return compareNumbers(a, b);
    if (isText(a) && isText(b)) {
        // Text is ordered by character code, not by locale or numeric value: "10" comes before "9"
        // because "1" is below "9".
        const int result = folded(a.toString(), options).compare(folded(b.toString(), options));
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Two non-nil values without a common order, such as a number and a text or two lists, end up
    // here. valuesEqual gives a plain result for such a pair, but an ordering fails with an error.
    throw EvaluationError{QStringLiteral("Can't compare %1 with %2")
                              .arg(VLPredicateEvaluator::description(a), VLPredicateEvaluator::description(b))};
}

// Callers test for nil first, because nil is not text and would raise the error instead of giving
// a plain false.
QString requireText(const QVariant &value, const VLPredicate &predicate)
{
    if (!isText(value))
        throw EvaluationError{QStringLiteral("Can't do a substring operation with something that isn't a string (%1)")
                                  .arg(predicate.format())};
    return value.toString();
}

bool like(const QString &text, const QString &pattern, int options)
{
    // The pattern is folded before the lookup, so the compiled expression already suits folded
    // text and the options need not reach the cache.
    return VLPredicatePatternCache::likePattern(folded(pattern, options)).match(folded(text, options)).hasMatch();
}

QVariant valueOf(const VLPredicateExpression &expression, const VLRuleTarget &target)
{
    switch (expression.kind()) {
    case VLPredicateExpression::Kind::Constant:
        return expression.constantValue();
    case VLPredicateExpression::Kind::Self:
        return {};
    case VLPredicateExpression::Kind::Array: {
        QVariantList values;
        for (const VLPredicateExpression &element : expression.elements())
            values += valueOf(element, target);
        return values;
    }
    case VLPredicateExpression::Kind::KeyPath:
        break;
    }
    bool found = false;
    const QVariant value = target.valueForKeyPath(expression.keyPathText(), &found);
    if (!found)
        throw EvaluationError{QStringLiteral("[<record> valueForUndefinedKey:]: this class is not key value "
                                             "coding-compliant for the key %1.")
                                  .arg(expression.keyPathText())};
    return value;
}

// Serves both CONTAINS and IN, which passes its operands swapped. A list is searched for an equal
// element, so nil can be found in a list that holds nil; a text is searched for a substring, and
// other non-nil containers raise the error.
bool contains(const QVariant &container, const QVariant &element, int options, const VLPredicate &predicate)
{
    if (isNil(container))
        return false;
    if (isList(container)) {
        const QVariantList values = container.toList();
        return std::any_of(values.begin(), values.end(),
                           [&](const QVariant &value) { return valuesEqual(value, element, options); });
    }
    const QString text = requireText(container, predicate);
    if (isNil(element))
        return false;
    return folded(text, options).contains(folded(requireText(element, predicate), options));
}

bool compare(const VLPredicate &predicate, const VLRuleTarget &target)
{
    const QVariant left = valueOf(predicate.left(), target);
    const QVariant right = valueOf(predicate.right(), target);
    const int options = predicate.options();
    switch (predicate.comparisonOperator()) {
    case Op::Equal:
        return valuesEqual(left, right, options);
    case Op::NotEqual:
        return !valuesEqual(left, right, options);
    case Op::Less:
        // An ordering against nil must be false, so each fallback is chosen to fail its own test:
        // 1 is neither < 0 nor <= 0, and -1 is neither > 0 nor >= 0. Hence nil <= nil is false
        // although nil == nil holds.
        return order(left, right, options).value_or(1) < 0;
    case Op::LessOrEqual:
        return order(left, right, options).value_or(1) <= 0;
    case Op::Greater:
        return order(left, right, options).value_or(-1) > 0;
    case Op::GreaterOrEqual:
        return order(left, right, options).value_or(-1) >= 0;
    case Op::BeginsWith:
    case Op::EndsWith: {
        if (isNil(left) || isNil(right))
            return false;
        const QString text = folded(requireText(left, predicate), options);
        const QString part = folded(requireText(right, predicate), options);
        return predicate.comparisonOperator() == Op::BeginsWith ? text.startsWith(part) : text.endsWith(part);
    }
    case Op::Like:
        if (isNil(left) || isNil(right))
            return false;
        return like(requireText(left, predicate), requireText(right, predicate), options);
    case Op::Contains:
        return contains(left, right, options, predicate);
    case Op::In:
        return contains(right, left, options, predicate);
    case Op::Between: {
        // Bounds are inclusive and given as low, high. For 5 BETWEEN {1, 10} low is 1 and high is
        // -1, which holds; with {10, 1} low is -1 and the test fails. A right side without exactly
        // two elements gives false, and so does a nil bound.
        const QVariantList bounds = right.toList();
        if (bounds.size() != 2)
            return false;
        const auto low = order(left, bounds[0], options);
        const auto high = order(left, bounds[1], options);
        return low && high && *low >= 0 && *high <= 0;
    }
    // evaluate sends MATCHES to evaluateMatch, which also handles captures; here it gives a plain
    // false.
    case Op::Matches:
        break;
    }
    return false;
}

QString quotedDescription(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.]+$"));
    return plain.match(text).hasMatch() ? text : QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString VLPredicateEvaluator::description(const QVariant &value)
{
    if (isNil(value))
        return QStringLiteral("(null)");
    if (isList(value)) {
        const QVariantList values = value.toList();
        // Handled apart because joining no parts would leave an extra blank line between the
        // parentheses.
        if (values.isEmpty())
            return QStringLiteral("(\n)");
        QStringList parts;
        for (const QVariant &element : values)
            parts += QStringLiteral("    ") + quotedDescription(description(element));
        return QStringLiteral("(\n") + parts.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
    }
    // The offset in the format is fixed text, so the time must be converted to UTC first: 14:00 at
    // +02:00 prints as 12:00:00 +0000.
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().toString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toString();
}

// Gives the text that a MATCHES pattern runs on. Nil becomes empty text, so a pattern that accepts
// empty text can still hold. For other kinds the key path's formatter comes first, and only a null
// result from it falls through to description; an empty but non-null text counts as its answer.
QString VLPredicateEvaluator::formatAsString(const QVariant &value, const QString &keyPath)
{
    if (isText(value))
        return value.toString();
    if (isNil(value))
        return {};
    if (const auto formatter = VLRuleEditorCriteriaLoader::sharedInstance().formatterForType(keyPath)) {
        const QString text = formatter->stringForObjectValue(value);
        if (!text.isNull())
            return text;
    }
    return description(value);
}

bool VLPredicateEvaluator::evaluateComparison(const VLPredicate &predicate, const VLRuleTarget &target, QString *error)
{
    try {
        return compare(predicate, target);
    } catch (const EvaluationError &exception) {
        if (error)
            *error = QStringLiteral("Error evaluationg predicate %1 with object %2: %3!")
                         .arg(predicate.format(), QStringLiteral("<record>"), exception.message);
        return false;
    }
}

bool VLPredicateEvaluator::evaluateMatch(const VLPredicate &predicate, const VLRuleTarget &target,
                                         VLCapturedLabels *captures, QString *error)
{
    QString text;
    QString pattern;
    try {
        const QVariant left = valueOf(predicate.left(), target);
        const QString keyPath = predicate.left().kind() == VLPredicateExpression::Kind::KeyPath
                                    ? predicate.left().keyPathText()
                                    : QString();
        text = formatAsString(left, keyPath);
        const QVariant right = valueOf(predicate.right(), target);
        // A pattern that is not text gives false without an error, so an enclosing compound treats
        // it as an ordinary false.
        if (!isText(right))
            return false;
        pattern = right.toString();
    } catch (const EvaluationError &exception) {
        if (error)
            *error = QStringLiteral("Error evaluationg predicate %1 with object %2: %3!")
                         .arg(predicate.format(), QStringLiteral("<record>"), exception.message);
        return false;
    }

    // Kept as a local because regex and nameList refer into it until the method returns.
    const VLPredicatePatternCache::Match compiledPattern = VLPredicatePatternCache::matchPattern(pattern);
    const QRegularExpression &regex = compiledPattern.regex;
    const QStringList &nameList = compiledPattern.groupNames;
    if (!regex.isValid()) {
        if (error)
            *error = QStringLiteral("The value \u201c%1\u201d is invalid: %2 at offset %3")
                         .arg(regex.pattern(), regex.errorString())
                         .arg(regex.patternErrorOffset());
        qWarning("%s", qUtf8Printable(error ? *error : regex.errorString()));
        return false;
    }
    bool holds = false;
    // The first match already decides the result; the loop goes on through the rest for their
    // captures.
    for (auto it = regex.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        holds = true;
        for (int group = 1; group <= regex.captureCount() && group < nameList.size(); ++group) {
            // A start below 0 means the group took no part in this match, so it is skipped, while
            // a named group that matched empty text is still stored as empty.
            if (match.capturedStart(group) < 0 || nameList[group].isEmpty())
                continue;
            if (captures) {
                QString captured = match.captured(group);
                // Only spaces and tabs are trimmed, so line breaks stay. For a space, a tab, "S01"
                // and a space, start stops at 2 and end at 5, leaving "S01"; an all-blank capture
                // ends with start equal to end and is stored as empty text.
                qsizetype start = 0;
                qsizetype end = captured.size();
                while (start < end && (captured[start] == QLatin1Char(' ') || captured[start] == QLatin1Char('\t')))
                    ++start;
                while (end > start && (captured[end - 1] == QLatin1Char(' ') || captured[end - 1] == QLatin1Char('\t')))
                    --end;
                captures->insert(nameList[group], captured.mid(start, end - start));
            }
        }
    }
    return holds;
}

// Only a MATCHES with constant text can be checked ahead; a pattern from a key path becomes known
// at evaluation. A compound returns the first reason found, depth first, and a null string means
// that no such pattern is invalid.
QString VLPredicateEvaluator::invalidPatternReason(const VLPredicate &predicate)
{
    if (predicate.type() == VLPredicate::Type::Comparison) {
        if (predicate.comparisonOperator() != Op::Matches ||
            predicate.right().kind() != VLPredicateExpression::Kind::Constant || !isText(predicate.right().constantValue()))
            return QString();
        const QString pattern = predicate.right().constantValue().toString();
        const QRegularExpression &regex = VLPredicatePatternCache::matchPattern(pattern).regex;
        if (regex.isValid())
            return QString();
        return QStringLiteral("\u201c%1\u201d is not a valid pattern: %2").arg(pattern, regex.errorString());
    }
    for (const VLPredicate::Pointer &subpredicate : predicate.subpredicates()) {
        if (const QString reason = invalidPatternReason(*subpredicate); !reason.isEmpty())
            return reason;
    }
    return QString();
}

// captures is written by MATCHES and by a compound that ends without an error; for a constant or
// another comparison it stays as passed in. hasCaptures is reset first, so a compound that returns
// early on an error leaves it false.
bool VLPredicateEvaluator::evaluate(const VLPredicate &predicate, const VLRuleTarget &target,
                                    VLCapturedLabels *captures, bool *hasCaptures, QString *error)
{
    if (hasCaptures)
        *hasCaptures = false;
    switch (predicate.type()) {
    case VLPredicate::Type::True:
    case VLPredicate::Type::False:
        if (hasCaptures)
            *hasCaptures = true;
        return predicate.type() == VLPredicate::Type::True;
    case VLPredicate::Type::Comparison:
        if (predicate.comparisonOperator() == Op::Matches) {
            VLCapturedLabels found;
            const bool holds = evaluateMatch(predicate, target, &found, error);
            if (captures)
                *captures = found;
            if (hasCaptures)
                *hasCaptures = true;
            return holds;
        }
        return evaluateComparison(predicate, target, error);
    case VLPredicate::Type::And:
    case VLPredicate::Type::Or:
    case VLPredicate::Type::Not:
        break;
    }
    // AND and NOT start true and can only drop to false; OR starts false and can only rise to
    // true. An empty compound keeps its starting value.
    bool result = predicate.type() != VLPredicate::Type::Or;
    VLCapturedLabels merged;
    // The loop does not stop once the result is settled: later subpredicates still run, so their
    // captures are gathered and their errors still count.
    for (const VLPredicate::Pointer &subpredicate : predicate.subpredicates()) {
        VLCapturedLabels found;
        QString subError;
        const bool holds = evaluate(*subpredicate, target, &found, nullptr, &subError);
        // An error wins over the logic: without this return, NOT over a comparison with an unknown
        // key would turn the error's false into true. Captures gathered so far are not handed out.
        if (!holds && !subError.isEmpty()) {
            if (error)
                *error = subError;
            return false;
        }
        merged.insert(found);
        if (predicate.type() == VLPredicate::Type::And && !holds)
            result = false;
        else if (predicate.type() == VLPredicate::Type::Or && holds)
            result = true;
        else if (predicate.type() == VLPredicate::Type::Not && holds)
            result = false;
    }
    if (captures)
        *captures = merged;
    if (hasCaptures)
        *hasCaptures = true;
    return result;
}
