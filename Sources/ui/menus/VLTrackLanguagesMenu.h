#pragma once

#include "ui/menus/VLLanguagesMenu.h"

// The languages of tracks (all of ISO 639-1), headed by "Undefined".
class VLTrackLanguagesMenu : public VLLanguagesMenu {
    Q_OBJECT

public:
    explicit VLTrackLanguagesMenu(QObject *parent = nullptr);
    QStringList languageCodes() const override;
    bool hasUndefinedLanguage() const override { return true; }
};
