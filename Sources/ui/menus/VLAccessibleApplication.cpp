/*
 * Extends the children that Qt's application interface reports with the open pop-up menus.
 * childCount, indexOfChild and child share one numbering: Qt's own children first, then the menus
 * in the order openPopupMenus gives them. Nothing is cached, so an index holds only until a window
 * or menu opens or closes.
 */
#include "ui/menus/VLAccessibleApplication.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

// A null answer for other objects leaves them to the factories installed earlier and to Qt's own.
QAccessibleInterface *makeApplicationInterface(const QString &, QObject *object)
{
    return object == qApp ? new VLAccessibleApplication : nullptr;
}

// A submenu is reached through the item of the menu or menu bar it hangs from.
bool isSubmenu(const QMenu *menu)
{
    const QList<QObject *> holders = menu->menuAction()->associatedObjects();
    return std::any_of(holders.cbegin(), holders.cend(), [](QObject *holder) {
        return qobject_cast<QMenu *>(holder) || qobject_cast<QMenuBar *>(holder);
    });
}

} // namespace

void VLAccessibleApplication::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory(&makeApplicationInterface);
        // Asked for before (the accessibility bridge asks at start): made
        // again, now by the factory.
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(qApp);
        if (made && !dynamic_cast<VLAccessibleApplication *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    });
}

QList<QMenu *> VLAccessibleApplication::openPopupMenus()
{
    QList<QMenu *> menus;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(window);
        if (menu && menu->isVisible() && !isSubmenu(menu))
            menus.append(menu);
    }
    // topLevelWidgets promises no order, so sorting by address keeps a menu's index the same from
    // call to call.
    std::sort(menus.begin(), menus.end(), std::less<QMenu *>());
    return menus;
}

int VLAccessibleApplication::childCount() const
{
    return QAccessibleApplication::childCount() + int(openPopupMenus().size());
}

int VLAccessibleApplication::indexOfChild(const QAccessibleInterface *child) const
{
    const int index = QAccessibleApplication::indexOfChild(child);
    if (index >= 0 || !child)
        return index;
    // An object that is no menu casts to null, which is never in the list, so the result is -1.
    const int menu = int(openPopupMenus().indexOf(qobject_cast<QMenu *>(child->object())));
    return menu < 0 ? -1 : QAccessibleApplication::childCount() + menu;
}

QAccessibleInterface *VLAccessibleApplication::child(int index) const
{
    const int windows = QAccessibleApplication::childCount();
    if (index < windows)
        return QAccessibleApplication::child(index);
    const QList<QMenu *> menus = openPopupMenus();
    // With 2 windows and 1 menu, index 2 gives menus.at(0) and index 3 gives null.
    return index - windows < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index - windows)) : nullptr;
}
