/*
 * Holds a list of menu entries and builds a pop-up from it on request, so one factory can serve
 * several rows.
 */
#pragma once

#include "ruleseditor/actions/VLCriteriaViewFactory.h"

#include "rules/catalogue/VLRuleActionRow.h"

#include <QList>

// Makes pop-ups over a fixed list of values.
class VLRuleMenuPopUpFactory : public VLCriteriaViewFactory {
public:
    explicit VLRuleMenuPopUpFactory(const QList<VLRuleActionRow::ValueEntry> &menuItemArray);
    QWidget *createView(const QRect &frame, QWidget *parent) const override;
    const QList<VLRuleActionRow::ValueEntry> &menuItemArray() const { return m_menuItemArray; }

private:
    QList<VLRuleActionRow::ValueEntry> m_menuItemArray;
};
