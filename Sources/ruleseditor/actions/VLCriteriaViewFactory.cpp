/*
 * Maps the control kind named in a catalogue row to the factory that makes such a control. The
 * caller gets a new factory each time and must check for null before using it.
 */
#include "ruleseditor/actions/VLCriteriaViewFactory.h"

#include "ruleseditor/actions/VLClassCriteriaViewFactory.h"
#include "ruleseditor/actions/VLRuleAppleScriptView.h"
#include "ruleseditor/actions/VLRuleImageView.h"
#include "ruleseditor/actions/VLRuleMenuPopUpFactory.h"
#include "ruleseditor/actions/VLRuleSmartFolderView.h"

std::shared_ptr<const VLCriteriaViewFactory> VLCriteriaViewFactory::factoryForRow(const VLRuleActionRow &row)
{
    switch (row.control) {
    case VLRuleActionRow::Control::ValueList:
        // The one kind that needs data from the row: its values become the menu, while the other
        // controls are built from frame and parent alone.
        return std::make_shared<VLRuleMenuPopUpFactory>(row.values);
    case VLRuleActionRow::Control::PatternField:
        return VLClassCriteriaViewFactory::forClass<VLRuleSmartActionView>();
    case VLRuleActionRow::Control::FolderField:
        return VLClassCriteriaViewFactory::forClass<VLRuleSmartFolderView>();
    case VLRuleActionRow::Control::ArtworkView:
        return VLClassCriteriaViewFactory::forClass<VLRuleImageView>();
    case VLRuleActionRow::Control::ScriptView:
        return VLClassCriteriaViewFactory::forClass<VLRuleAppleScriptView>();
    case VLRuleActionRow::Control::None:
        break;
    }
    // Reached for rows whose action takes no value.
    return nullptr;
}
