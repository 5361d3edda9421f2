/*
 * Fills the language menu from its own constructor, where virtual calls already reach this
 * languageCodes().
 */
#include "ui/menus/VLSubtitleLanguagesMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLSubtitleLanguagesMenu::VLSubtitleLanguagesMenu(QObject *parent) : VLLanguagesMenu(parent)
{
    fill();
}

QStringList VLSubtitleLanguagesMenu::languageCodes() const
{
    return VLVocabularies::subtitleLanguageCodes();
}
