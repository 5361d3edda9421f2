#pragma once

#include <QAccessibleWidget>

class QComboBox;

// What assistive technology sees of a combo box: named by its label (its
// accessible name) with its current item as its value and as its read-only
// text. Qt's own interface names a combo box by its current text on Linux,
// so a screen reader would hear "Movie" where the field is "Video Kind".
// Main thread.
class VLAccessibleComboBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit VLAccessibleComboBox(QComboBox *comboBox);

    // Makes every combo box of the process use this interface; once is enough.
    static void install();

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // The current item's text, read only.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    QComboBox *comboBox() const;
};
