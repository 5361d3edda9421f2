#pragma once

#include <QAccessibleObject>
#include <QList>

class QMenu;

// What assistive technology sees of the application: its windows, and the
// pop-up menus open on screen (the grid's context menu, the menus of the
// editors' buttons). Qt lists neither a pop-up window among the
// application's children nor a menu among its parent widget's, so the items
// of a pop-up menu were in no accessibility tree; only the menu bar's menus
// were, through their menu items. An open pop-up menu is listed after the
// windows, as other toolkits list theirs; its submenus hang from its items.
// Main thread.
class VLAccessibleApplication : public QAccessibleApplication {
public:
    // Makes this the application's interface for the rest of the process;
    // once is enough. An interface made before it is replaced.
    static void install();

    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *child(int index) const override;

    // The pop-up menus open now that hang from no menu or menu bar, in a
    // stable order.
    static QList<QMenu *> openPopupMenus();
};
