#include "core/watchfolder/VLHandOverFilter.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLWrittenFileMark.h>

VLHandOverFilter &VLHandOverFilter::shared()
{
    static VLHandOverFilter filter;
    return filter;
}

QStringList VLHandOverFilter::newFiles(const QStringList &paths)
{
    QStringList taken;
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
    return taken;
}

void VLHandOverFilter::forget(const QStringList &paths)
{
    std::lock_guard lock(m_mutex);
    for (const QString &path : paths)
        m_handedOver.remove(path);
}
