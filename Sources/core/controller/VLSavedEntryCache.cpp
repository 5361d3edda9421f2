#include "core/controller/VLSavedEntryCache.h"

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListStamp.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLPreset.h>

namespace {

// The signals VLVideo declares that may tell an edit of what is saved (by
// the user, a rule or a lookup, or the video's file read again),
// sourceChanged (the one with arguments) apart. Program work emits some of
// them too: the entry's mark moves only where what they tell changed what
// the entry holds.
constexpr void (VLVideo::*EditSignals[])() = {
    &VLVideo::presetChanged,
    &VLVideo::fileURLChanged,
    &VLVideo::outputURLChanged,
    &VLVideo::destinationChanged,
    &VLVideo::fileNameChanged,
    &VLVideo::optimizeChanged,
    &VLVideo::moveToTrashChanged,
    &VLVideo::addToiTunesChanged,
    &VLVideo::use64BitDataChanged,
    &VLVideo::autostartChanged,
    &VLVideo::automaticMetaDataLookupChanged,
    &VLVideo::subtitleOperationsChanged,
    &VLVideo::restorableStateChanged,
    &VLVideo::trackChanged,
    &VLVideo::metaDataChanged,
    &VLVideo::titleChanged,
    &VLVideo::imageTitleChanged,
    &VLVideo::imageSubtitleChanged,
    &VLVideo::imageRepresentationChanged,
    &VLVideo::loaded,
};

// The program's own work on the video: its job's status (saved, so the
// entry is encoded again) and what only tells how the work goes. They never
// date an edit: a long conversion would otherwise date its entry after an
// edit made on another machine meanwhile.
constexpr void (VLVideo::*WorkSignals[])() = {
    &VLVideo::statusChanged,
    &VLVideo::progressChanged,
    &VLVideo::destinationWaitingChanged,
    &VLVideo::dropWaitingChanged,
    &VLVideo::errorTextChanged,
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
    for (const auto signal : EditSignals)
        methods.append(QMetaMethod::fromSignal(signal));
    for (const auto signal : WorkSignals)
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
    const std::shared_ptr<std::atomic<qint64>> signalledAt = kept->editSignalledAt;
    const auto markEdited = [stale, signalledAt] {
        signalledAt->store(VLSavedListStamp::writtenAfter(0));
        stale->store(true);
    };
    const auto markWorked = [stale] { stale->store(true); };
    for (const auto signal : EditSignals)
        kept->connections.append(QObject::connect(video, signal, markEdited));
    for (const auto signal : WorkSignals)
        kept->connections.append(QObject::connect(video, signal, markWorked));
    kept->connections.append(QObject::connect(video, &VLVideo::sourceChanged, markEdited));
}

void VLSavedEntryCache::watchParts(const std::shared_ptr<VLJob> &job, const std::shared_ptr<VLPreset> &preset, Kept *kept)
{
    QObject::disconnect(kept->jobConnection);
    QObject::disconnect(kept->presetConnection);
    kept->job = job;
    kept->preset = preset;
    const std::shared_ptr<std::atomic<bool>> stale = kept->stale;
    const std::shared_ptr<std::atomic<qint64>> signalledAt = kept->editSignalledAt;
    // The job's status is saved as the job holds it; the video tells its
    // own status later, on the main thread.
    if (job)
        kept->jobConnection = QObject::connect(job.get(), &VLJob::statusChanged, [stale] { stale->store(true); });
    // A preset may be shared by many videos and edited in place (the
    // presets' editor) without a signal of any of them.
    if (preset) {
        kept->presetConnection = QObject::connect(preset.get(), &VLPreset::presetChanged, [stale, signalledAt] {
            signalledAt->store(VLSavedListStamp::writtenAfter(0));
            stale->store(true);
        });
    }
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
        kept.editSignalledAt = std::make_shared<std::atomic<qint64>>(0);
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
    const qint64 encodedAfter = kept.encodedAt;
    kept.encodedAt = VLSavedListStamp::writtenAfter(0);
    const bool first = kept.entry.isEmpty();
    const QCborMap before = kept.entry;
    kept.context = context;
    kept.entry = encode();
    if (!first && !VLSavedListEdits::sameEdits(before, kept.entry)) {
        // Dated by the last signal that may tell it, or, where none came
        // since the last encoding (a change told by no signal of its own),
        // by now. A signal in the very millisecond of that encoding counts:
        // the clock cannot order the two.
        const qint64 signalledAt = kept.editSignalledAt->load();
        kept.changedAt = signalledAt >= encodedAfter && signalledAt > 0 ? signalledAt : kept.encodedAt;
    }
    if (kept.changedAt > 0) {
        kept.entry.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), kept.changedAt},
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
