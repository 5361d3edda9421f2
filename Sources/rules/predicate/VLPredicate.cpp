/*
 * Builds predicate trees and turns them back into format text. The three factories fill a fresh
 * object and return it as a pointer to const, so nodes can be shared between trees without
 * copying; parse hands its text to VLPredicateParser. format and operator== walk the tree
 * recursively, and the text gives empty compounds and NOT over several parts the same meaning as
 * VLPredicateEvaluator does.
 */
#include "rules/predicate/VLPredicate.h"

#include "rules/predicate/VLPredicateParser.h"

#include <QStringList>

VLPredicate::Pointer VLPredicate::comparison(const VLPredicateExpression &left, Operator op,
                                             const VLPredicateExpression &right, int options)
{
    auto predicate = std::make_shared<VLPredicate>();
    predicate->m_type = Type::Comparison;
    predicate->m_operator = op;
    predicate->m_options = options;
    predicate->m_left = left;
    predicate->m_right = right;
    return predicate;
}

// The type is stored unchecked, so callers must pass And, Or or Not. The list may be empty but
// must hold no null pointer, since format and operator== dereference its elements.
VLPredicate::Pointer VLPredicate::compound(Type type, const QList<Pointer> &subpredicates)
{
    auto predicate = std::make_shared<VLPredicate>();
    predicate->m_type = type;
    predicate->m_subpredicates = subpredicates;
    return predicate;
}

VLPredicate::Pointer VLPredicate::constant(bool value)
{
    auto predicate = std::make_shared<VLPredicate>();
    predicate->m_type = value ? Type::True : Type::False;
    return predicate;
}

VLPredicate::Pointer VLPredicate::parse(const QString &text, QString *error)
{
    return VLPredicateParser(text).parse(error);
}

QString VLPredicate::operatorName(Operator op)
{
    // There is no default branch, so a compiler can warn when a new operator lacks its name here.
    switch (op) {
    case Operator::Equal:
        return QStringLiteral("==");
    case Operator::NotEqual:
        return QStringLiteral("!=");
    case Operator::Less:
        return QStringLiteral("<");
    case Operator::LessOrEqual:
        return QStringLiteral("<=");
    case Operator::Greater:
        return QStringLiteral(">");
    case Operator::GreaterOrEqual:
        return QStringLiteral(">=");
    case Operator::Matches:
        return QStringLiteral("MATCHES");
    case Operator::Like:
        return QStringLiteral("LIKE");
    case Operator::BeginsWith:
        return QStringLiteral("BEGINSWITH");
    case Operator::EndsWith:
        return QStringLiteral("ENDSWITH");
    case Operator::Contains:
        return QStringLiteral("CONTAINS");
    case Operator::In:
        return QStringLiteral("IN");
    case Operator::Between:
        return QStringLiteral("BETWEEN");
    }
    return {};
}

QString VLPredicate::format() const
{
    switch (m_type) {
    case Type::True:
        return QStringLiteral("TRUEPREDICATE");
    case Type::False:
        return QStringLiteral("FALSEPREDICATE");
    case Type::Comparison: {
        // Options follow the operator in a fixed order, "c" before "d": LIKE with both set prints
        // as "LIKE[cd]".
        QString options;
        if (m_options & CaseInsensitive)
            options += QLatin1Char('c');
        if (m_options & DiacriticInsensitive)
            options += QLatin1Char('d');
        QString op = operatorName(m_operator);
        if (!options.isEmpty())
            op += QLatin1Char('[') + options + QLatin1Char(']');
        return m_left.format() + QLatin1Char(' ') + op + QLatin1Char(' ') + m_right.format();
    }
    case Type::And:
    case Type::Or:
    case Type::Not:
        break;
    }
    // Parentheses go round a nested compound even where precedence would not need them, so a AND
    // (b AND c) keeps its grouping in the text.
    const auto wrapped = [](const Pointer &predicate) {
        return predicate->isCompound() ? QLatin1Char('(') + predicate->format() + QLatin1Char(')') : predicate->format();
    };
    if (m_type == Type::Not) {
        if (m_subpredicates.size() == 1)
            return QStringLiteral("NOT ") + wrapped(m_subpredicates.first());
        // NOT over several subpredicates holds when none holds.
        return QStringLiteral("NOT (") + compound(Type::Or, m_subpredicates)->format() + QLatin1Char(')');
    }
    // An empty AND holds and an empty OR does not, so they print as constants. With one
    // subpredicate the join adds no operator and only that part's text remains.
    if (m_subpredicates.isEmpty())
        return m_type == Type::And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
    QStringList parts;
    for (const Pointer &predicate : m_subpredicates)
        parts += wrapped(predicate);
    return parts.join(m_type == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
}

bool VLPredicate::operator==(const VLPredicate &other) const
{
    if (m_type != other.m_type)
        return false;
    if (m_type == Type::Comparison)
        return m_operator == other.m_operator && m_options == other.m_options && m_left == other.m_left &&
               m_right == other.m_right;
    if (m_subpredicates.size() != other.m_subpredicates.size())
        return false;
    // Subpredicates are compared by content and in order: a AND b differs from b AND a. Constants
    // have none, so equal types are enough for them.
    for (qsizetype i = 0; i < m_subpredicates.size(); ++i) {
        if (!(*m_subpredicates[i] == *other.m_subpredicates[i]))
            return false;
    }
    return true;
}
