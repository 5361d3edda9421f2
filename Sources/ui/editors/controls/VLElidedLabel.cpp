/*
 * Keeps the whole text apart from the text the label draws, and cuts it again whenever the text,
 * the size or the font changes.
 */
#include "ui/editors/controls/VLElidedLabel.h"

#include <QEvent>

VLElidedLabel::VLElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // On the line of its title, which sits at the top of the row.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width comes from the row, never from the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void VLElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    setAccessibleDescription(text);
    fitText();
}

QSize VLElidedLabel::minimumSizeHint() const
{
    // Room for one wide letter on each side of the ellipsis; the height stays the label's own.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M…M")), QLabel::minimumSizeHint().height());
}

QSize VLElidedLabel::sizeHint() const
{
    return QSize(minimumSizeHint().width(), QLabel::sizeHint().height());
}

void VLElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fitText();
}

void VLElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitText();
}

void VLElidedLabel::fitText()
{
    // The width inside the frame and both margins, less one pixel: 100 pixels with a margin of 2
    // leave 95.
    const int room = contentsRect().width() - 2 * margin() - 1;
    const QString shown = fontMetrics().elidedText(m_fullText, m_mode, std::max(0, room));
    // Setting a text asks for a new layout, so an unchanged one is left alone.
    if (shown != text())
        setText(shown);
}
