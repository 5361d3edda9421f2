#pragma once

#include "ui/menus/VLMenu.h"

// The countries of the content-rating catalogue that the locale names, by
// display name; represented object = the country code.
class VLContentRatingLanguagesMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLContentRatingLanguagesMenu(QObject *parent = nullptr);
    static QStringList sortedCountryCodes();
};
