/*
 * Shows an outside three-way value on a tristate check box while limiting a click to on or off.
 */
#include "ui/editors/controls/VLCheckBox.h"

VLCheckBox::VLCheckBox(const QString &title, QWidget *parent) : QCheckBox(title, parent)
{
    setTristate(true);
}

void VLCheckBox::setObjectValue(int state)
{
    // Blocked so that showing a value is not reported as a user's change.
    const QSignalBlocker blocker(this);
    setCheckState(state < 0 ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
}

void VLCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}
