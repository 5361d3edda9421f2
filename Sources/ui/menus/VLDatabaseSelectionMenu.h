#pragma once

#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMenu.h"

// The database that TV shows are looked up in: TheMovieDB 0, TheTVDB 1; tag = the "databaseForTvShow" setting.
class VLDatabaseSelectionMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLDatabaseSelectionMenu(QObject *parent = nullptr);
    // Title -> value, in menu order.
    static VLVocabularies::NamedValues databases();
};
