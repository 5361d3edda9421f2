#include "ui/menus/VLTrackLanguagesMenu.h"

#include "core/vocabulary/VLVocabularies.h"

VLTrackLanguagesMenu::VLTrackLanguagesMenu(QObject *parent) : VLLanguagesMenu(parent)
{
    fill();
}

QStringList VLTrackLanguagesMenu::languageCodes() const
{
    return VLVocabularies::trackLanguageCodes();
}
