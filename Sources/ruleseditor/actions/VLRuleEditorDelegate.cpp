/*
 * Finds offered actions by type and has a row's factory make its value control.
 */
#include "ruleseditor/actions/VLRuleEditorDelegate.h"

#include "ruleseditor/actions/VLCriteriaViewFactory.h"

int VLRuleEditorDelegate::indexOfType(const QString &typeName) const
{
    for (qsizetype i = 0; i < m_criteria.size(); ++i)
        if (m_criteria[i].typeName == typeName)
            return int(i);
    return -1;
}

QWidget *VLRuleEditorDelegate::displayValueForCriterion(const VLRuleActionRow &row, QWidget *parent)
{
    const std::shared_ptr<const VLCriteriaViewFactory> factory = VLCriteriaViewFactory::factoryForRow(row);
    // The factory is dropped after this call; the frame is just the size and position the control
    // starts with.
    return factory ? factory->createView(QRect(0, 0, 150, 20), parent) : nullptr;
}
