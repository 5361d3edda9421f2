/*
 * Keeps a combo box and its VLMenu model in step: the menu turns values into rows, and rows back
 * into tags or objects. A user's choice arrives in choose(), which either runs the item's own
 * action or records the row in m_previousItem and emits triggered. That recorded row is where
 * revertSelection() goes back to.
 */
#include "ui/menus/VLPopUpButton.h"

#include "ui/menus/VLAccessibleComboBox.h"

#include <QLabel>

VLPopUpButton::VLPopUpButton(QWidget *parent) : QComboBox(parent)
{
    VLAccessibleComboBox::install();
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Qt emits activated for a user's choice but not for setCurrentIndex(), so showing a value
    // from code never reaches choose().
    connect(this, &QComboBox::activated, this, &VLPopUpButton::choose);
}

void VLPopUpButton::setMenu(VLMenu *menu)
{
    if (m_menu == menu)
        return;
    m_menu = menu;
    menu->setParent(this);
    // The combo box deletes the model it owned before.
    setModel(menu);
    // setModel() selects the first enabled row by itself; -1 undoes that, so nothing looks chosen
    // until a value is set.
    setCurrentIndex(-1);
    m_previousItem = -1;
}

void VLPopUpButton::setObjectValue(const QVariant &value)
{
    if (!m_menu)
        return;
    const QMetaType type = value.metaType();
    const bool isNumber = type == QMetaType::fromType<int>() || type == QMetaType::fromType<qint64>() ||
                          type == QMetaType::fromType<uint>() || type == QMetaType::fromType<quint64>() ||
                          type == QMetaType::fromType<double>();
    if (isNumber) {
        const int row = m_menu->rowForTag(value.toLongLong());
        if (row >= 0) {
            setCurrentIndex(row);
            return;
        }
    }
    // A number that matches no tag also lands here and is then looked up as an object.
    int row = m_menu->rowForObject(value);
    if (row < 0 && value.isValid())
        row = m_menu->itemForObject(value);
    m_previousItem = row;
    setCurrentIndex(row);
}

QVariant VLPopUpButton::objectValue() const
{
    const QVariant object = selectedObject();
    if (object.isValid())
        return object;
    const QVariant tag = m_menu ? m_menu->index(currentIndex(), 0).data(VLMenu::TagRole) : QVariant();
    return tag;
}

qint64 VLPopUpButton::selectedTag() const
{
    return m_menu ? m_menu->tagAt(currentIndex()) : 0;
}

QVariant VLPopUpButton::selectedObject() const
{
    return m_menu ? m_menu->representedObjectAt(currentIndex()) : QVariant();
}

void VLPopUpButton::revertSelection()
{
    setCurrentIndex(m_previousItem);
}

void VLPopUpButton::setTitle(const QString &title, QLabel *label)
{
    setAccessibleName(title);
    setAccessibleDescription(title);
    if (label)
        label->setBuddy(this);
}

void VLPopUpButton::choose(int row)
{
    if (!m_menu || row < 0)
        return;
    if (m_menu->index(row, 0).data(VLMenu::ActionRole).toBool()) {
        // m_previousItem is left alone here, so the action can still call revertSelection() to
        // show the item from before.
        m_menu->performAction(row, this);
        return;
    }
    m_previousItem = row;
    emit triggered();
}
