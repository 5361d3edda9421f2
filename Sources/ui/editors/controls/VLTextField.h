#pragma once

#include <QLineEdit>

// A one-line text control of an outline row. Return selects the whole text
// and editing goes on; `editingEnded` is emitted when the focus leaves after
// the user changed the text (a merely visited field writes nothing).
class VLTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit VLTextField(QWidget *parent = nullptr);
    // Shows the text as unedited.
    void setObjectValue(const QString &text);

signals:
    void editingEnded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
