#pragma once

#include <QPlainTextEdit>

// A text control of several lines in an outline row, or with `listMode` the
// list-of-strings control (one entry per line; commas are part of an entry).
// Return inserts a line break in text mode and selects everything in list
// mode (Shift+Return starts a new entry there). Tab and Back-tab move on.
// `editingEnded` is emitted when the focus leaves after the user changed it.
class VLTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit VLTextView(bool listMode = false, QWidget *parent = nullptr);
    bool listMode() const { return m_listMode; }

    void setObjectValue(const QString &text);
    QString text() const { return toPlainText(); }
    // List mode: the entries, trimmed, empty lines left out; nullopt-like
    // invalid QVariant when there are none.
    void setStringList(const QVariant &list);
    QVariant stringList() const;

signals:
    void editingEnded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_listMode;
};
