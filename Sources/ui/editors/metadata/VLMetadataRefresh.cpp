#include "ui/editors/metadata/VLMetadataRefresh.h"

#include <VLMedia/platform/VLDispatchQueue.h>
#include "core/video/VLVideo.h"

#include "VLUserPrompt.h"

#include <QStringList>

namespace {

// What one refresh command gathers from its lookups as they end.
struct RefreshOutcome {
    qsizetype pending = 0;
    QStringList failures;
};

} // namespace

namespace VLMetadataRefresh {

void refresh(const QList<std::shared_ptr<VLVideo>> &videos)
{
    if (videos.isEmpty())
        return;
    auto outcome = std::make_shared<RefreshOutcome>();
    outcome->pending = videos.size();
    for (const std::shared_ptr<VLVideo> &video : videos) {
        const std::weak_ptr<VLVideo> weak = video;
        // The completion runs on the main thread, one lookup after another.
        const auto ended = [outcome, weak] {
            if (const std::shared_ptr<VLVideo> looked = weak.lock()) {
                const QString failure = looked->lookupFailure();
                if (!failure.isEmpty() && !outcome->failures.contains(failure))
                    outcome->failures.append(failure);
            }
            if (--outcome->pending == 0 && !outcome->failures.isEmpty())
                VLUserPrompt::shared()->presentError(outcome->failures.join(QLatin1Char('\n')));
        };
        // Not on Qt's global pool: the lookup's start waits for the main
        // thread, which itself may wait for that pool while it paints.
        VLDispatchQueue::global()->async([video, ended] { video->reloadMetaData(ended); });
    }
}

} // namespace VLMetadataRefresh
