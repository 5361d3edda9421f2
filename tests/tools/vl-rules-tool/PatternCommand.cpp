// pattern [--type TYPE] PATTERN RECORD -> {"text", "value"}
#include "RulesToolCommand.h"

#include "rules/labels/VLRulePatternProcessor.h"
#include "rules/target/VLRuleRecord.h"

namespace {

// Works in two steps: substitutedText fills the pattern from the record, then formattedValue turns
// that text into the value for the type.
int pattern(const QStringList &input)
{
    QStringList arguments = input;
    const QString type = takeOption(arguments, QStringLiteral("--type"));
    if (arguments.size() != 2)
        return fail(QStringLiteral("Usage: pattern [--type TYPE] PATTERN RECORD"));
    QString error;
    const QByteArray json = readRecordArgument(arguments[1], &error);
    // The error text decides, not the bytes, so an empty file gets as far as fromJson.
    if (!error.isEmpty())
        return fail(error);
    const auto record = VLRuleRecord::fromJson(json, &error);
    if (!record)
        return fail(error);
    QString labelError;
    // For the type "script" both steps are skipped and the pattern itself is text and value.
    const bool verbatim = type == QLatin1StringView("script");
    const QString text =
        verbatim ? arguments[0] : VLRulePatternProcessor::substitutedText(arguments[0], type, *record, nullptr, &labelError);
    QString valueError;
    const QVariant value =
        verbatim ? QVariant(text) : VLRulePatternProcessor::formattedValue(text, arguments[0], type, &valueError);
    // An invalid value alone is no failure; it takes an error message as well.
    if (!value.isValid() && !valueError.isEmpty())
        return fail(valueError);
    return printJson({{QStringLiteral("text"), text}, {QStringLiteral("value"), VLRuleRecord::jsonValue(value)}});
}

const RulesToolCommand patternRegistration("pattern", pattern);

} // namespace
