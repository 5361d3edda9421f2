#include "ui/menus/VLGenreTypeMenu.h"

#include "core/vocabulary/VLVocabularies.h"

#include <algorithm>
#include <utility>

VLGenreTypeMenu::VLGenreTypeMenu(QObject *parent) : VLMenu(parent)
{
    const QMap<qint64, QString> types = genreTypes();
    QList<std::pair<QString, qint64>> items;
    for (auto it = types.begin(); it != types.end(); ++it)
        items.append({it.value(), it.key()});
    std::sort(items.begin(), items.end());
    for (const auto &[name, number] : items)
        addItem(name, number);
}

QMap<qint64, QString> VLGenreTypeMenu::genreTypes()
{
    QMap<qint64, QString> types;
    const QStringList names = VLVocabularies::genreTypes();
    for (qsizetype i = 0; i < names.size(); ++i)
        types.insert(i + 1, names[i]);
    return types;
}
