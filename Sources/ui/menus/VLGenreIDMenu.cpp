#include "ui/menus/VLGenreIDMenu.h"

#include "core/vocabulary/VLGenresController.h"

VLGenreIDMenu::VLGenreIDMenu(qint64 videoKind, QObject *parent) : VLMenu(parent)
{
    // Only these kinds have a genre-id table; a home video has none.
    if (videoKind == 6 || videoKind == 9 || videoKind == 10)
        addItemsInPlainOrder(VLGenresController::genresForVideoKind(videoKind));
    if (rowCount() == 0)
        addItem(QString(), 0);
}
