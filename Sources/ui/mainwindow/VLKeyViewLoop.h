#pragma once

#include <QList>

class QToolBar;
class QWidget;

// The controls Tab walks through in a window, area by area. Qt's own focus
// chain follows the order widgets were made in, which the outlines' rows,
// made and dropped as groups open and close, do not keep; so an area lists
// its controls in the chain's order, with each outline's in the order of
// its rows. Main thread only.
namespace VLKeyViewLoop {
// Whether Tab may put the focus on `widget` now: shown, enabled, taking Tab
// and not handing its focus to another widget.
bool takesTabFocus(const QWidget *widget);
// The controls in `area` (itself included) that Tab reaches.
QList<QWidget *> keyViews(QWidget *area);
// The controls of a tool bar, in the order of its items.
QList<QWidget *> toolBarKeyViews(QToolBar *toolBar);
// The index in `views` of `widget` or of the nearest parent of it there; -1
// when none is.
int indexOf(const QList<QWidget *> &views, const QWidget *widget);
} // namespace VLKeyViewLoop
