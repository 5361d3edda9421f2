/*
 * Presents a combo box as a control with a name, a value, one or two children and a read-only
 * text. The factory set by install makes the interface, and its methods read the live widget
 * instead of keeping state. The value from text(QAccessible::Value) is also what the text
 * interface counts and cuts, so the two cannot disagree.
 */
#include "ui/menus/VLAccessibleComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <mutex>

namespace {

QAccessibleInterface *makeComboBoxInterface(const QString &, QObject *object)
{
    if (auto *comboBox = qobject_cast<QComboBox *>(object))
        return new VLAccessibleComboBox(comboBox);
    return nullptr;
}

} // namespace

VLAccessibleComboBox::VLAccessibleComboBox(QComboBox *comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox)
{
}

void VLAccessibleComboBox::install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&makeComboBoxInterface); });
}

QComboBox *VLAccessibleComboBox::comboBox() const
{
    // The constructor accepts only a QComboBox, which is what lets this cast go unchecked.
    return static_cast<QComboBox *>(widget());
}

QString VLAccessibleComboBox::text(QAccessible::Text t) const
{
    QComboBox *box = comboBox();
    switch (t) {
    case QAccessible::Name: {
        // The label's text; a box without one is known by what it shows.
        const QString name = QAccessibleWidget::text(t);
        return name.isEmpty() ? box->currentText() : name;
    }
    case QAccessible::Value:
        return box->isEditable() && box->lineEdit() ? box->lineEdit()->text() : box->currentText();
    default:
        return QAccessibleWidget::text(t);
    }
}

int VLAccessibleComboBox::childCount() const
{
    // The list that pops up, and the text field of an editable box.
    return comboBox()->isEditable() && comboBox()->lineEdit() ? 2 : 1;
}

QAccessibleInterface *VLAccessibleComboBox::child(int index) const
{
    // The list is at index 0 whether or not the box is editable, so the numbers do not shift;
    // indexOfChild must keep the same numbering.
    if (index == 0)
        return QAccessible::queryAccessibleInterface(comboBox()->view());
    if (index == 1 && comboBox()->isEditable())
        return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
    return nullptr;
}

int VLAccessibleComboBox::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    if (child->object() == comboBox()->view())
        return 0;
    if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
        return 1;
    return -1;
}

QAccessible::State VLAccessibleComboBox::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = comboBox()->isEditable();
    state.expandable = true;
    // The view sits inside the pop-up, so its visibility tells whether the pop-up is open.
    // doAction decides by the same test.
    state.expanded = comboBox()->view()->isVisible();
    return state;
}

QStringList VLAccessibleComboBox::actionNames() const
{
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void VLAccessibleComboBox::doAction(const QString &actionName)
{
    if (actionName == showMenuAction() || actionName == pressAction()) {
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList VLAccessibleComboBox::keyBindingsForAction(const QString &) const
{
    return {};
}

void *VLAccessibleComboBox::interface_cast(QAccessible::InterfaceType type)
{
    // With two base classes the text interface has an address of its own, so the cast must come
    // before the pointer turns into void.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void VLAccessibleComboBox::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

QString VLAccessibleComboBox::text(int startOffset, int endOffset) const
{
    const QString value = text(QAccessible::Value);
    // A negative or too large end means the end of the text. For "Movie", (2, -1) gives "vie" and
    // (4, 2) gives an empty string.
    if (endOffset < 0 || endOffset > value.size())
        endOffset = int(value.size());
    // The end is settled first because std::clamp needs an upper bound that is not below 0.
    startOffset = std::clamp(startOffset, 0, endOffset);
    return value.mid(startOffset, endOffset - startOffset);
}

int VLAccessibleComboBox::characterCount() const
{
    return int(text(QAccessible::Value).size());
}

QString VLAccessibleComboBox::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return QString();
}
