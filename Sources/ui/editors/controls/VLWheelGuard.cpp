#include "ui/editors/controls/VLWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

VLWheelGuard::VLWheelGuard(QObject *parent) : QObject(parent) {}

void VLWheelGuard::installOnApplication()
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application || application->findChild<VLWheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new VLWheelGuard(application));
}

bool VLWheelGuard::isValueControl(const QWidget *widget)
{
    return !qobject_cast<const QScrollBar *>(widget)
           && (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
               || qobject_cast<const QAbstractSlider *>(widget));
}

QWidget *VLWheelGuard::valueControlAt(QWidget *widget)
{
    // The receiver may be a part of the control (an editable combo box's line edit).
    for (QWidget *candidate = widget; candidate && !candidate->isWindow(); candidate = candidate->parentWidget()) {
        if (qobject_cast<QScrollBar *>(candidate) || qobject_cast<QAbstractScrollArea *>(candidate))
            return nullptr;
        if (isValueControl(candidate))
            return candidate;
    }
    return nullptr;
}

bool VLWheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        // Qt focuses a wheel-focus control before any filter sees the wheel:
        // a click or Tab still focuses it, the wheel does not. Decided by the
        // control alone: one measured before it has a parent (an editor's
        // row control) is polished while it is still a window of its own.
        auto *widget = static_cast<QWidget *>(watched);
        if (isValueControl(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return false;
    QWidget *control = valueControlAt(static_cast<QWidget *>(watched));
    if (!control)
        return false;
    const QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == control || control->isAncestorOf(focus)))
        return false;
    QAbstractScrollArea *area = nullptr;
    for (QWidget *parent = control->parentWidget(); parent && !area; parent = parent->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(parent);
    if (!area)
        return false; // outside a scrolled form the control keeps Qt's behaviour
    auto *wheel = static_cast<QWheelEvent *>(event);
    QScrollBar *bar = wheel->angleDelta().y() == 0 && wheel->angleDelta().x() != 0 ? area->horizontalScrollBar()
                                                                                     : area->verticalScrollBar();
    QWheelEvent forwarded(bar->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                          wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                          wheel->source());
    QCoreApplication::sendEvent(bar, &forwarded);
    return true;
}
