/*
 * Changes the job's track list after it has been planned. Removing a job first cuts the references
 * other destinations hold to its track, then installs the shortened list. Attaching goes in steps:
 * readSubtitleFiles() opens the files and sorts out the unusable ones, attachSubtitleTracks()
 * limits their cues and picks their subtitle tracks, and attachTrack() makes a job for each. Both
 * ways build a new list and hand it to setTracks() as the last step.
 */
#include <VLMedia/VLJob.h>

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>

#include <VLMedia/platform/VLSideFileReader.h>
#include <VLMedia/reading/VLSubtitleCueCheck.h>

#include <algorithm>
#include <utility>

// Editing the job's list of tracks: removing one, attaching subtitle files.

namespace {

// How long after the movie's end a cue of an attached subtitle file may still
// be shown (credits often run a little longer in subtitle files).
constexpr int64_t kSubtitleEndMarginSeconds = 60;

} // namespace

void VLJob::removeTrackJob(const std::shared_ptr<VLTrackJob> &trackJob)
{
    // The edit is made on a copy of the list, but the destinations are shared with m_tracks, so
    // the flags and references below change at once. The job passed in must not be null.
    VLTrackJobList remaining = m_tracks;
    remaining.removeAll(trackJob);
    const std::shared_ptr<VLTrack> destination = trackJob->destination();
    if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination)) {
        for (const auto &job : std::as_const(remaining)) {
            if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination());
                other && other->fallback_track() == audio)
                other->setFallback_track(nullptr);
        }
        // If the removed track was the enabled one, the first audio track left takes over, so the
        // file does not end up with all its audio off. With no audio left nothing happens.
        if (audio->enabled()) {
            for (const auto &job : std::as_const(remaining)) {
                if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination())) {
                    other->setEnabled(true);
                    break;
                }
            }
        }
    } else if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination)) {
        // A subtitle can be named by audio tracks and, as their forced track, by other subtitles;
        // both kinds of reference are cleared.
        for (const auto &job : std::as_const(remaining)) {
            if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination());
                other && other->subtitle_track() == subtitle)
                other->setSubtitle_track(nullptr);
            if (auto other = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination());
                other && other->forced_track() == subtitle)
                other->setForced_track(nullptr);
        }
    }
    m_removedTracks.append(trackJob->source());
    setTracks(remaining);
}

void VLJob::attachSubtitleTracksWithURLs(const QList<QUrl> &urls)
{
    attachSubtitleTracks(readSubtitleFiles(urls));
}

QList<std::shared_ptr<VLMovie>> VLJob::readSubtitleFiles(const QList<QUrl> &urls, QList<RefusedFile> *refused)
{
    // Accepted files keep the order of the URLs. A refused one does not stop the rest, and its
    // reason is reported only if the caller passed a list for it.
    QList<std::shared_ptr<VLMovie>> files;
    for (const QUrl &url : urls) {
        // Only a regular file of a subtitle file's size is opened: a FIFO
        // or a device would hold the reading for good.
        QString problem;
        if (!VLSideFileReader::isReadable(url.toLocalFile(), VLSubtitleCueCheck::LineCountingLimit, &problem)) {
            if (refused)
                refused->append({url, problem});
            continue;
        }
        VLError error;
        const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(url, &error);
        if (!movie) {
            if (refused) {
                const QString reason = error.localizedDescription();
                refused->append({url, reason.isEmpty() ? QStringLiteral("it cannot be read.") : reason});
            }
            continue;
        }
        // One subtitle track is enough to accept the file; any other tracks in it are ignored when
        // it is attached.
        const QList<VLTrackRef> tracks = movie->tracks();
        const bool holdsSubtitles = std::any_of(tracks.cbegin(), tracks.cend(), [](const VLTrackRef &track) {
            return std::dynamic_pointer_cast<VLSubtitleTrack>(track) != nullptr;
        });
        if (!holdsSubtitles) {
            if (refused)
                refused->append({url, QStringLiteral("it holds no subtitles.")});
            continue;
        }
        files.append(movie);
    }
    return files;
}

void VLJob::attachSubtitleTracks(const QList<std::shared_ptr<VLMovie>> &files)
{
    for (const std::shared_ptr<VLMovie> &movie : files) {
        // The file's cues are bounded by the movie they are shown with.
        if (const VLTime end = m_movie ? m_movie->duration() : VLTime::invalid();
            end.isNumeric() && VLTime::compare(end, VLTime::zero()) > 0)
            movie->setSubtitleTimeLimit(end + VLTime::make(kSubtitleEndMarginSeconds, 1));
        for (const VLTrackRef &track : movie->tracks()) {
            if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track)) {
                subtitle->setObeySubtitleFormatting(true);
                attachTrack(subtitle);
            }
        }
    }
}

void VLJob::attachTrack(const std::shared_ptr<VLTrack> &track)
{
    // A file with several subtitle tracks comes here once for each, but its movie is listed once.
    if (const std::shared_ptr<VLMovie> movie = track->source(); movie && !m_attachedMovies.contains(movie))
        m_attachedMovies.append(movie);
    m_attachedTracks.append(track);
    const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track);
    // Only the first job is looked at, so the list must start with a video track. Otherwise the
    // track gets no job, though it has already been added to m_attachedTracks.
    const auto video = m_tracks.isEmpty() ? nullptr : std::dynamic_pointer_cast<VLVideoTrack>(m_tracks.first()->destination());
    if (!subtitle || !video) {
        VLMEDIA_LOG_WARN("Could not attach subtitle track!");
        return;
    }
    const std::shared_ptr<VLTrackJob> job = subtitleTrackJob(subtitle, video);
    bool enabledSubtitle = false;
    for (const auto &existing : std::as_const(m_tracks)) {
        if (auto other = std::dynamic_pointer_cast<VLSubtitleTrack>(existing->destination()); other && other->enabled())
            enabledSubtitle = true;
    }
    // The new subtitle is switched on only if no other one is: when two are attached to a list
    // without subtitles, the first is on and the second keeps the flag its job came with.
    if (!enabledSubtitle)
        job->destination()->setEnabled(true);
    VLTrackJobList tracks = m_tracks;
    tracks.append(job);
    setTracks(tracks);
}
