/*
 * Calls fill from its own constructor, where the languageCodes override below is already in
 * effect.
 */
#include "ui/menus/VLMetadataLanguagesMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLMetadataLanguagesMenu::VLMetadataLanguagesMenu(QObject *parent) : VLLanguagesMenu(parent)
{
    fill();
}

QStringList VLMetadataLanguagesMenu::languageCodes() const
{
    return VLVocabularies::metadataLanguageCodes();
}
