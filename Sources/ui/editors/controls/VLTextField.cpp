/*
 * Uses QLineEdit's modified flag to tell typed text from text set by code, and reports an edit
 * once, when the focus leaves the field.
 */
#include "ui/editors/controls/VLTextField.h"

#include <QKeyEvent>

VLTextField::VLTextField(QWidget *parent) : QLineEdit(parent) {}

void VLTextField::setObjectValue(const QString &text)
{
    // setText would move the cursor and drop the undo history, so an equal text is left alone.
    if (text != this->text())
        setText(text);
    setModified(false);
}

void VLTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        selectAll();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void VLTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // A pop-up (completer, context menu) taking the focus does not end editing.
    if (event->reason() == Qt::PopupFocusReason || !isModified())
        return;
    setModified(false);
    emit editingEnded();
}
