/*
 * Moves each demuxed sample from the file's clock to the movie's output timeline and hands it to
 * its track. processSample() is the one path: it inspects the tracks once, holds or drops samples
 * until the movie can start, picks or renews m_scrOffset, subtracts it, lets m_timeline bound the
 * result and then delivers. A renewal is due whenever m_scrChanges differs from m_demuxScrChanges.
 * The first sample that starts the movie also releases the startup queue, which runs through the
 * same path again. Clock joins reported from other threads are kept apart under a mutex and merged
 * in timelineCorrections().
 */
#include "VLMovieReader.h"

#include "VLTrackReader.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLVideoTrack.h>

#include <algorithm>

namespace {

// Multiplied by the movie's track count to give one limit for the shared queue, not a quota for
// each track.
constexpr int64_t kStartupSamplesPerTrack = 100;
constexpr int kLoggedClockJoins = 10;
// Both ends are inclusive. A first key frame at -2 s is dismissed, while one at -0.4 s or -12 s
// may start the movie.
const VLTime kEarliestDismissed = VLTime::make(-10000, 1000);
const VLTime kLatestDismissed = VLTime::make(-500, 1000);

// A time without the derived mark the packet loop may have put on it.
VLTime plainTime(const VLTime &time)
{
    return time.isValid() ? VLTime::make(time.value, time.timescale) : time;
}

bool isNotSync(const VLSampleBufferRef &sample)
{
    return sample->attachment(vlAttachmentKey<VLSampleAttachmentKeyNotSync>()).toBool();
}

// The earliest start time of the movie's video and audio tracks that have
// outputs; invalid when none of them tells one.
VLTime earliestStartOfTracksWithOutputs(const VLMovie &movie)
{
    VLTime earliest = VLTime::invalid();
    for (const VLTrackRef &track : movie.tracks()) {
        const VLTrack::MediaType type = track->mediaType();
        if (!track->hasOutputs() || (type != VLTrack::MediaType::Video && type != VLTrack::MediaType::Audio))
            continue;
        const VLTime start = track->startTime();
        // Start times that are not numeric are passed over, so a single track without a usable
        // start does not spoil the result.
        if (start.isNumeric() && (!earliest.isValid() || start < earliest))
            earliest = start;
    }
    return earliest;
}

} // namespace

// Arrival order lets the queue drop its oldest sample first and release the rest in file order.
VLMovieReader::VLMovieReader() : m_startupQueue(VLBufferQueue::Order::Arrival) {}

VLMovieReader::~VLMovieReader() = default;

// Runs once, at the first sample that has a track and a movie. Outputs attached later would change
// neither the timeline's zero nor the choice of the track that starts the movie.
void VLMovieReader::lookAtTracks(const VLMovie &movie)
{
    m_lookedAtTracks = true;
    for (const VLTrackRef &track : movie.tracks()) {
        if (qobject_cast<VLVideoTrack *>(track.get()) && track->hasOutputs())
            m_anyVideoHasOutputs = true;
    }
    m_timelineStart = earliestStartOfTracksWithOutputs(movie);
    m_timeline.setDeclaredDuration(movie.declaredDuration());
}

// The order of steps matters: holding comes before any state changes, the offset is settled before
// it is subtracted, and the bound sees times that are already on the timeline. Samples released
// from the startup queue enter here again, but by then m_started and m_sawVideo are set, so they
// are neither held nor treated as first.
void VLMovieReader::processSample(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track, bool unshared)
{
    // Chapter title streams have no track; nothing downstream can take them.
    if (!sample || !track)
        return;
    const std::shared_ptr<VLMovie> movie = track->source();
    if (!movie)
        return;
    // The outputs are attached before the reading starts.
    if (!m_lookedAtTracks)
        lookAtTracks(*movie);

    if (!m_sawVideo && holdBeforeStart(sample, track))
        return;

    const std::shared_ptr<VLTrackReader> reader = movie->trackReader(track.get());
    const bool hasOutputs = track->hasOutputs();
    const bool isAudio = qobject_cast<VLAudioTrack *>(track.get()) != nullptr;
    VLTime pts = sample->presentationTimeStamp();
    VLTime dts = sample->decodeTimeStamp();
    bool first = false;

    if (hasOutputs && !m_started) {
        const bool timelineKnown = m_timelineStart.isValid();
        // Without a known start the zero has to come from this sample's own times, so one lacking
        // either time cannot start the movie.
        if (!timelineKnown && (!pts.isValid() || !dts.isValid())) {
            VLMEDIA_LOG_INFO("reader: ignore sample id 0x%x dts %@ pts %@", track->streamIndex(), dts.description(),
                      pts.description());
            return;
        }
        // With a known start the offset is final at once, and equal change counts keep the renewal
        // below from replacing it.
        if (timelineKnown) {
            m_scrOffset = m_timelineStart;
            m_scrChanges = m_demuxScrChanges;
        } else {
            // Forces the offset to be taken from this sample below.
            m_scrChanges = m_demuxScrChanges - 1;
        }
        if (reader)
            reader->setValid(true);
        m_started = true;
        m_startTrack = track;
        VLMEDIA_LOG_INFO("reader: first id 0x%x dts %@ pts %@", track->streamIndex(), plainTime(dts).description(),
                  pts.description());
        // Remembered here but acted on at the end, so the starting sample is delivered before the
        // queued ones.
        first = true;
    }
    if (hasOutputs && !m_sawVideo && (!m_anyVideoHasOutputs || qobject_cast<VLVideoTrack *>(track.get())))
        m_sawVideo = true;

    // Reached on a forced start or after a counted clock change. The reader is marked invalid
    // until its track sets the new offset.
    if (hasOutputs && pts.isValid() && m_scrChanges != m_demuxScrChanges) {
        if (reader)
            reader->setValid(false);
        if (isAudio)
            m_sawAudio = true;
        // Audio takes precedence. Video, or the track that started the movie, may set the offset
        // just as long as no audio has been seen.
        const bool setsTimeline =
            isAudio || ((track == m_videoTrack || track == m_startTrack) && !m_sawAudio);
        if (setsTimeline) {
            // A track without a reader borrows the timing of the video track's reader; without
            // that either, the last time and the average count as zero.
            std::shared_ptr<VLTrackReader> timing = reader;
            if (!timing && m_videoTrack)
                timing = movie->trackReader(m_videoTrack.get());
            if (reader)
                reader->setValid(true);
            VLTime last = timing ? timing->last() : VLTime::zero();
            if (m_scrOffset.isValid())
                last = last - m_scrOffset;
            const VLTime average = timing ? timing->filtered_average() : VLTime::zero();
            // Places this sample one average interval after the previous one. If the last time was
            // 20 s with an offset of 5 s, the track had reached 15 s; with an average of 0.02 s, a
            // new decode time of 100 s gives an offset of 84.98 s, so the sample lands at 15.02 s.
            m_scrOffset = plainTime(dts) - (last + average);
            m_scrChanges = m_demuxScrChanges;
        } else {
            // Until a track that may set the timeline does so, the old offset does not fit this
            // sample's clock, so its times are cleared rather than shifted wrongly.
            pts = VLTime::invalid();
            dts = VLTime::invalid();
        }
    }

    VLTime duration = sample->duration();
    bool bounded = false;
    if (hasOutputs) {
        if (pts.isValid() && m_scrOffset.isValid())
            pts = pts - m_scrOffset.convertScale(pts.timescale);
        if (dts.isValid() && m_scrOffset.isValid())
            dts = dts - m_scrOffset.convertScale(dts.timescale);
        const VLTimelineBound::Kind kind = isAudio ? VLTimelineBound::Kind::Sound
            : qobject_cast<VLVideoTrack *>(track.get()) ? VLTimelineBound::Kind::Video
                                                       : VLTimelineBound::Kind::Other;
        // The bound can change the times and the duration; its result tells whether the sample
        // needs new timing even when the offset is zero.
        bounded = m_timeline.bound(track, kind, pts, dts, duration,
                                   reader ? reader->filtered_average() : VLTime::invalid());
        // Seeing audio here is what later stops video from setting the offset at a clock change.
        if (dts.isValid()) {
            if (isAudio)
                m_sawAudio = true;
            // This has to come before setTiming() below. The reader measures in the file's clock,
            // and the renewal above subtracts the old offset from its last time.
            if (reader)
                reader->update_ipt(sample);
        }
        if (reader && pts.isValid())
            reader->noteShown(plainTime(pts));
    }

    VLSampleBufferRef delivered = sample;
    // With a zero offset and nothing bounded, the sample goes on as it is, without a copy.
    if (bounded || (m_scrOffset.isValid() && VLTime::compare(m_scrOffset, VLTime::zero()) != 0)) {
        if (unshared)
            sample->setTiming({duration, pts, dts});
        else
            delivered = sample->copyWithNewTiming({duration, pts, dts});
    }
    if (reader)
        reader->processSample(delivered);
    else
        track->processSample(delivered);

    // By now the offset is set, so the waiting samples are placed against the same zero as the one
    // that started the movie.
    if (first)
        releaseStartupQueue(track);
}

// Returns true when the sample has been dealt with, either dropped or queued, and the caller must
// stop. It is asked until m_sawVideo is set.
bool VLMovieReader::holdBeforeStart(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track)
{
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(track)) {
        // Noted even when the frame is dropped below, because a clock change may need this track's
        // reader.
        m_videoTrack = video;
        const VLTime pts = sample->presentationTimeStamp();
        const VLTime dts = sample->decodeTimeStamp();
        if (isNotSync(sample)) {
            VLMEDIA_LOG_INFO("drop none key video frame at id 0x%x dts %@ pts %@", track->streamIndex(), dts.description(),
                      pts.description());
            return true;
        }
        // The presentation time decides, with the decode time in its place when there is none. A
        // key frame with neither is not dismissed here.
        const VLTime t = pts.isValid() ? pts : dts;
        if (t.isValid() && VLTime::compare(t, kEarliestDismissed) >= 0 && VLTime::compare(t, kLatestDismissed) <= 0
            && !sample->isHidden()) {
            VLMEDIA_LOG_INFO("dismiss sample as first key frame at id 0x%x dts %@ pts %@", track->streamIndex(),
                      dts.description(), pts.description());
            return true;
        }
        return false;
    }
    // Only a timeline whose zero the first video key frame sets makes the
    // others wait for it.
    if (m_timelineStart.isValid() || (track->hasOutputs() && !m_anyVideoHasOutputs))
        return false;
    queueForStartup(sample, track);
    return true;
}

void VLMovieReader::queueForStartup(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track)
{
    // The queue stores samples without their tracks, so the stream index travels on the sample for
    // releaseStartupQueue() to find the track again.
    sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyStreamIndex>(), track->streamIndex());
    m_startupQueue.enqueue(sample);
    const std::shared_ptr<VLMovie> movie = track->source();
    // A movie with 3 tracks keeps 300 samples in all, so a track with many samples can push out
    // those of the others. If the movie is gone the limit is 0 and the queue is emptied.
    const int64_t limit = kStartupSamplesPerTrack * (movie ? movie->tracks().size() : 0);
    while (m_startupQueue.count() > limit)
        m_startupQueue.dequeue();
}

void VLMovieReader::releaseStartupQueue(const std::shared_ptr<VLTrack> &track)
{
    if (m_startupQueue.isEmpty())
        return;
    VLMEDIA_LOG_INFO("reader startup samples: %ld", long(m_startupQueue.count()));
    const std::shared_ptr<VLMovie> movie = track->source();
    // A sample whose movie or track can no longer be found is still taken off the queue, so the
    // loop ends with the queue empty.
    while (VLSampleBufferRef queued = m_startupQueue.dequeue()) {
        const QVariant index = queued->attachment(vlAttachmentKey<VLSampleAttachmentKeyStreamIndex>());
        const int32_t streamIndex = index.isValid() ? index.toInt() : INT32_MIN;
        if (VLTrackRef queuedTrack = movie ? movie->trackWithStreamIndex(streamIndex) : nullptr)
            processSample(queued, queuedTrack);
    }
}

void VLMovieReader::noteClockJoin(const std::shared_ptr<VLTrack> &track, const VLTime &gap, const VLTime &at)
{
    if (!track)
        return;
    // Jumps in either direction add up by size: -3 s and then +2 s give a total of 5 s and a
    // longest of 3 s.
    const VLTime size = gap.absoluteValue();
    std::lock_guard lock(m_clockJoinMutex);
    auto same = std::find_if(m_clockJoins.begin(), m_clockJoins.end(), [&](const VLTimelineBound::Correction &told) {
        // Entries hold their track weakly. An expired one yields null and cannot match, since the
        // track was checked above.
        return told.track.lock() == track;
    });
    if (same == m_clockJoins.end()) {
        VLTimelineBound::Correction correction;
        correction.track = track;
        correction.joined = VLTime::zero();
        correction.longest = VLTime::zero();
        // Set once, from the first join, and still in the file's clock; timelineCorrections()
        // moves it onto the timeline.
        correction.firstAt = at;
        same = m_clockJoins.insert(m_clockJoins.end(), correction);
    }
    // A file may jump at every segment: the first few are logged.
    if (++same->joins <= kLoggedClockJoins)
        VLMEDIA_LOG_WARN("demux: %@ clock jumps by %@ at %@; joined there", track->description(), gap, at);
    same->joined = same->joined + size;
    same->longest = VLTime::maximum(same->longest, size);
}

QList<VLTimelineBound::Correction> VLMovieReader::timelineCorrections() const
{
    QList<VLTimelineBound::Correction> corrections;
    {
        // The list is copied under the lock and the merge works on the copy, so noteClockJoin() is
        // not kept waiting by it.
        std::lock_guard lock(m_clockJoinMutex);
        corrections = m_clockJoins;
    }
    // The packet loop's times are the file's; the timeline starts at
    // m_scrOffset, set once the reading has started.
    if (m_scrOffset.isNumeric()) {
        // Done before the merge, because the bound's own entries are already on the timeline and
        // must not be shifted a second time.
        for (VLTimelineBound::Correction &correction : corrections)
            correction.firstAt = correction.firstAt - m_scrOffset;
    }
    for (const VLTimelineBound::Correction &bounded : m_timeline.corrections()) {
        const std::shared_ptr<VLTrack> track = bounded.track.lock();
        auto same = std::find_if(corrections.begin(), corrections.end(), [&](const VLTimelineBound::Correction &told) {
            return track && told.track.lock() == track;
        });
        // A track the packet loop did not report, or one that has expired, gets its own entry.
        if (same == corrections.end()) {
            corrections.append(bounded);
            continue;
        }
        // Counts and lengths are combined, while firstAt stays the one from the packet loop. For
        // example, 2 joins there and 1 in the bound give 3, and the longer of the two longest
        // jumps is kept.
        same->joins += bounded.joins;
        same->cuts += bounded.cuts;
        same->dropped += bounded.dropped;
        same->joined = same->joined + bounded.joined;
        same->longest = VLTime::maximum(same->longest, bounded.longest);
    }
    return corrections;
}
