/*
 * Numbers the vocabulary's genre names by position, the first getting 1, then lists them by name,
 * so a row does not tell the tag.
 */
#include "ui/menus/VLGenreTypeMenu.h"

#include "base/vocabulary/VLVocabularies.h"

VLGenreTypeMenu::VLGenreTypeMenu(QObject *parent) : VLMenu(parent)
{
    addItemsInPlainOrder(genreTypes());
}

QMap<qint64, QString> VLGenreTypeMenu::genreTypes()
{
    QMap<qint64, QString> types;
    const QStringList names = VLVocabularies::genreTypes();
    for (qsizetype i = 0; i < names.size(); ++i)
        types.insert(i + 1, names[i]);
    return types;
}
