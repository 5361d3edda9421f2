#include "core/watchfolder/VLHandOverFilter.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/files/VLWrittenFileMark.h>

VLHandOverFilter &VLHandOverFilter::shared()
{
    static VLHandOverFilter filter;
    return filter;
}

QStringList VLHandOverFilter::newFiles(const QStringList &paths)
{
    QStringList taken;
    {
        std::lock_guard lock(m_mutex);
        for (const QString &path : paths) {
            if (VLWrittenFileMark::isOwnWrite(path)) {
                VLLogInfo(QStringLiteral("Not listed, Vidlore wrote it: %1").arg(path));
                continue;
            }
            const VLFileState state = VLFileState::of(path);
            const auto earlier = m_handedOver.constFind(path);
            if (state.exists && earlier != m_handedOver.constEnd() && earlier.value() == state) {
                VLLogInfo(QStringLiteral("Not listed again, handed over before as it is: %1").arg(path));
                continue;
            }
            m_handedOver.insert(path, state);
            taken.append(path);
        }
    }
    for (const QString &path : std::as_const(taken))
        reportConversionsOfAnEarlierVersion(path);
    return taken;
}

void VLHandOverFilter::reportConversionsOfAnEarlierVersion(const QString &path)
{
    for (const std::shared_ptr<VLVideo> &video : VLVideoController::sharedController()->completedVideos()) {
        const std::shared_ptr<VLJob> job = video->job();
        if (video->fileURL().toLocalFile() != path || !job || !job->reportSourceChangedSinceRun())
            continue;
        VLUserPrompt::shared()->presentError(job->error().localizedDescription());
    }
}

void VLHandOverFilter::forget(const QStringList &paths)
{
    std::lock_guard lock(m_mutex);
    for (const QString &path : paths)
        m_handedOver.remove(path);
}
