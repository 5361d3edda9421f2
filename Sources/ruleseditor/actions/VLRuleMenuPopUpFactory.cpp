/*
 * Creates a new pop-up for each call from the list given at construction, with the parent passed
 * on to it.
 */
#include "ruleseditor/actions/VLRuleMenuPopUpFactory.h"

#include "ruleseditor/actions/VLRuleMenuPopUpButton.h"

VLRuleMenuPopUpFactory::VLRuleMenuPopUpFactory(const QList<VLRuleActionRow::ValueEntry> &menuItemArray)
    : m_menuItemArray(menuItemArray)
{
}

QWidget *VLRuleMenuPopUpFactory::createView(const QRect &frame, QWidget *parent) const
{
    return new VLRuleMenuPopUpButton(frame, m_menuItemArray, parent);
}
