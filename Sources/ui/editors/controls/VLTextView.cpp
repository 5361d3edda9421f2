/*
 * Edits plain text or, in list mode, one string per line, and reports an edit when the focus
 * leaves a modified document. Setting a value clears the modified flag, so only the user's changes
 * are reported.
 */
#include "ui/editors/controls/VLTextView.h"

#include <QKeyEvent>

VLTextView::VLTextView(bool listMode, QWidget *parent) : QPlainTextEdit(parent), m_listMode(listMode)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void VLTextView::setObjectValue(const QString &text)
{
    // Setting equal text again would lose the cursor position and the undo history.
    if (text != toPlainText())
        setPlainText(text);
    document()->setModified(false);
}

void VLTextView::setStringList(const QVariant &list)
{
    setObjectValue(list.toStringList().join(QLatin1Char('\n')));
}

// The lines " a, b ", "" and "c" give the two entries "a, b" and "c".
QVariant VLTextView::stringList() const
{
    QStringList entries;
    const QStringList lines = toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries.isEmpty() ? QVariant() : QVariant(entries);
}

void VLTextView::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && m_listMode && !(event->modifiers() & Qt::ShiftModifier)) {
        selectAll();
        event->accept();
        return;
    }
    // The base class would insert a line separator within the same block on Shift+Return; a
    // newline starts a block of its own.
    if (isReturn && m_listMode) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void VLTextView::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason || !document()->isModified())
        return;
    document()->setModified(false);
    emit editingEnded();
}
