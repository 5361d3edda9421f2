/*
 * Sorts handed-over paths into those to list and those already known, by comparing each file's
 * size and times with a record kept in memory. newFiles() fills that record and forget() takes
 * entries out again, so forget() comes after newFiles(), for paths that could not be used. Both
 * maps are changed together under one mutex, while disk access and notices to the user stay
 * outside it.
 */
#include "core/watchfolder/VLHandOverFilter.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/files/VLFileSystemIdentity.h>
#include <VLMedia/files/VLWrittenFileMark.h>
#include <VLMedia/platform/VLFileState.h>

VLHandOverFilter &VLHandOverFilter::shared()
{
    static VLHandOverFilter filter;
    return filter;
}

QStringList VLHandOverFilter::newFiles(const QStringList &paths)
{
    QStringList taken;
    for (const QString &path : paths) {
        if (VLWrittenFileMark::isOwnWrite(path)) {
            VLLogInfo(QStringLiteral("Not listed, Vidlore wrote it: %1").arg(path));
            continue;
        }
        const VLFileState state = VLFileState::of(path);
        QString file;
        // A path that does not exist keeps an empty key: it is still listed, but nothing is
        // recorded for it.
        if (state.exists) {
            // The device number alone where the file system cannot be told.
            QString fileSystem = VLFileSystemIdentity::ofDevice(path, dev_t(state.device));
            if (fileSystem.isEmpty())
                fileSystem = QStringLiteral("device:%1").arg(state.device);
            file = fileSystem + QLatin1Char('#') + QString::number(state.inode);
        }
        const Version version{path, state.size, state.modifiedNs, state.statusChangedNs};
        {
            std::lock_guard lock(m_mutex);
            if (!file.isEmpty()) {
                // The path is not compared, so the same file reached by another path still counts
                // as handed over. An unchanged file named twice in one call passes once, because
                // its version is recorded at once.
                const auto earlier = m_handedOver.constFind(file);
                if (earlier != m_handedOver.cend() && earlier->size == version.size
                    && earlier->modifiedNs == version.modifiedNs && earlier->statusChangedNs == version.statusChangedNs) {
                    VLLogInfo(QStringLiteral("Not listed again, handed over before as it is: %1").arg(path));
                    continue;
                }
                m_handedOver.insert(file, version);
                m_fileOfPath.insert(path, file);
            }
        }
        taken.append(path);
    }
    for (const QString &path : std::as_const(taken))
        reportConversionsOfAnEarlierVersion(path);
    return taken;
}

void VLHandOverFilter::reportConversionsOfAnEarlierVersion(const QString &path)
{
    for (const std::shared_ptr<VLVideo> &video : VLVideoController::sharedController()->completedVideos()) {
        const std::shared_ptr<VLJob> job = video->job();
        // Path and job are tested first, so the job is asked only for videos made from this path.
        if (video->fileURL().toLocalFile() != path || !job || !job->reportSourceChangedSinceRun())
            continue;
        VLUserPrompt::shared()->presentNotice(job->error().localizedDescription());
    }
}

void VLHandOverFilter::forget(const QStringList &paths)
{
    std::lock_guard lock(m_mutex);
    for (const QString &path : paths) {
        // An unknown path yields an empty key; no entry is stored under one, so the lookup finds
        // nothing.
        const QString file = m_fileOfPath.take(path);
        // Unless the file was handed over again since under another name.
        if (const auto handedOver = m_handedOver.constFind(file);
            handedOver != m_handedOver.cend() && handedOver->path == path)
            m_handedOver.erase(handedOver);
    }
}
