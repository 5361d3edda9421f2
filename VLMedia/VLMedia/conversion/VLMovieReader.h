#pragma once

#include <VLMedia/conversion/VLTimelineBound.h>
#include <VLMedia/platform/VLBufferQueue.h>
#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <cstdint>
#include <memory>
#include <mutex>

class VLMovie;
class VLTrack;
class VLVideoTrack;

// Routes the demuxed samples of one movie to its tracks on one output
// timeline.
//
// Timeline: its zero is the earliest start time (VLTrack::startTime) of the
// movie's video and audio tracks that have outputs, so that every track keeps
// its start relative to the others: a track that starts later starts later
// on the timeline. Samples an edit list of the source hides (isHidden) keep
// their times before their track's start.
//
// Start alignment: video starts with its first key frame that has both times;
// earlier video frames that are not key frames are dropped, and so is a first
// key frame shown between -10 s and -0.5 s (one an edit hides is kept: the
// frames shown after it need it). When no such track tells its start time,
// the decode time of that first key frame becomes zero instead, and samples
// of other tracks that come earlier wait in a startup queue (at most 100 per
// track of the movie, the oldest dropped) until it has passed. When no video
// track of the movie has outputs, the first sample with both times of any
// track with outputs starts the movie instead, so that such a plan still
// writes its samples.
//
// Clock changes: a file whose clock may jump (a transport stream) has each
// of its streams joined across its jumps by the packet loop
// (VLStreamClockJoin), which tells each join here (noteClockJoin). Where a
// change is counted in demux_scr_changes, the first audio sample (or the
// video when there is no audio) sets a new offset so that its track
// continues one filtered inter-packet time after its previous sample; every
// track's times are shifted by that offset.
//
// Bounds: every sample of a track with outputs passes the movie's
// VLTimelineBound once it is on the timeline, which joins a track's timing
// across a jump the movie's declared duration does not justify and cuts
// durations it does not either.
//
// Each track reader learns where its track ends on the timeline
// (VLTrackReader::noteShown), what the track really holds after the source's
// own edits.
//
// Samples without a track (chapter text streams) are dropped. Video tracks
// without outputs are passed through unchanged.
//
// Ownership: the movie's reading state holds it; it holds no track or movie.
// Thread: only the movie's sample hand-on calls it (the reading thread, or
// the hand-on's queue; see VLSampleHandOn), one sample at a time in file
// order (the reading thread sets demux_scr_changes once everything read was
// handed on). Delivery blocks while the track's fan-out holds 256 samples.
class VLMovieReader {
public:
    VLMovieReader();
    ~VLMovieReader();

    VLMovieReader(const VLMovieReader &) = delete;
    VLMovieReader &operator=(const VLMovieReader &) = delete;

    // `unshared`: the caller made `sample` for this call and uses it no
    // more, so new timing is set on it instead of on a copy.
    void processSample(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track, bool unshared = false);

    int32_t demux_scr_changes() const { return m_demuxScrChanges; }
    void setDemux_scr_changes(int32_t changes) { m_demuxScrChanges = changes; }
    std::shared_ptr<VLVideoTrack> videoTrack() const { return m_videoTrack; }
    void setVideoTrack(const std::shared_ptr<VLVideoTrack> &track) { m_videoTrack = track; }

    // The first video key frame has passed (with no video track that has
    // outputs: the movie has started).
    bool saw_video() const { return m_sawVideo; }
    bool saw_audio() const { return m_sawAudio; }
    int32_t scr_changes() const { return m_scrChanges; }
    VLTime scr_offset() const { return m_scrOffset; }
    int64_t startupQueueCount() const { return m_startupQueue.count(); }
    // A join the packet loop made in `track`'s clock, by `gap`, where the
    // track had reached `at` on its own joined clock. Any thread.
    void noteClockJoin(const std::shared_ptr<VLTrack> &track, const VLTime &gap, const VLTime &at);
    // The tracks whose timing was joined or cut, the packet loop's joins
    // first; read once the reading has ended.
    QList<VLTimelineBound::Correction> timelineCorrections() const;

private:
    // Looks, at the first sample, at the tracks that have outputs.
    void lookAtTracks(const VLMovie &movie);
    bool holdBeforeStart(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track);
    void queueForStartup(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track);
    void releaseStartupQueue(const std::shared_ptr<VLTrack> &track);

    bool m_lookedAtTracks = false;
    bool m_anyVideoHasOutputs = false;
    // The timeline's zero in the movie's own time; invalid when no track
    // with outputs tells its start.
    VLTime m_timelineStart;
    bool m_started = false;
    bool m_sawVideo = false;
    bool m_sawAudio = false;
    int32_t m_demuxScrChanges = 0;
    int32_t m_scrChanges = 0;
    std::shared_ptr<VLVideoTrack> m_videoTrack;
    std::shared_ptr<VLTrack> m_startTrack;
    VLBufferQueue m_startupQueue;
    VLTime m_scrOffset;
    VLTimelineBound m_timeline;
    mutable std::mutex m_clockJoinMutex;
    QList<VLTimelineBound::Correction> m_clockJoins;
};
