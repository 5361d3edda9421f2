/*
 * Turns the vocabulary's title and value pairs into localized items, keeping the vocabulary's
 * order.
 */
#include "ui/menus/VLVideoKindMenu.h"

VLVideoKindMenu::VLVideoKindMenu(QObject *parent) : VLMenu(parent)
{
    for (const auto &[title, value] : videoKinds())
        addItem(localized(title.toUtf8().constData()), value);
}

VLVocabularies::NamedValues VLVideoKindMenu::videoKinds()
{
    return VLVocabularies::videoKinds();
}
