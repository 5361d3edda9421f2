// catalogue [--state STATE] -> {"rows": [{title, type, keyPath, formatter, states}]}
#include "RulesToolCommand.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"

#include <QJsonArray>

namespace {

// Lists the criteria rows of the shared loader as JSON objects. takeOption works on a copy of the
// input and removes the option with its value, so whatever is left over is a usage error,
// including a bare --state with no value after it.
int catalogue(const QStringList &input)
{
    QStringList arguments = input;
    const QString state = takeOption(arguments, QStringLiteral("--state"));
    if (!arguments.isEmpty())
        return fail(QStringLiteral("Usage: catalogue [--state STATE]"));
    const VLRuleEditorCriteriaLoader &loader = VLRuleEditorCriteriaLoader::sharedInstance();
    // takeOption answers a null string when the option is absent, and that selects the default
    // criteria.
    const QList<VLRuleActionRow> rows = state.isNull() ? loader.defaultCriteria() : loader.criteriaForState(state);
    QJsonArray array;
    for (const VLRuleActionRow &row : rows) {
        // An empty formatter name becomes a JSON null, so the key is still there in each row.
        const QString formatter = VLValueFormatter::className(row.formatter);
        array.append(QJsonObject{
            {QStringLiteral("title"), row.title},
            {QStringLiteral("type"), row.typeName},
            {QStringLiteral("keyPath"), row.keyPath},
            {QStringLiteral("formatter"), formatter.isEmpty() ? QJsonValue() : QJsonValue(formatter)},
            {QStringLiteral("states"), QJsonArray::fromStringList(row.allowedStates)},
        });
    }
    return printJson({{QStringLiteral("rows"), array}});
}

const RulesToolCommand catalogueRegistration("catalogue", catalogue);

} // namespace
