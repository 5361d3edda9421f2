/*
 * Lists the ratings of one video kind and country, read once at construction and kept in the
 * vocabulary's order.
 */
#include "ui/menus/VLContentRatingsMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLContentRatingsMenu::VLContentRatingsMenu(qint64 videoKind, const QString &countryCode, QObject *parent)
    : VLMenu(parent)
{
    for (const auto &[name, rating] : VLVocabularies::contentRatings(videoKind, countryCode))
        addItem(name, rating);
}
