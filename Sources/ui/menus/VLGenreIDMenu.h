#pragma once

#include "ui/menus/VLMenu.h"

// The online store's genres of a kind of video (movie 9, TV show 10, music
// video 6), in plain order of their names; tag = the genre id. A kind without
// a genre table gives one empty item (tag 0).
class VLGenreIDMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLGenreIDMenu(qint64 videoKind, QObject *parent = nullptr);
};
