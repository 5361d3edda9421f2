#pragma once

#include <QAccessibleWidget>

class QComboBox;

// What assistive technology sees of a combo box: named by its label (its
// accessible name) with its current item as its value. Qt's own interface
// names a combo box by its current text on Linux, so a screen reader would
// hear "Movie" where the field is "Kind". Main thread.
class VLAccessibleComboBox : public QAccessibleWidget {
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

private:
    QComboBox *comboBox() const;
};
