#include "ui/menus/VLGenreIDMenu.h"

#include "core/vocabulary/VLGenresController.h"

#include <algorithm>
#include <utility>

VLGenreIDMenu::VLGenreIDMenu(qint64 videoKind, QObject *parent) : VLMenu(parent)
{
    // Only these kinds have a genre-id table; a home video has none.
    if (videoKind == 6 || videoKind == 9 || videoKind == 10) {
        const VLGenresController::GenreTable table = VLGenresController::genresForVideoKind(videoKind);
        QList<std::pair<QString, qint64>> items;
        for (auto it = table.begin(); it != table.end(); ++it)
            items.append({it.value(), it.key()});
        std::sort(items.begin(), items.end());
        for (const auto &[name, identifier] : items)
            addItem(name, identifier);
    }
    if (rowCount() == 0)
        addItem(QString(), 0);
}
