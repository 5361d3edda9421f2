#include "ui/editors/controls/VLLevelIndicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

VLLevelIndicator::VLLevelIndicator(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 5);
    setPageStep(1);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(StarWidth * 5 + 4);
    connect(this, &QSlider::actionTriggered, this, [this] {
        // The action's value is set after this signal.
        QMetaObject::invokeMethod(this, [this] { emit ratingEdited(qulonglong(value()) * 20); }, Qt::QueuedConnection);
    });
}

void VLLevelIndicator::setObjectValue(const QVariant &value)
{
    const QSignalBlocker blocker(this);
    bool ok = false;
    const qulonglong rating = value.toULongLong(&ok);
    setValue(ok ? int(std::min<qulonglong>(rating, 100) / 20) : 0);
}

void VLLevelIndicator::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled())
        return;
    const int stars = std::clamp(int(event->position().x()) / StarWidth + 1, 0, 5);
    // A click on the only lit star clears the rating.
    setValue(stars == value() && stars == 1 ? 0 : stars);
    emit ratingEdited(qulonglong(value()) * 20);
    event->accept();
}

void VLLevelIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lit stars are filled, the others drawn as outlines in the same colour:
    // both read against the window as its text does (faint dots did not).
    const QColor ink = isEnabled() ? palette().color(QPalette::WindowText) : palette().color(QPalette::PlaceholderText);
    const qreal y = height() / 2.0;
    for (int star = 0; star < 5; ++star) {
        const QPointF centre(star * StarWidth + StarWidth / 2.0, y);
        QPainterPath path;
        for (int point = 0; point < 10; ++point) {
            const qreal radius = point % 2 ? 2.8 : 6.5;
            const qreal angle = -M_PI / 2 + point * M_PI / 5;
            const QPointF p = centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
            point ? path.lineTo(p) : path.moveTo(p);
        }
        path.closeSubpath();
        if (star < value())
            painter.fillPath(path, ink);
        else
            painter.strokePath(path, QPen(ink, 1.5));
    }
    if (hasFocus()) {
        painter.setPen(ink);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
