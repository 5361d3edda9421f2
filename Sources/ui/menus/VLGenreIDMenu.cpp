#include "ui/menus/VLGenreIDMenu.h"

#include <VLMedia/metadata/VLGenreIDs.h>

VLGenreIDMenu::VLGenreIDMenu(qint64 videoKind, QObject *parent) : VLMenu(parent)
{
    // The framework's table, the one the written "geID" tag follows; a home
    // video has none.
    if (const auto table = VLGenreIDs::genreIDsForVideoKind(videoKind)) {
        QMap<qint64, QString> titleByTag;
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            titleByTag.insert(qint64(it.key()), it.value());
        addItemsInPlainOrder(titleByTag);
    }
    if (rowCount() == 0)
        addItem(QString(), 0);
}
