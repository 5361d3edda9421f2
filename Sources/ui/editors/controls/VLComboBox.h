#pragma once

#include <QComboBox>

// An editable combo box of an outline row (the genre): any text, or one of
// the listed entries. `editingEnded` carries the text when the user changed
// it, at the end of typing or on choosing an entry.
class VLComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit VLComboBox(QWidget *parent = nullptr);
    void setObjectValue(const QString &text);
    QString objectValue() const { return currentText(); }

signals:
    void editingEnded(const QString &text);

private:
    void finish();
    QString m_shown;
};
