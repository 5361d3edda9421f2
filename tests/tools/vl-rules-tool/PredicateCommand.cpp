// predicate parse TEXT -> {"format", "compound"}
// predicate eval TEXT RECORD -> {"holds", "captures"}
#include "RulesToolCommand.h"

#include "rules/predicate/VLPredicate.h"
#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/target/VLRuleRecord.h"

namespace {

// Both forms parse the text first, so a syntax error is reported the same way for parse and eval.
// The argument count is checked together with the subcommand, which is why arguments[1] and, for
// eval, arguments[2] can be read without further checks.
int predicate(const QStringList &arguments)
{
    const bool parseOnly = arguments.size() == 2 && arguments[0] == QLatin1StringView("parse");
    const bool evaluate = arguments.size() == 3 && arguments[0] == QLatin1StringView("eval");
    if (!parseOnly && !evaluate)
        return fail(QStringLiteral("Usage: predicate parse TEXT | predicate eval TEXT RECORD"));
    QString error;
    const auto parsed = VLPredicate::parse(arguments[1], &error);
    if (!parsed)
        return fail(error);
    if (parseOnly)
        return printJson({{QStringLiteral("format"), parsed->format()},
                          {QStringLiteral("compound"), parsed->isCompound()}});

    const QByteArray json = readRecordArgument(arguments[2], &error);
    if (!error.isEmpty())
        return fail(error);
    const auto record = VLRuleRecord::fromJson(json, &error);
    if (!record)
        return fail(error);
    VLCapturedLabels captures;
    const bool holds = VLPredicateEvaluator::evaluate(*parsed, *record, &captures, nullptr, &error);
    // A false result has two meanings: the predicate does not hold, or it could not be evaluated.
    // The error text tells them apart, and a plain false is printed as "holds": false with exit
    // code 0.
    if (!holds && !error.isEmpty())
        return fail(error);
    QJsonObject captured;
    for (auto it = captures.cbegin(); it != captures.cend(); ++it)
        captured.insert(it.key(), it.value());
    return printJson({{QStringLiteral("holds"), holds}, {QStringLiteral("captures"), captured}});
}

const RulesToolCommand predicateRegistration("predicate", predicate);

} // namespace
