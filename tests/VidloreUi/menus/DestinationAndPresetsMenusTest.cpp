/*
 * Checks the destination menu, the presets menu and what a pop-up button offers to accessibility
 * tools. The destination menu grows as it is asked for folders: a lookup that finds no item adds
 * one, and a folder picked in its dialog ends up selected in the pop-up that is its delegate. The
 * presets menu is filled from a controller, whose settings lie in a temporary folder here. The
 * tests share no state, and each builds its own menus.
 */
#include "TestSupport.h"
#include "ui/menus/VLDestinationMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLPresetsMenu.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"

#include <QAccessible>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DestinationMenu, FixedItemsAndCustomFolders)
{
    const QTemporaryDir folders;
    // filePath only puts a path together, so neither folder exists on disk; the menu makes items
    // for them all the same.
    const QUrl first = QUrl::fromLocalFile(folders.filePath(QStringLiteral("first")));
    const QUrl second = QUrl::fromLocalFile(folders.filePath(QStringLiteral("second")));

    VLDestinationMenu menu;
    EXPECT_EQ(menu.titles(), QStringList({"Vidlore Folder", "Movies Folder", "-", "Current Location", "-", "Other..."}));
    EXPECT_EQ(menu.representedObjectAt(0).toUrl(), QUrl::fromLocalFile(VLApplication::defaultDestinationFolder()));
    EXPECT_EQ(menu.representedObjectAt(1).toUrl(), QUrl::fromLocalFile(VLApplication::moviesFolder()));
    // "Current Location" carries the null object, while "Other..." carries no object at all. The
    // two must stay apart, since one is a value to choose and the other only opens a dialog.
    EXPECT_TRUE(VLMenu::isNullObject(menu.representedObjectAt(3)));
    EXPECT_FALSE(menu.representedObjectAt(5).isValid());

    // None and the null object make no item.
    EXPECT_EQ(menu.itemForObject(QVariant()), -1);
    EXPECT_EQ(menu.itemForObject(VLMenu::nullObject()), -1);
    EXPECT_EQ(menu.rowCount(), 6);

    // itemForObject adds the folder it does not find and returns its row. The first custom folder
    // takes row 5, where "Other..." stood, and a separator comes in after the custom folders, so
    // six rows become nine after two folders.
    EXPECT_EQ(menu.itemForObject(first), 5);
    EXPECT_EQ(menu.itemForObject(second), 6);
    EXPECT_EQ(menu.numberOfCustomItems(), 2u);
    EXPECT_EQ(menu.titles(), QStringList({"Vidlore Folder", "Movies Folder", "-", "Current Location", "-", "first",
                                          "second", "-", "Other..."}));
    // A folder already listed is found, not added again; written with a
    // trailing slash it is another URL and another item.
    EXPECT_EQ(menu.itemForObject(first), 5);
    EXPECT_EQ(menu.itemForObject(QUrl::fromLocalFile(VLApplication::moviesFolder())), 1);
    EXPECT_EQ(menu.rowCount(), 9);
    const QUrl slashed = QUrl::fromLocalFile(folders.filePath(QStringLiteral("first")) + QLatin1Char('/'));
    // New folders go after the earlier custom ones and before the separator, hence row 7. The
    // title is still "first", as the trailing slash does not count for the name.
    EXPECT_EQ(menu.itemForObject(slashed), 7);
    EXPECT_EQ(menu.titles().at(7), QStringLiteral("first"));
}

TEST(DestinationMenu, ChosenFolderIsSelectedAsIfChosenByTheUser)
{
    const QTemporaryDir folders;
    const QString chosen = folders.filePath(QStringLiteral("chosen"));
    // The folder has to exist, because a dialog in Directory mode accepts only existing folders.
    ASSERT_TRUE(QDir().mkpath(chosen));
    QWidget window;
    auto *popUp = new VLPopUpButton(&window);
    auto *menu = new VLDestinationMenu();
    menu->setDelegate(popUp);
    popUp->setMenu(menu);
    popUp->setObjectValue(VLMenu::nullObject());
    int triggered = 0;
    QObject::connect(popUp, &VLPopUpButton::triggered, [&] { ++triggered; });

    const int other = popUp->findText(QStringLiteral("Other..."));
    popUp->setCurrentIndex(other);
    // Setting the index from code does not send activated, so the test sends it as a user's click
    // would.
    emit popUp->activated(other);
    // Picking "Other..." is not yet a choice: triggered must wait until a folder has been
    // accepted.
    EXPECT_EQ(triggered, 0);
    auto *dialog = window.findChild<QFileDialog *>(QLatin1String(VLDestinationMenu::ChooserObjectName));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->selectFile(chosen);
    // accept is protected in QFileDialog, so it is called by name through the meta-object system.
    QMetaObject::invokeMethod(dialog, "accept");

    // The chosen folder is looked at in the background first.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the choice to be taken"), [&] { return triggered == 1; }));
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(popUp->currentText(), QStringLiteral("chosen"));
    EXPECT_EQ(popUp->selectedObject().toUrl(), QUrl::fromLocalFile(chosen));
}

TEST(PresetsMenu, BuiltinsThenNamedCustomPresets)
{
    const QTemporaryDir settings;
    const QString path = settings.filePath(QStringLiteral("Vidlore.conf"));
    // The factory opens the same INI file at each call, and it captures the path by value so that
    // it does not depend on this scope. The defaults are declared before the controller, which
    // holds a pointer to them, and so are destroyed after it.
    VLUserDefaults defaults([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
    VLPresetsController controller(&defaults);
    const int builtins = int(VLPreset::presetIdentifiers().size());

    VLPresetsMenu plain(&controller);
    EXPECT_EQ(plain.rowCount(), builtins);
    EXPECT_FALSE(plain.titles().contains(QStringLiteral("-")));
    EXPECT_EQ(plain.presetAt(0)->identifier(), VLPreset::presetIdentifiers().first());
    const QModelIndex first = plain.index(0, 0);
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), plain.presetAt(0)->toolTip());

    std::shared_ptr<VLPreset> named = VLPreset(QString::fromLatin1(VLPresetPassthrough)).copy();
    named->setName(QStringLiteral("Mine"));
    std::shared_ptr<VLPreset> unnamed = named->copy();
    unnamed->setName(QString());
    controller.addPreset(unnamed);
    controller.addPreset(named);
    VLPresetsMenu withCustom(&controller);
    // Two presets were added but only two rows are new, the separator and "Mine": a preset without
    // a name gets no row.
    EXPECT_EQ(withCustom.rowCount(), builtins + 2);
    EXPECT_EQ(withCustom.titles().at(builtins), QStringLiteral("-"));
    // Equal shared pointers mean that the menu hands out the very object given to the controller,
    // not a copy.
    EXPECT_EQ(withCustom.presetAt(builtins + 1), named);
    // The search by identifier finds the custom row, not a built-in one, though the preset began
    // as a copy.
    EXPECT_EQ(withCustom.rowForIdentifier(named->identifier()), builtins + 1);

    // Icons are scaled for a menu.
    for (int row = 0; row < builtins; ++row) {
        const QIcon icon = withCustom.index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        if (icon.isNull())
            continue;
        const QSize size = icon.availableSizes().value(0);
        EXPECT_LE(size.width(), 14);
        EXPECT_LE(size.height(), 14);
    }
}

TEST(PopUpAccessibility, ItemsAreListedInMenuOrder)
{
    VLPopUpButton popUp;
    auto *menu = new VLMenu();
    for (const char *title : {"One", "Two", "Three"})
        menu->addItem(QLatin1String(title), 0);
    popUp.setMenu(menu);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&popUp);
    ASSERT_TRUE(accessible);
    QAccessibleInterface *list = nullptr;
    for (int i = 0; i < accessible->childCount(); ++i) {
        // The list is looked up by its role, since its position among the children of the pop-up
        // is not fixed here.
        if (accessible->child(i)->role() == QAccessible::List)
            list = accessible->child(i);
    }
    ASSERT_TRUE(list);
    QStringList items;
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->role() == QAccessible::ListItem)
            items.append(list->child(i)->text(QAccessible::Name));
    }
    EXPECT_EQ(items, QStringList({"One", "Two", "Three"}));
}

} // namespace
