/*
 * Builds an action's value in two stages: labels are replaced in the pattern, then the result goes
 * through the checks and the formatter of the action type. Each label is parsed, its raw value
 * looked up, its functions run on that value and the outcome turned into text. The value keeps its
 * own type until that last step, so date and number functions work on real dates and numbers. A
 * failed label adds empty text and does not stop the stages, while a refused format gives an
 * invalid QVariant.
 */
#include "rules/labels/VLRulePatternProcessor.h"

#include "VLLogger.h"
#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/formatters/VLArrayFormatter.h"
#include "rules/formatters/VLDateFormatter.h"
#include "rules/formatters/VLImageFormatter.h"
#include "rules/formatters/VLPlainNumberFormatter.h"
#include "rules/formatters/VLURLFormatter.h"
#include "rules/labels/VLRuleLabel.h"
#include "rules/labels/VLRuleLabelFunctions.h"
#include "rules/target/VLRuleTarget.h"

#include <QRegularExpression>

namespace {


// Types whose text is a path or part of one, where a slash coming from a label would add a folder
// level.
bool isPathType(const QString &actionType)
{
    return actionType == QLatin1StringView("destination") || actionType == QLatin1StringView("fileName");
}

// A destination must name an absolute folder that does not climb out of its
// parent, whatever the labels filled in.
bool isSafeDestination(const QString &text)
{
    QString path = text;
    // VLURLFormatter drops colons too, so they must go before the test: "/a/.:./b" would otherwise
    // pass and then become "/a/../b".
    path.remove(QLatin1Char(':'));
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // Whole components are compared, so a name such as "a..b" is accepted.
    for (const QString &component : path.split(QLatin1Char('/')))
        if (component == QLatin1StringView(".."))
            return false;
    return true;
}

// The details go to the log, while the caller gets a fixed message.
QString formatFailure(const QString &pattern, const QString &description, QString *error)
{
    VLLogWarning(QStringLiteral("Failed to format value: %1, %2").arg(pattern, description));
    if (error)
        *error = QStringLiteral("Failed to format value");
    return {};
}

} // namespace

QVariant VLRulePatternProcessor::processCapturedStrings(const QString &pattern, const QString &actionType,
                                                        const VLRuleTarget &target, const VLCapturedLabels *captures,
                                                        QString *error)
{
    // Script source is passed as written: braces are part of its language.
    if (actionType == QLatin1StringView("script"))
        return pattern;
    // The untouched pattern is passed along as well, so that warnings can show what the user wrote
    // and not just the filled-in text.
    return formattedValue(substitutedText(pattern, actionType, target, captures, error), pattern, actionType, error);
}

QVariant VLRulePatternProcessor::formattedValue(const QString &text, const QString &pattern, const QString &actionType,
                                                QString *error)
{
    // Checked after substitution, since a label's text can itself supply "..", even though its
    // slashes were replaced.
    if (actionType == QLatin1StringView("destination") && !isSafeDestination(text)) {
        formatFailure(pattern, QStringLiteral("\"%1\" is not an absolute folder path without \"..\"").arg(text), error);
        return {};
    }
    const std::unique_ptr<VLValueFormatter> formatter =
        VLRuleEditorCriteriaLoader::sharedInstance().formatterForType(actionType);
    // A type without a formatter takes the substituted text itself as its value.
    if (!formatter)
        return text;
    QVariant value;
    QString description;
    if (!formatter->getObjectValue(&value, text, &description)) {
        // A refusal without a description is passed on quietly: the value is invalid, but nothing
        // is logged and error stays as it was.
        if (!description.isEmpty())
            formatFailure(pattern, description, error);
        return {};
    }
    return value;
}

QString VLRulePatternProcessor::substitutedText(const QString &pattern, const QString &actionType,
                                                const VLRuleTarget &target, const VLCapturedLabels *captures,
                                                QString *error)
{
    // A label needs at least one character between the braces, so "{}" stays in the text as
    // written.
    static const QRegularExpression labelExpression(QStringLiteral("\\{([^\\}]+)\\}"),
                                                    QRegularExpression::CaseInsensitiveOption);
    QList<QRegularExpressionMatch> matches;
    for (auto it = labelExpression.globalMatch(pattern); it.hasNext();)
        matches.append(it.next());
    QString text = pattern;
    // From the last to the first, so that earlier positions stay valid and no
    // replacement text becomes a label.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        QString replacement = processLabel(it->captured(1), target, captures, error);
        // Done per label, so slashes typed in the pattern still separate folders:
        // "/Music/{artist}" with "AC/DC" gives "/Music/AC-DC".
        if (isPathType(actionType))
            replacement.replace(QLatin1Char('/'), QLatin1Char('-'));
        text.replace(it->capturedStart(), it->capturedLength(), replacement);
    }
    return text;
}

// Puts the steps for one label together. A failed function leaves an invalid value, which
// textForValue turns into empty text.
QString VLRulePatternProcessor::processLabel(const QString &labelText, const VLRuleTarget &target,
                                             const VLCapturedLabels *captures, QString *error)
{
    const VLRuleLabel label = VLRuleLabel::initWithString(labelText);
    const QVariant raw = searchReplacementFor(label.keyPath(), target, captures);
    return textForValue(executeLabelFunctions(label.functions(), raw, error));
}

QVariant VLRulePatternProcessor::searchReplacementFor(const QString &keyPath, const VLRuleTarget &target,
                                                      const VLCapturedLabels *captures)
{
    // A captured text comes before the target's own value of the same name; captures may be null
    // when there are none.
    if (captures) {
        const auto captured = captures->constFind(keyPath);
        if (captured != captures->constEnd())
            return captured.value();
    }
    const QString typeKeyPath = VLRuleEditorCriteriaLoader::sharedInstance().keyPathForType(keyPath);
    bool found = false;
    // A type's key path comes first, and a null one means that the label names a key path
    // directly. The found flag separates a key path that cannot be read from one that is read but
    // has no value.
    const QVariant value = target.valueForKeyPath(typeKeyPath.isNull() ? keyPath : typeKeyPath, &found);
    if (!found) {
        VLLogWarning(QStringLiteral("No keypath for %1 found!").arg(keyPath));
        return keyPath;
    }
    // An absent value becomes empty text, not an invalid one, so text functions still accept it
    // where they would refuse an invalid value.
    return value.isValid() ? value : QVariant(QString(QLatin1StringView("")));
}

QVariant VLRulePatternProcessor::executeLabelFunctions(const QList<VLRuleLabelFunction> &functions,
                                                       const QVariant &value, QString *error)
{
    const VLRuleLabelFunctions &table = VLRuleLabelFunctions::sharedInstance();
    QVariant current = value;
    // Each function receives the previous result, so order matters: limit turns "b, a" into a
    // list, and a following upper then works on each item.
    for (const VLRuleLabelFunction &function : functions) {
        current = table.executeRuleLabelFunction(function, current, error);
        if (!current.isValid())
            return {};
    }
    return current;
}

// Picks the text form by the value's stored type. Here an invalid value means a label without a
// result and gives an empty string that is not null.
QString VLRulePatternProcessor::textForValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType: return QString(QLatin1StringView(""));
    case QMetaType::QString: return value.toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: return VLArrayFormatter().stringForObjectValue(value);
    case QMetaType::QDateTime:
    case QMetaType::QDate: return VLDateFormatter().stringForObjectValue(value);
    case QMetaType::QUrl: return VLURLFormatter().stringForObjectValue(value);
    case QMetaType::QImage: return VLImageFormatter().stringForObjectValue(value);
    default:
        if (VLPlainNumberFormatter::isNumber(value))
            return VLPlainNumberFormatter::noStyleText(value);
        return value.toString();
    }
}
