#pragma once

#include "ui/menus/VLMenu.h"

#include <QComboBox>
#include <QPointer>

class QLabel;

// A pop-up button over a VLMenu that shows a value by tag, by represented
// object, or by an item its menu makes for the value, and can go back to the
// item it showed before. Choosing an item emits `triggered` (the owner's
// action); an item with an action runs it instead.
class VLPopUpButton : public QComboBox {
    Q_OBJECT

public:
    explicit VLPopUpButton(QWidget *parent = nullptr);

    // Takes the menu (the button becomes its parent) and shows its items.
    void setMenu(VLMenu *menu);
    VLMenu *menu() const { return m_menu; }

    // A number selects the item with that tag (the previous item is kept);
    // any other value the first item whose represented object equals it,
    // else the item the menu makes for it. That item (or none) becomes the
    // previous item.
    void setObjectValue(const QVariant &value);
    // The chosen item's represented object, else its tag; invalid for none.
    QVariant objectValue() const;
    qint64 selectedTag() const;
    QVariant selectedObject() const;

    int previousItem() const { return m_previousItem; }
    void setPreviousItem(int row) { m_previousItem = row; }
    void revertSelection();

    // The accessible name and description, and the label naming it.
    void setTitle(const QString &title, QLabel *label = nullptr);

signals:
    void triggered();

private:
    void choose(int row);

    QPointer<VLMenu> m_menu;
    int m_previousItem = -1;
};
