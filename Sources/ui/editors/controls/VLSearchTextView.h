#pragma once

#include <QWidget>

class QToolButton;
class VLTextField;

// The name and show rows' control: a text field and a search button. The
// button ends the edit (the text is written first) and asks for a search of
// the control's video kind (9 movie, 10 TV show).
class VLSearchTextView : public QWidget {
    Q_OBJECT
public:
    VLSearchTextView(const QString &title, qint64 videoKind, QWidget *parent = nullptr);

    VLTextField *textField() const { return m_textField; }
    QToolButton *searchButton() const { return m_searchButton; }
    qint64 videoKind() const { return m_videoKind; }
    void setVideoKind(qint64 kind) { m_videoKind = kind; }
    void setObjectValue(const QString &text);
    void search();

signals:
    void searchRequested(QWidget *sender, qint64 videoKind);

private:
    VLTextField *m_textField;
    QToolButton *m_searchButton;
    qint64 m_videoKind;
};
