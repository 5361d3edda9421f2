// run --state STATE RECORD -> {"ok", "error", "record", "operations"}
#include "RulesToolCommand.h"

#include "rules/executor/VLRuleExecutor.h"
#include "rules/target/VLRuleRecord.h"

#include <QJsonArray>

namespace {

int run(const QStringList &input)
{
    QStringList arguments = input;
    const QString state = takeOption(arguments, QStringLiteral("--state"));
    // isEmpty covers both a missing --state and an empty one; unlike the catalogue command, this
    // one has no default state.
    if (state.isEmpty() || arguments.size() != 1)
        return fail(QStringLiteral("Usage: run --state STATE RECORD"));
    QString error;
    const QByteArray json = readRecordArgument(arguments[0], &error);
    if (!error.isEmpty())
        return fail(error);
    const auto record = VLRuleRecord::fromJson(json, &error);
    if (!record)
        return fail(error);
    VLRuleExecutor executor;
    QString runError;
    // The executor works on this record object, so the operations and the JSON read from it below
    // must come after the call.
    const bool ok = executor.executeRulesForObject(*record, state, &runError);
    QJsonArray operations;
    for (const auto &operation : record->operations())
        operations += QJsonObject{{QStringLiteral("name"), operation.name},
                                  {QStringLiteral("argument"), VLRuleRecord::jsonValue(operation.argument)}};
    // A run that ends with ok false still prints the full result and exits with 0, so callers must
    // look at "ok" and "error". Only bad arguments or an unreadable record go through fail.
    return printJson({{QStringLiteral("ok"), ok},
                      {QStringLiteral("error"), runError.isEmpty() ? QJsonValue() : QJsonValue(runError)},
                      {QStringLiteral("record"), record->toJsonObject()},
                      {QStringLiteral("operations"), operations}});
}

const RulesToolCommand runRegistration("run", run);

} // namespace
