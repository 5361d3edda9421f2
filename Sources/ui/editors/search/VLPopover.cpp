#include "ui/editors/search/VLPopover.h"

#include <QGuiApplication>
#include <QScreen>

VLPopover::VLPopover(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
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
}
