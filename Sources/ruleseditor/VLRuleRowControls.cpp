/*
 * Builds the rows' buttons and combo boxes. The name doubles as tooltip because "+" and "−" say
 * little by themselves; the parent passed in owns the control.
 */
#include "ruleseditor/VLRuleRowControls.h"

#include <QComboBox>
#include <QToolButton>

QToolButton *VLRuleRowControls::rowButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

QComboBox *VLRuleRowControls::titledComboBox(const QString &title, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setAccessibleName(title);
    combo->setAccessibleDescription(title);
    return combo;
}
