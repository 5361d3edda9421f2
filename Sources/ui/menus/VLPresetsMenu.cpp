/*
 * Builds a menu with one item per preset, each holding a shared pointer to its preset, so the menu
 * keeps them alive. Lookups by row or identifier read that pointer back from the item; nothing
 * else is stored. The list is a snapshot taken in the constructor, so changed presets need a new
 * menu.
 */
#include "ui/menus/VLPresetsMenu.h"

#include "base/images/VLImageScaling.h"
#include "base/presets/VLPresetsController.h"

#include <QIcon>
#include <QPixmap>

VLPresetsMenu::VLPresetsMenu(VLPresetsController *controller, QObject *parent) : VLMenu(parent)
{
    if (!controller)
        controller = VLPresetsController::sharedController();
    for (const auto &preset : controller->builtinPresets())
        addPreset(preset);
    const QList<std::shared_ptr<VLPreset>> custom = controller->customPresets();
    if (custom.isEmpty())
        return;
    addSeparator();
    for (const auto &preset : custom) {
        if (!preset->name().isEmpty())
            addPreset(preset);
    }
}

std::shared_ptr<VLPreset> VLPresetsMenu::presetAt(int row) const
{
    // value() gives a null pointer when the row holds no preset, as for the separator.
    return representedObjectAt(row).value<std::shared_ptr<VLPreset>>();
}

// Built-in presets come first, so one of them wins over a custom preset with the same identifier.
int VLPresetsMenu::rowForIdentifier(const QString &identifier) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const std::shared_ptr<VLPreset> preset = presetAt(row);
        if (preset && preset->identifier() == identifier)
            return row;
    }
    return -1;
}

void VLPresetsMenu::addPreset(const std::shared_ptr<VLPreset> &preset)
{
    QStandardItem *item = addItemWithObject(preset->name(), QVariant::fromValue(preset));
    item->setToolTip(preset->toolTip());
    if (!preset->icon().isNull())
        item->setIcon(QIcon(QPixmap::fromImage(VLImageScaling::imageByScalingForMenuItem(preset->icon()))));
}
