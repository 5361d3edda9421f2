#pragma once

#include "rules/labels/VLRuleLabelFunction.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class VLRuleTarget;

// Texts that a rule's MATCHES comparisons captured, by group name.
using VLCapturedLabels = QMap<QString, QString>;

// Turns a naming pattern into an action's value: every label "{...}" is
// replaced by its value's text (a captured text, the value of an action type's
// key path, or the value of the label's key path, passed through the label's
// functions), then the action type's formatter converts the text.
//
// Stateless; runs on the caller's thread. Errors are messages; the rule
// executor turns them into its errors.
class VLRulePatternProcessor {
public:
    // The action's value, or an invalid QVariant. `error` receives the
    // message of the last failure: a formatter refusal ("Failed to format
    // value", no value) or a failed label function (the label's text is empty
    // and the value is still made). "script" values are taken verbatim.
    static QVariant processCapturedStrings(const QString &pattern, const QString &actionType, const VLRuleTarget &target,
                                           const VLCapturedLabels *captures, QString *error);
    // The pattern with its labels replaced, before the formatter. In
    // "destination" and "fileName" patterns each label's "/" becomes "-".
    static QString substitutedText(const QString &pattern, const QString &actionType, const VLRuleTarget &target,
                                   const VLCapturedLabels *captures, QString *error);
    // The second half of processCapturedStrings: the substituted text through
    // the action type's formatter (`pattern` names the value in warnings).
    static QVariant formattedValue(const QString &text, const QString &pattern, const QString &actionType,
                                   QString *error);
    // The text of one label (with or without braces).
    static QString processLabel(const QString &labelText, const VLRuleTarget &target, const VLCapturedLabels *captures,
                                QString *error);
    // A label's raw value: the captured text of the key path, else the value
    // at the key path of the action type of that name, else at the key path
    // itself; a key path the target cannot read gives its own text (with the
    // warning "No keypath for %@ found!"), nil gives "".
    static QVariant searchReplacementFor(const QString &keyPath, const VLRuleTarget &target,
                                         const VLCapturedLabels *captures);
    // The functions in order; the first that gives nothing ends the chain.
    static QVariant executeLabelFunctions(const QList<VLRuleLabelFunction> &functions, const QVariant &value,
                                          QString *error);
    // The text of a label value: numbers as whole numbers, lists joined with
    // ", ", dates in the short style, file locations as paths, pictures as
    // Base64 PNG, nil as "".
    static QString textForValue(const QVariant &value);
};
