#include "ui/menus/VLContentRatingLanguagesMenu.h"

#include "core/vocabulary/VLVocabularies.h"

VLContentRatingLanguagesMenu::VLContentRatingLanguagesMenu(QObject *parent) : VLMenu(parent)
{
    for (const QString &code : sortedCountryCodes())
        addItemWithObject(VLVocabularies::countryDisplayName(code), code);
}

QStringList VLContentRatingLanguagesMenu::sortedCountryCodes()
{
    return VLVocabularies::contentRatingCountryCodes();
}
