/*
 * Maps the operator numbers used by criteria to predicate operators and English titles, and
 * operators back to numbers. One constant table backs all three lookups, each a linear scan. A
 * number or operator without a table row gives an empty optional, or a fallback title, and never
 * an error.
 */
#include "ruleseditor/predicate/VLPredicateCriterion.h"

#include <QtGlobal>

#include <array>

namespace {

struct OperatorEntry {
    int number;
    VLPredicate::Operator op;
    const char *title;
};

// QT_TRANSLATE_NOOP only marks the titles for extraction; the context has to stay VLRuleWindow
// because the editor translates them under that name. Numbers jump from 10 to 99, so a number must
// not be used as an array index.
constexpr std::array<OperatorEntry, 13> kOperators = {{
    {0, VLPredicate::Operator::Less, QT_TRANSLATE_NOOP("VLRuleWindow", "is less than")},
    {1, VLPredicate::Operator::LessOrEqual, QT_TRANSLATE_NOOP("VLRuleWindow", "is less than or equal to")},
    {2, VLPredicate::Operator::Greater, QT_TRANSLATE_NOOP("VLRuleWindow", "is greater than")},
    {3, VLPredicate::Operator::GreaterOrEqual, QT_TRANSLATE_NOOP("VLRuleWindow", "is greater than or equal to")},
    {4, VLPredicate::Operator::Equal, QT_TRANSLATE_NOOP("VLRuleWindow", "is")},
    {5, VLPredicate::Operator::NotEqual, QT_TRANSLATE_NOOP("VLRuleWindow", "is not")},
    {6, VLPredicate::Operator::Matches, QT_TRANSLATE_NOOP("VLRuleWindow", "matches")},
    {7, VLPredicate::Operator::Like, QT_TRANSLATE_NOOP("VLRuleWindow", "is like")},
    {8, VLPredicate::Operator::BeginsWith, QT_TRANSLATE_NOOP("VLRuleWindow", "begins with")},
    {9, VLPredicate::Operator::EndsWith, QT_TRANSLATE_NOOP("VLRuleWindow", "ends with")},
    {10, VLPredicate::Operator::In, QT_TRANSLATE_NOOP("VLRuleWindow", "in")},
    {99, VLPredicate::Operator::Contains, QT_TRANSLATE_NOOP("VLRuleWindow", "contains")},
    {100, VLPredicate::Operator::Between, QT_TRANSLATE_NOOP("VLRuleWindow", "between")},
}};

} // namespace

QString VLPredicateCriterion::operatorTitle(int number)
{
    for (const OperatorEntry &entry : kOperators)
        if (entry.number == number)
            return QString::fromLatin1(entry.title);
    // 11 has a title but no table row, so predicateOperator(11) is empty.
    return number == 11 ? QStringLiteral("custom") : QStringLiteral("unknown");
}

std::optional<VLPredicate::Operator> VLPredicateCriterion::predicateOperator(int number)
{
    for (const OperatorEntry &entry : kOperators)
        if (entry.number == number)
            return entry.op;
    return std::nullopt;
}

// Each operator occurs once in the table, so the result is unambiguous: Contains gives 99, and 99
// gives Contains again.
std::optional<int> VLPredicateCriterion::operatorNumber(VLPredicate::Operator op)
{
    for (const OperatorEntry &entry : kOperators)
        if (entry.op == op)
            return entry.number;
    return std::nullopt;
}
