/*
 * Builds the Tab order of a part of a window by walking the whole window's focus chain and keeping
 * what lies in that part. An outline is the exception: it supplies its own list, and its inner
 * controls are passed over when the chain reaches them. Nothing is cached, so a list holds only
 * until controls are shown, hidden, enabled or rebuilt.
 */
#include "ui/mainwindow/VLKeyViewLoop.h"

#include "ui/editors/controls/VLOutlineView.h"

#include <QAction>
#include <QToolBar>
#include <QWidget>

namespace {

// Whether `widget` lies in an outline inside `area`, which lists it itself.
bool isInOutline(const QWidget *widget, const QWidget *area)
{
    // The climb stops before `area`, so an outline that is the area or encloses it does not count.
    for (const QWidget *parent = widget->parentWidget(); parent && parent != area; parent = parent->parentWidget()) {
        if (qobject_cast<const VLOutlineView *>(parent))
            return true;
    }
    return false;
}

} // namespace

namespace VLKeyViewLoop {

bool takesTabFocus(const QWidget *widget)
{
    return widget && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
        && widget->isVisibleTo(widget->window()) && !widget->focusProxy();
}

QList<QWidget *> keyViews(QWidget *area)
{
    QList<QWidget *> views;
    if (!area)
        return views;
    QWidget *window = area->window();
    // The chain is a ring, so the walk ends when it is back at the window. Starting there rather
    // than at `area` makes the order the window's own.
    QWidget *widget = window;
    do {
        if (widget == area || area->isAncestorOf(widget)) {
            if (auto *outline = qobject_cast<VLOutlineView *>(widget)) {
                // A hidden outline adds nothing, and its children are still skipped by the branch
                // below.
                if (outline->isVisibleTo(window))
                    views += outline->keyViews();
            } else if (!isInOutline(widget, area) && takesTabFocus(widget)) {
                views.append(widget);
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget && widget != window);
    return views;
}

QList<QWidget *> toolBarKeyViews(QToolBar *toolBar)
{
    QList<QWidget *> views;
    if (!toolBar || !toolBar->isVisibleTo(toolBar->window()))
        return views;
    for (QAction *action : toolBar->actions()) {
        if (QWidget *item = toolBar->widgetForAction(action))
            views += keyViews(item);
    }
    return views;
}

int indexOf(const QList<QWidget *> &views, const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        // A focused child inside a listed control thus finds that control. The climb ends at the
        // window, so a widget in a dialog does not match controls of the window that owns the
        // dialog.
        const qsizetype index = views.indexOf(const_cast<QWidget *>(widget));
        if (index >= 0)
            return int(index);
        if (widget->isWindow())
            break;
    }
    return -1;
}

} // namespace VLKeyViewLoop
