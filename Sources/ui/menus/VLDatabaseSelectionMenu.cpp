/*
 * Builds the menu from a small fixed table whose titles are shown as written, without going
 * through localized.
 */
#include "ui/menus/VLDatabaseSelectionMenu.h"

VLDatabaseSelectionMenu::VLDatabaseSelectionMenu(QObject *parent) : VLMenu(parent)
{
    for (const auto &[title, value] : databases())
        addItem(title, value);
}

VLVocabularies::NamedValues VLDatabaseSelectionMenu::databases()
{
    return {{QStringLiteral("TheMovieDB"), 0}, {QStringLiteral("TheTVDB"), 1}};
}
