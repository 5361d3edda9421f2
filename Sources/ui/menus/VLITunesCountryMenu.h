#pragma once

#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMenu.h"

// The online store's countries that the locale names, by display name;
// tag = the store-front id.
class VLITunesCountryMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLITunesCountryMenu(QObject *parent = nullptr);
    // Country code -> store-front id (130 entries).
    static VLVocabularies::NamedValues storeFrontIDs();
};
