#pragma once

#include "ui/menus/VLMenu.h"

#include <VLMedia/VLPreset.h>

#include <memory>

class VLPresetsController;

Q_DECLARE_METATYPE(std::shared_ptr<VLPreset>)

// The conversion presets: the built-in ones, then, when there are custom
// presets, a separator and every custom preset that has a name. Items carry
// the preset itself as represented object, its tool tip and its icon scaled
// to 14 by 14.
class VLPresetsMenu : public VLMenu {
    Q_OBJECT

public:
    // The presets of `controller` (the shared controller when null).
    explicit VLPresetsMenu(VLPresetsController *controller = nullptr, QObject *parent = nullptr);

    std::shared_ptr<VLPreset> presetAt(int row) const;
    // The first row whose preset has the identifier; -1 when none.
    int rowForIdentifier(const QString &identifier) const;

private:
    void addPreset(const std::shared_ptr<VLPreset> &preset);
};
