#include "ui/editors/controls/VLEditorSupport.h"

#include "core/video/VLVideo.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QWidget>

bool VLEditorSupport::canEditVideo(const std::shared_ptr<VLVideo> &video)
{
    return video && video->takesChanges();
}

void VLEditorSupport::finishEditing(QWidget *editor)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && editor->isAncestorOf(focus))
        focus->clearFocus();
    for (QObject *child : editor->findChildren<QObject *>())
        child->blockSignals(true);
}

void VLEditorSupport::commitEditing(QWidget *scope)
{
    // The window's focus widget: also when the window is not the active one
    // (an accessibility action may come while another window is).
    QWidget *focus = scope ? scope->window()->focusWidget() : nullptr;
    if (!focus || (focus != scope && !scope->isAncestorOf(focus)))
        return;
    if (!focus->hasFocus()) {
        QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(focus, &focusOut);
        return;
    }
    const QPointer<QWidget> edited = focus;
    focus->clearFocus();
    // An item view's editor closes on commit; any other field is focused again.
    if (edited && edited->isVisible())
        edited->setFocus(Qt::OtherFocusReason);
}
