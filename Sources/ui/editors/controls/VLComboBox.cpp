/*
 * Tells a user's edit from a shown value by comparing the text with the last one set or reported.
 */
#include "ui/editors/controls/VLComboBox.h"

#include "ui/menus/VLAccessibleComboBox.h"

#include <QLineEdit>

VLComboBox::VLComboBox(QWidget *parent) : QComboBox(parent)
{
    VLAccessibleComboBox::install();
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &VLComboBox::finish);
    connect(this, &QComboBox::activated, this, &VLComboBox::finish);
}

void VLComboBox::setObjectValue(const QString &text)
{
    const QSignalBlocker blocker(this);
    m_shown = text;
    setEditText(text);
}

void VLComboBox::finish()
{
    if (currentText() == m_shown)
        return;
    // Stored before the signal, so a second end-of-editing signal for the same text finds nothing
    // new.
    m_shown = currentText();
    emit editingEnded(m_shown);
}
