#pragma once

#include "rules/labels/VLRuleLabelFunction.h"

#include <QHash>
#include <QString>
#include <QVariant>

// The label functions of naming patterns, called by name: the table maps each
// of the 18 function names to an operation, and the operation is called on
// whatever the value is (a text, a list of texts, a number or a date) with the
// function's text arguments converted to the operation's argument types.
//
// Made once, then only read: callable from any thread that runs rules.
class VLRuleLabelFunctions {
public:
    static const VLRuleLabelFunctions &sharedInstance();

    // Function name -> operation name.
    const QHash<QString, QString> &functions() const { return m_functions; }

    // The value after the function, or an invalid QVariant when the function
    // fails; the failure's message goes to `error` (not for every failure:
    // an operation that cannot be prepared only logs).
    QVariant executeRuleLabelFunction(const VLRuleLabelFunction &function, const QVariant &value,
                                      QString *error = nullptr) const;

    // Texts of values in log lines and messages.
    static QString describe(const QVariant &value);

    // Largest length advancedPad pads to.
    static constexpr quint64 MaximumPadLength = 4096;

private:
    VLRuleLabelFunctions();
    QHash<QString, QString> m_functions;
};
