#include "ui/editors/controls/VLOutlineHeader.h"

#include <QEvent>
#include <QFontMetrics>

namespace {

// "&" marks a mnemonic in a button's text; a title shows it as it is.
QString escapedMnemonics(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

VLOutlineHeader::VLOutlineHeader(const QString &title, QWidget *parent) : QToolButton(parent), m_title(title)
{
    setObjectName(QStringLiteral("HeaderView"));
    setAccessibleName(title);
    setToolTip(title);
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setText(escapedMnemonics(title));
}

void VLOutlineHeader::setOpen(bool open)
{
    setChecked(open);
    setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

void VLOutlineHeader::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    fitTitle();
}

void VLOutlineHeader::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitTitle();
}

void VLOutlineHeader::fitTitle()
{
    // The room the arrow, the margins and the spacing take, read from the
    // button's own size hint for its present text.
    const QFontMetrics metrics(font());
    const int textWidth = metrics.size(Qt::TextShowMnemonic, text()).width();
    const int room = width() - (sizeHint().width() - textWidth);
    const QString fitted = metrics.horizontalAdvance(m_title) <= room
        ? m_title
        : metrics.elidedText(m_title, Qt::ElideRight, std::max(0, room));
    const QString shown = escapedMnemonics(fitted);
    if (shown != text())
        setText(shown);
}
