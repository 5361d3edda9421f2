#pragma once

#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMenu.h"

// The video definitions SD, HD 720p, HD 1080p, 4K, in that order; tag = the record's "hd" value.
class VLVideoDefinitionMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLVideoDefinitionMenu(QObject *parent = nullptr);
    // Title -> value, in menu order.
    static VLVocabularies::NamedValues videoDefinitions();
};
