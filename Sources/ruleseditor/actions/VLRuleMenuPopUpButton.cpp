/*
 * Keeps each offered value as the data of its combo box item, so the current item's data is the
 * control's value. Setting a value looks for the first item with equal data and adds an item when
 * none matches.
 */
#include "ruleseditor/actions/VLRuleMenuPopUpButton.h"

#include "VLLogger.h"

#include "rules/predicate/VLPredicateExpression.h"

VLRuleMenuPopUpButton::VLRuleMenuPopUpButton(
    const QRect &frame, const QList<VLRuleActionRow::ValueEntry> &items, QWidget *parent)
    : QComboBox(parent)
{
    setGeometry(frame);
    QFont small = font();
    small.setPointSize(11);
    setFont(small);
    setAccessibleName(tr("Value"));
    setAccessibleDescription(tr("Value"));
    for (const VLRuleActionRow::ValueEntry &entry : items) {
        if (entry.isSeparator)
            insertSeparator(count());
        else
            addItem(entry.value, entry.representedObject);
    }
    // Separators carry no data, so the first item with a value becomes the current one.
    for (int i = 0; i < count(); ++i) {
        if (itemData(i).isValid()) {
            setCurrentIndex(i);
            break;
        }
    }
}

bool VLRuleMenuPopUpButton::sameValue(const QVariant &a, const QVariant &b)
{
    if (VLPredicateExpression::isNumber(a) && VLPredicateExpression::isNumber(b))
        return VLPredicateExpression::constant(a) == VLPredicateExpression::constant(b);
    return a == b;
}

QVariant VLRuleMenuPopUpButton::objectValue() const
{
    return currentData();
}

void VLRuleMenuPopUpButton::setObjectValue(const QVariant &value)
{
    for (int i = 0; i < count(); ++i) {
        if (itemData(i).isValid() && sameValue(itemData(i), value)) {
            setCurrentIndex(i);
            return;
        }
    }
    VLLogWarning(QStringLiteral("Illegal object value for menu item: %1").arg(value.toString()));
    // An invalid value gets no item and leaves the selection as it was; an added item would look
    // like a separator to the loops here.
    if (!value.isValid())
        return;
    addItem(tr("Unknown (%1)").arg(value.toString()), value);
    setCurrentIndex(count() - 1);
}
