/*
 * Fills the menu from the vocabulary's title and value pairs, in their order; only the shown title
 * is localized.
 */
#include "ui/menus/VLAdvisoryRatingMenu.h"

VLAdvisoryRatingMenu::VLAdvisoryRatingMenu(QObject *parent) : VLMenu(parent)
{
    for (const auto &[title, value] : advisoryRatings())
        addItem(localized(title.toUtf8().constData()), value);
}

VLVocabularies::NamedValues VLAdvisoryRatingMenu::advisoryRatings()
{
    return VLVocabularies::advisoryRatings();
}
