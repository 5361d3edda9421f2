/*
 * Adds an item for each title and value pair, using the vocabulary's title as the key for
 * localized().
 */
#include "ui/menus/VLVideoDefinitionMenu.h"

VLVideoDefinitionMenu::VLVideoDefinitionMenu(QObject *parent) : VLMenu(parent)
{
    for (const auto &[title, value] : videoDefinitions())
        addItem(localized(title.toUtf8().constData()), value);
}

VLVocabularies::NamedValues VLVideoDefinitionMenu::videoDefinitions()
{
    return VLVocabularies::videoDefinitions();
}
