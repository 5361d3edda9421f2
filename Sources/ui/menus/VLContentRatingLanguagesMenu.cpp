/*
 * Makes one item per country code, in the order the vocabulary gives, showing the country's
 * display name and carrying the code itself.
 */
#include "ui/menus/VLContentRatingLanguagesMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLContentRatingLanguagesMenu::VLContentRatingLanguagesMenu(QObject *parent) : VLMenu(parent)
{
    for (const QString &code : sortedCountryCodes())
        addItemWithObject(VLVocabularies::countryDisplayName(code), code);
}

QStringList VLContentRatingLanguagesMenu::sortedCountryCodes()
{
    return VLVocabularies::contentRatingCountryCodes();
}
