#include "core/controller/VLSavedEntryCache.h"

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListStamp.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLPreset.h>

namespace {

// Every signal VLVideo declares that may tell a change of what is saved,
// sourceChanged (the one with arguments) apart.
constexpr void (VLVideo::*WatchedSignals[])() = {
    &VLVideo::statusChanged,
    &VLVideo::progressChanged,
    &VLVideo::presetChanged,
    &VLVideo::fileURLChanged,
    &VLVideo::outputURLChanged,
    &VLVideo::destinationChanged,
    &VLVideo::destinationWaitingChanged,
    &VLVideo::dropWaitingChanged,
    &VLVideo::fileNameChanged,
    &VLVideo::optimizeChanged,
    &VLVideo::moveToTrashChanged,
    &VLVideo::addToiTunesChanged,
    &VLVideo::use64BitDataChanged,
    &VLVideo::autostartChanged,
    &VLVideo::automaticMetaDataLookupChanged,
    &VLVideo::errorTextChanged,
    &VLVideo::subtitleOperationsChanged,
    &VLVideo::restorableStateChanged,
    &VLVideo::trackChanged,
    &VLVideo::metaDataChanged,
    &VLVideo::titleChanged,
    &VLVideo::imageTitleChanged,
    &VLVideo::imageSubtitleChanged,
    &VLVideo::imageRepresentationChanged,
    &VLVideo::loaded,
    &VLVideo::processed,
};

// What only the view shows, never saved: the lock of the editors while
// metadata work runs, and whether a lookup found anything. Each lookup
// emits them, found or not; what it changes tells itself (the record's
// values, the rules' changes).
constexpr void (VLVideo::*ViewOnlySignals[])() = {
    &VLVideo::isEditableChanged,
    &VLVideo::metadataWorkEnded,
    &VLVideo::metadataFoundChanged,
};

} // namespace

VLSavedEntryCache::VLSavedEntryCache() = default;

VLSavedEntryCache::~VLSavedEntryCache()
{
    for (Kept &kept : m_kept)
        forget(kept);
}

QList<QMetaMethod> VLSavedEntryCache::watchedSignals()
{
    QList<QMetaMethod> methods;
    for (const auto signal : WatchedSignals)
        methods.append(QMetaMethod::fromSignal(signal));
    methods.append(QMetaMethod::fromSignal(&VLVideo::sourceChanged));
    return methods;
}

QList<QMetaMethod> VLSavedEntryCache::viewOnlySignals()
{
    QList<QMetaMethod> methods;
    for (const auto signal : ViewOnlySignals)
        methods.append(QMetaMethod::fromSignal(signal));
    return methods;
}

void VLSavedEntryCache::watch(VLVideo *video, Kept *kept)
{
    // Direct: the flag is set on the emitting thread, before a save on
    // another one can take the entry.
    const std::shared_ptr<std::atomic<bool>> stale = kept->stale;
    const std::shared_ptr<std::atomic<qint64>> changedAt = kept->changedAt;
    const auto markStale = [stale, changedAt] {
        changedAt->store(VLSavedListStamp::writtenAfter(0));
        stale->store(true);
    };
    for (const auto signal : WatchedSignals)
        kept->connections.append(QObject::connect(video, signal, markStale));
    kept->connections.append(QObject::connect(video, &VLVideo::sourceChanged, markStale));
}

void VLSavedEntryCache::watchParts(const std::shared_ptr<VLJob> &job, const std::shared_ptr<VLPreset> &preset, Kept *kept)
{
    QObject::disconnect(kept->jobConnection);
    QObject::disconnect(kept->presetConnection);
    kept->job = job;
    kept->preset = preset;
    const std::shared_ptr<std::atomic<bool>> stale = kept->stale;
    const std::shared_ptr<std::atomic<qint64>> changedAt = kept->changedAt;
    const auto markStale = [stale, changedAt] {
        changedAt->store(VLSavedListStamp::writtenAfter(0));
        stale->store(true);
    };
    // The job's status is saved as the job holds it; the video tells its
    // own status later, on the main thread.
    if (job)
        kept->jobConnection = QObject::connect(job.get(), &VLJob::statusChanged, markStale);
    // A preset may be shared by many videos and edited in place (the
    // presets' editor) without a signal of any of them.
    if (preset)
        kept->presetConnection = QObject::connect(preset.get(), &VLPreset::presetChanged, markStale);
}

void VLSavedEntryCache::forget(Kept &kept)
{
    for (const QMetaObject::Connection &connection : std::as_const(kept.connections))
        QObject::disconnect(connection);
    kept.connections.clear();
    QObject::disconnect(kept.jobConnection);
    QObject::disconnect(kept.presetConnection);
}

QCborMap VLSavedEntryCache::entry(const std::shared_ptr<VLVideo> &video, const QCborMap &context,
                                  const std::function<QCborMap()> &encode)
{
    std::lock_guard lock(m_mutex);
    Kept &kept = m_kept[video.get()];
    kept.saved = true;
    bool fresh = false;
    if (kept.video.lock() != video) {
        // Another video at the same address, or a first save.
        forget(kept);
        kept = Kept{};
        kept.saved = true;
        kept.video = video;
        kept.stale = std::make_shared<std::atomic<bool>>(false);
        kept.changedAt = std::make_shared<std::atomic<qint64>>(0);
        watch(video.get(), &kept);
        fresh = true;
    }
    const std::shared_ptr<VLJob> job = video->job();
    const std::shared_ptr<VLPreset> preset = video->preset();
    if (job != kept.job.lock() || preset != kept.preset.lock()) {
        watchParts(job, preset, &kept);
        fresh = true;
    }
    if (!fresh && !kept.stale->exchange(false) && context == kept.context)
        return kept.entry;
    // Cleared before the encoding: a change during it marks it again.
    kept.stale->store(false);
    kept.context = context;
    kept.entry = encode();
    if (const qint64 at = kept.changedAt->load(); at > 0) {
        kept.entry.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), at},
                                                            {QStringLiteral("by"), VLSavedListStamp::ofThisProcess().session()}});
    }
    return kept.entry;
}

void VLSavedEntryCache::endSave()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (it->saved) {
            it->saved = false;
            ++it;
        } else {
            forget(*it);
            it = m_kept.erase(it);
        }
    }
}
