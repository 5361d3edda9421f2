#pragma once

#include "ui/menus/VLLanguagesMenu.h"

// The languages the online metadata services answer in.
class VLMetadataLanguagesMenu : public VLLanguagesMenu {
    Q_OBJECT

public:
    explicit VLMetadataLanguagesMenu(QObject *parent = nullptr);
    QStringList languageCodes() const override;
};
