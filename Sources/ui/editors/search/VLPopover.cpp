#include "ui/editors/search/VLPopover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

// A tool window rather than a Qt::Popup: Qt leaves popup windows out of the
// accessibility tree, and the popovers' fields must be reachable there. The
// popup's behaviour is kept by hand: a click outside or Escape closes it.
VLPopover::VLPopover(QWidget *parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    qApp->installEventFilter(this);
}

void VLPopover::showRelativeTo(QWidget *sender)
{
    adjustSize();
    QPoint origin;
    if (sender) {
        const QRect bounds = sender->rect();
        origin = sender->mapToGlobal(QPoint(bounds.right() + 1, bounds.center().y() - height() / 2));
    }
    if (const QScreen *screen = sender ? sender->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(origin);
    show();
    raise();
    activateWindow();
    if (QWidget *first = nextInFocusChain(); first && isAncestorOf(first))
        first->setFocus(Qt::PopupFocusReason);
}

bool VLPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        // Pop-up lists of the popover's own controls count as inside.
        auto *widget = qobject_cast<QWidget *>(watched);
        bool inside = false;
        for (QWidget *ancestor = widget; ancestor && !inside; ancestor = ancestor->parentWidget())
            inside = ancestor == this;
        if (widget && !inside)
            close();
    }
    return QFrame::eventFilter(watched, event);
}

void VLPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}
