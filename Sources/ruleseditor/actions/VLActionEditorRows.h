#pragma once

#include "ruleseditor/actions/VLActionEditorRow.h"

#include "rules/model/VLRuleAction.h"

#include <VLMedia/platform/VLError.h>

#include <QList>

#include <memory>
#include <optional>

class QWidget;

// The conversions between a rule's actions and the rows of the action editor.
class VLActionEditorRows {
public:
    // A row per action, in order, each with a new value control (parented to
    // `controlParent`) holding the action's value. Actions without a type or
    // of an unknown type are logged and left out; the rows are always given.
    static QList<VLActionEditorRow> makeCriteria(
        const QList<std::shared_ptr<VLRuleAction>> &actions, QWidget *controlParent, VLError *error = nullptr);
    // An action per row, in order, the value taken from the row's control as
    // it is; none with an error at the first row without an action type.
    static std::optional<QList<std::shared_ptr<VLRuleAction>>> makeRuleActionRows(
        const QList<VLActionEditorRow> &rows, VLError *error = nullptr);

    static inline const QString ErrorDomain = QStringLiteral("VLRuleEditorErrorDomain");
};
