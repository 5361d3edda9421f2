#include "services/opensubtitles/VLOpenSubtitlesTimeLimit.h"

#include "services/VLServiceSettings.h"
#include "services/http/VLNetworkThread.h"

#include <QTimer>

#include <algorithm>

VLOpenSubtitlesTimeLimit::VLOpenSubtitlesTimeLimit(int milliseconds)
    : m_limitMs(milliseconds > 0 ? milliseconds : VLServiceSettings::transferTimeoutMs())
    , m_deadline(m_limitMs, Qt::PreciseTimer)
{
}

std::shared_ptr<VLOpenSubtitlesTimeLimit> VLOpenSubtitlesTimeLimit::start(int milliseconds)
{
    return std::make_shared<VLOpenSubtitlesTimeLimit>(milliseconds);
}

void VLOpenSubtitlesTimeLimit::bind(const VLURLTaskPtr &task, const std::shared_ptr<std::atomic<bool>> &timedOut) const
{
    const int remaining = int(std::clamp<qint64>(m_deadline.remainingTime(), 0, m_limitMs));
    const std::weak_ptr<VLURLTask> weak = task;
    // The timer lives on the network thread, whose loop never blocks; it
    // keeps the task only weakly, so an ended lookup is not held to its
    // deadline.
    VLNetworkThread *network = VLNetworkThread::sharedThread();
    network->run([network, remaining, weak, timedOut] {
        QTimer::singleShot(remaining, Qt::PreciseTimer, network->context(), [weak, timedOut] {
            const VLURLTaskPtr bound = weak.lock();
            if (!bound || bound->isFinished())
                return;
            *timedOut = true;
            bound->cancel();
        });
    });
}
