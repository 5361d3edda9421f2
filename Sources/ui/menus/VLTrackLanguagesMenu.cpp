/*
 * Fills the menu only once this class's languageCodes() and hasUndefinedLanguage() overrides are
 * in effect.
 */
#include "ui/menus/VLTrackLanguagesMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLTrackLanguagesMenu::VLTrackLanguagesMenu(QObject *parent) : VLLanguagesMenu(parent)
{
    fill();
}

QStringList VLTrackLanguagesMenu::languageCodes() const
{
    return VLVocabularies::trackLanguageCodes();
}
