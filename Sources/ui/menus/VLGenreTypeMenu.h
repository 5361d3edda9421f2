#pragma once

#include "ui/menus/VLMenu.h"

#include <QMap>

// The 148 numeric genre types (ID3v1 with the Winamp extensions, numbered
// from 1), in plain (character code) order of their names; tag = the number.
class VLGenreTypeMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLGenreTypeMenu(QObject *parent = nullptr);
    // Number -> name.
    static QMap<qint64, QString> genreTypes();
};
