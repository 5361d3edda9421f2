/*
 * Fills the menu from the vocabulary's store countries in the order they come; storeFrontIDs plays
 * no part in that.
 */
#include "ui/menus/VLITunesCountryMenu.h"

VLITunesCountryMenu::VLITunesCountryMenu(QObject *parent) : VLMenu(parent)
{
    for (const auto &[name, identifier] : VLVocabularies::storeCountries())
        addItem(name, identifier);
}

VLVocabularies::NamedValues VLITunesCountryMenu::storeFrontIDs()
{
    return VLVocabularies::storeFrontIDs();
}
