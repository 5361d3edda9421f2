#include "ui/editors/controls/VLEditorSupport.h"

#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>

#include <QApplication>
#include <QWidget>

bool VLEditorSupport::canEditVideo(const std::shared_ptr<VLVideo> &video)
{
    if (!video || !video->isEditable())
        return false;
    const std::shared_ptr<VLJob> job = video->job();
    return !job || job->status() == VLJobStatusNew;
}

void VLEditorSupport::finishEditing(QWidget *editor)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && editor->isAncestorOf(focus))
        focus->clearFocus();
    for (QObject *child : editor->findChildren<QObject *>())
        child->blockSignals(true);
}
