#pragma once

#include "rules/catalogue/VLRuleActionRow.h"

#include <QList>

class QWidget;

// Serves the action rows of one rule state to the action editor: the rows
// offered, in catalogue order, and for a row its title or a new value control
// made by the row's factory.
class VLRuleEditorDelegate {
public:
    VLRuleEditorDelegate() = default;
    explicit VLRuleEditorDelegate(const QList<VLRuleActionRow> &criteria) : m_criteria(criteria) {}

    const QList<VLRuleActionRow> &criteria() const { return m_criteria; }
    void setCriteria(const QList<VLRuleActionRow> &criteria) { m_criteria = criteria; }

    int numberOfChildren() const { return int(m_criteria.size()); }
    const VLRuleActionRow &child(int index) const { return m_criteria.at(index); }
    // The index of the row of an action type, or -1.
    int indexOfType(const QString &typeName) const;

    // A new control for the row's value (each call makes another, owned by
    // `parent`), or nullptr for a row without a value.
    static QWidget *displayValueForCriterion(const VLRuleActionRow &row, QWidget *parent);

private:
    QList<VLRuleActionRow> m_criteria;
};
