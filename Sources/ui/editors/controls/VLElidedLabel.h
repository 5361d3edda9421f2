#pragma once

#include <QLabel>

// A read-only line of text that never makes its row wider: text that does
// not fit is cut with "…" (at the end, or in the middle for paths, which
// keeps the file name), and the whole text is the tool tip and the
// accessible description.
class VLElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit VLElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    // The whole text, as it was given.
    QString fullText() const { return m_fullText; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitText();

    Qt::TextElideMode m_mode;
    QString m_fullText;
};
