/*
 * Turns a video, its job and its metadata record into the plain values a grid item is painted
 * from, and into the texts for screen readers and tool tips. fromVideo() gathers them into one
 * snapshot through the static helpers, which also serve callers that need a single value. No
 * result is kept here, so a call reads the video as it is at that moment. Missing jobs, records,
 * titles and artwork lead to fallbacks, not errors.
 */
#include "ui/grid/VLGridItemState.h"

#include "core/video/VLVideo.h"
#include "core/video/VLVideoStart.h"
#include "ui/resources/VLImages.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/platform/VLProgress.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr int64_t TVShowKind = 10;

// The struct is no QObject and has no tr() of its own. Texts are looked up under the context
// "VLVideo"; a translation filed under another context is not found and the English source is
// shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("VLVideo", text);
}

} // namespace

// Without a video the defaults come back with hasVideo false, so that flag has to be checked
// before the rest is used.
VLGridItemState VLGridItemState::fromVideo(const std::shared_ptr<VLVideo> &video)
{
    VLGridItemState state;
    if (!video)
        return state;
    state.hasVideo = true;
    const std::shared_ptr<VLJob> job = video->job();
    state.status = job ? job->status() : -1;
    state.editable = video->isEditable();
    state.startWaits = video->isWaitingForDestination();
    // Needs status and startWaits from the lines above. Error text on a new job counts as a failed
    // start only when no drive is awaited: with a text, waiting gives false and not waiting gives
    // true.
    state.startFailed = state.status == VLJobStatusNew && !state.startWaits && !video->errorText().isEmpty();
    if (job) {
        state.jobHasError = !job->error().isNull();
        if (const std::shared_ptr<VLMovie> movie = job->movie())
            state.movieHasError = !movie->error().isNull();
        if (const std::shared_ptr<VLProgress> progress = job->progress())
            state.fraction = progress->fractionCompleted();
        if (state.status == VLJobStatusProcessing || state.status == VLJobStatusOptimizing)
            state.timeLeft = job->estimatedTimeLeft();
        state.paused = isPaused(*video);
    }
    if (const std::shared_ptr<VLMetaData> metadata = video->metaData())
        state.videoKind = metadata->videoKind();
    state.artwork = imageRepresentation(*video);
    state.title = displayTitle(*video);
    state.subtitle = imageSubtitle(*video);
    // The Start's drive first: it holds the conversion; dropped files only
    // wait to be added.
    const QString folder = state.startWaits ? video->destinationWaitedFor() : video->dropWaitedFor();
    // Has to follow imageSubtitle(), because a wait replaces that subtitle. An open question goes
    // before the drive's name.
    if (state.startWaits && video->isStartAwaitingAnswer()) {
        state.subtitle = tr("Waiting for your answer");
    } else if (!folder.isEmpty()) {
        // The last part of the path is the name shown: /media/Disk gives Disk. The root / has no
        // last part, so the whole path is shown instead.
        const QString name = QFileInfo(folder).fileName();
        state.subtitle = tr("Waiting for \u201c%1\u201d").arg(name.isEmpty() ? folder : name);
    }
    return state;
}

QString VLGridItemState::imageTitle(const VLVideo &video)
{
    const std::shared_ptr<VLMetaData> metadata = video.metaData();
    if (!metadata)
        return QString();
    if (metadata->videoKind() == TVShowKind && !metadata->show().isEmpty())
        return metadata->show();
    return metadata->name();
}

QString VLGridItemState::displayTitle(const VLVideo &video)
{
    const QString title = imageTitle(video);
    return title.isEmpty() ? QFileInfo(video.fileURL().toLocalFile()).completeBaseName() : title;
}

QString VLGridItemState::imageSubtitle(const VLVideo &video)
{
    const std::shared_ptr<VLMetaData> metadata = video.metaData();
    if (!metadata)
        return QString();
    const quint64 season = metadata->seasonNumber();
    const quint64 episode = metadata->episodeNumber();
    // Zero counts as not set, and one number is enough: 2 and 5 give "Season 2, Episode 5", 2 and
    // 0 give "Season 2". With both zero a TV show falls through to the release year.
    if (metadata->videoKind() == TVShowKind && (season || episode)) {
        if (season && episode)
            return tr("Season %1, Episode %2").arg(season).arg(episode);
        if (season)
            return tr("Season %1").arg(season);
        // Only season 0 with an episode gets here: 0 and 3 give "Specials, Episode 3".
        return tr("Specials, Episode %1").arg(episode);
    }
    const QDateTime released = metadata->releaseDate();
    return released.isValid() ? QString::number(released.date().year()) : QString();
}

QImage VLGridItemState::imageRepresentation(const VLVideo &video)
{
    const std::shared_ptr<VLMetaData> metadata = video.metaData();
    if (metadata) {
        const QImage artwork = metadata->artwork();
        if (!artwork.isNull())
            return artwork;
    }
    return placeholderImage(metadata ? metadata->videoKind() : 0);
}

QImage VLGridItemState::placeholderImage(int64_t videoKind)
{
    return VLImages::placeholder(videoKind);
}

QString VLGridItemState::statusText(int64_t status, bool editable, bool paused)
{
    // The range test relies on the job states being numbered in the order processing, optimizing,
    // adding to library. Outside that range the pause is ignored, so a queued job still reads
    // "Queued".
    if (paused && status >= VLJobStatusProcessing && status <= VLJobStatusAddingToLibrary)
        return tr("Paused");
    switch (status) {
    case VLJobStatusNew:
        return editable ? tr("Ready") : tr("Loading metadata");
    case VLJobStatusQueued:
        return tr("Queued");
    case VLJobStatusProcessing:
        return tr("Processing");
    case VLJobStatusOptimizing:
        return tr("Optimizing");
    case VLJobStatusAddingToLibrary:
        return tr("Adding to library");
    case VLJobStatusFinished:
        return tr("Finished");
    case VLJobStatusFailed:
        return tr("Failed");
    case VLJobStatusCancelled:
        return tr("Cancelled");
    default:
        return QString();
    }
}

bool VLGridItemState::isPaused(const VLVideo &video)
{
    const std::shared_ptr<VLJob> job = video.job();
    if (!job)
        return false;
    const int64_t status = job->status();
    return status >= VLJobStatusProcessing && status <= VLJobStatusAddingToLibrary && job->isPaused();
}

QString VLGridItemState::accessibleDescription(const VLVideo &video)
{
    // Taken from imageSubtitle(), which knows nothing of waits, so the drive is named once, in the
    // status part.
    const QString subtitle = imageSubtitle(video);
    const std::shared_ptr<VLJob> job = video.job();
    const QString waiting = video.isWaitingForDestination()    ? video.destinationWaitingNote()
                            : !video.dropWaitedFor().isEmpty() ? VLVideoStart::waitingNote(video.dropWaitedFor())
                                                               : QString();
    // A paused conversion that a drive still holds is both: the pause is
    // what the user took, the drive what it waits for before it can go on.
    const bool paused = isPaused(video);
    QString status = statusText(job ? job->status() : -1, video.isEditable(), paused);
    if (!waiting.isEmpty())
        status = paused ? tr("Paused. %1").arg(waiting) : waiting;
    if (subtitle.isEmpty())
        return status;
    return status.isEmpty() ? subtitle : subtitle + QStringLiteral(", ") + status;
}

// The first cause found wins: the video's own text, then the job's error, then the movie's, which
// counts only while the job is new.
QString VLGridItemState::errorText(const VLVideo &video)
{
    if (const QString text = video.errorText(); !text.isEmpty())
        return text;
    const std::shared_ptr<VLJob> job = video.job();
    if (!job)
        return QString();
    if (job->error().code() != 0)
        return job->error().localizedDescription();
    const std::shared_ptr<VLMovie> movie = job->movie();
    if (job->status() == VLJobStatusNew && movie && movie->error().code() != 0)
        return movie->error().localizedDescription();
    return QString();
}

QString VLGridItemState::toolTip(const VLVideo &video)
{
    const QString path = QDir::toNativeSeparators(video.fileURL().toLocalFile());
    const QString error = errorText(video);
    return error.isEmpty() ? path : path + QLatin1Char('\n') + error;
}
