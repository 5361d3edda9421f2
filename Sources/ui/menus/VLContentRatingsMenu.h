#pragma once

#include "ui/menus/VLMenu.h"

// The content ratings of a kind of video in a country: first an empty item
// for no rating (tag VLNoContentRating), then the ratings ordered by their
// codes as text; tag = the rating code.
class VLContentRatingsMenu : public VLMenu {
    Q_OBJECT

public:
    VLContentRatingsMenu(qint64 videoKind, const QString &countryCode, QObject *parent = nullptr);
};
