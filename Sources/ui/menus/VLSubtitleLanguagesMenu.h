#pragma once

#include "ui/menus/VLLanguagesMenu.h"

// The languages of the subtitle service.
class VLSubtitleLanguagesMenu : public VLLanguagesMenu {
    Q_OBJECT

public:
    explicit VLSubtitleLanguagesMenu(QObject *parent = nullptr);
    QStringList languageCodes() const override;
};
