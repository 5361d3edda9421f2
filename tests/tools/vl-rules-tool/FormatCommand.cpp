// format TYPE TEXT -> {"value"}: the action type's formatter on the text.
#include "RulesToolCommand.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/target/VLRuleRecord.h"

namespace {

// The type is looked up twice: a null key path means the type is unknown and fails, while a known
// type may still have no formatter.
int format(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return fail(QStringLiteral("Usage: format TYPE TEXT"));
    const VLRuleEditorCriteriaLoader &catalogue = VLRuleEditorCriteriaLoader::sharedInstance();
    if (catalogue.keyPathForType(arguments[0]).isNull())
        return fail(QStringLiteral("Unknown action type %1").arg(arguments[0]));
    const auto formatter = catalogue.formatterForType(arguments[0]);
    // Without a formatter the text comes back unchanged, as a JSON string.
    if (!formatter)
        return printJson({{QStringLiteral("value"), arguments[1]}});
    QVariant value;
    QString description;
    // The formatter turns the text into a typed QVariant, so the printed value need not be a
    // string.
    if (!formatter->getObjectValue(&value, arguments[1], &description))
        return fail(QStringLiteral("Failed to format value: %1").arg(description));
    return printJson({{QStringLiteral("value"), VLRuleRecord::jsonValue(value)}});
}

const RulesToolCommand formatRegistration("format", format);

} // namespace
