#include "ui/editors/details/VLPathControl.h"

#include <QDir>
#include <QEvent>
#include <QUrl>

VLPathControl::VLPathControl(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The width comes from the row, never from the path.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void VLPathControl::setObjectValue(const QVariant &value)
{
    QString path;
    if (value.typeId() == QMetaType::QString)
        path = value.toString();
    else if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        path = value.toUrl().toLocalFile();
    m_path = QDir::toNativeSeparators(path);
    setToolTip(m_path);
    setAccessibleDescription(m_path);
    fitPath();
}

QSize VLPathControl::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("/…/")), QLabel::minimumSizeHint().height());
}

QSize VLPathControl::sizeHint() const
{
    return QSize(minimumSizeHint().width(), QLabel::sizeHint().height());
}

void VLPathControl::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fitPath();
}

void VLPathControl::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitPath();
}

void VLPathControl::fitPath()
{
    const int room = contentsRect().width() - 2 * margin() - 1;
    const QString shown = fontMetrics().elidedText(m_path, Qt::ElideMiddle, std::max(0, room));
    if (shown != text())
        setText(shown);
}
