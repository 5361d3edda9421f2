/*
 * Translates between the rule model and what the action editor shows. On the way in, the catalogue
 * supplies the row for an action's type and the delegate makes the control that receives the
 * value; on the way out, the type comes from the row and the value from its control. Loading skips
 * what it cannot use, while saving is all or nothing.
 */
#include "ruleseditor/actions/VLActionEditorRows.h"

#include "ruleseditor/actions/VLRuleEditorDelegate.h"
#include "ruleseditor/actions/VLRuleValueControl.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"

#include "VLLogger.h"

namespace {

VLError rowError(const QString &description)
{
    // The errors made here share code 100, so only the description tells them apart.
    return VLError(VLActionEditorRows::ErrorDomain, 100,
        {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

} // namespace

QList<VLActionEditorRow> VLActionEditorRows::makeCriteria(
    const QList<std::shared_ptr<VLRuleAction>> &actions, QWidget *controlParent, VLError *error)
{
    const VLRuleEditorCriteriaLoader &catalogue = VLRuleEditorCriteriaLoader::sharedInstance();
    QList<VLActionEditorRow> rows;
    for (const std::shared_ptr<VLRuleAction> &action : actions) {
        const VLRuleActionRow *criterion = nullptr;
        if (action->actionType().isEmpty()) {
            VLLogWarning(QStringLiteral("No type in rule action: %1").arg(action->description()));
            vlSetError(error, rowError(QStringLiteral("No type information in rule action")));
        } else if (!(criterion = catalogue.findMatchingCriteria(action->actionType()))) {
            VLLogWarning(QStringLiteral("Invalid rule action type: %1").arg(action->actionType()));
            vlSetError(error, rowError(QStringLiteral("Invalid rule action type information")));
        }
        // Both failures above leave the pointer null and end here, so the loop goes on with the
        // next action even after an error was set.
        if (!criterion) {
            VLLogWarning(QStringLiteral("Failed to create action row for: %1").arg(action->description()));
            continue;
        }
        VLActionEditorRow row;
        row.criterion = *criterion;
        row.displayValue = VLRuleEditorDelegate::displayValueForCriterion(*criterion, controlParent);
        // The cast yields null for an action without a control. A nil value is not passed on,
        // which leaves the control as it was constructed.
        if (auto *control = dynamic_cast<VLRuleValueControl *>(row.displayValue.data());
            control && action->actionValue().isValid())
            control->setObjectValue(action->actionValue());
        rows.append(row);
    }
    return rows;
}

std::optional<QList<std::shared_ptr<VLRuleAction>>> VLActionEditorRows::makeRuleActionRows(
    const QList<VLActionEditorRow> &rows, VLError *error)
{
    QList<std::shared_ptr<VLRuleAction>> actions;
    for (const VLActionEditorRow &row : rows) {
        if (row.criterion.typeName.isEmpty()) {
            VLLogWarning(QStringLiteral("Invalid action type for rule: %1").arg(row.criterion.title));
            vlSetError(error, rowError(QStringLiteral("Invalid rule action")));
            // Drops the actions converted so far: if the second of 3 rows has no type, the first
            // is not returned either.
            return std::nullopt;
        }
        // Stays nil when the row has no value control.
        QVariant value;
        if (const auto *control = dynamic_cast<const VLRuleValueControl *>(row.displayValue.data()))
            value = control->objectValue();
        actions.append(std::make_shared<VLRuleAction>(row.criterion.typeName, value));
    }
    return actions;
}
