#pragma once

#include <VLMedia/platform/VLTime.h>

#include <QHash>
#include <QList>

#include <memory>

class VLTrack;

// Holds every track of a movie to the time the movie declares, where its
// samples enter the one output timeline (the movie reader calls it for each
// sample of a track with outputs): a damaged or spliced timestamp never makes
// a conversion fill, write or hold more than its source justifies. Every
// later stage (the synchroniser's silence, the muxer's durations and edit
// lists, the chapters, which follow the video) works on times bounded here.
//
// A gap in a track's timing (from where its previous sample ends, or from
// the timeline's zero, to where the next one starts) is a discontinuity when
// it is longer than the movie's declared duration, or when it takes the
// track past the declared end; and, whatever is declared, when it is past a
// fixed bound: a gap of video longer than longestGap(), or gaps of sound
// (which the synchroniser fills with silence) that would add up to more than
// longestGap(). A subtitle track's gaps (cues an hour apart are common) are
// judged by the declared duration only. The track's timeline is joined
// there, as FFmpeg's demuxers do across a discontinuity: its later samples
// move back by the gap, so that the sample starts where the previous one
// ended. Besides, a sample lasting longer than the declared duration (or,
// where none is declared, than longestGap()) is cut to the track's last
// spacing of two samples (else its usual interval), and a presentation time
// that far from its decode time is taken to be the decode time.
//
// What was joined or cut is kept per track (corrections()), for the job to
// tell the user. Thread: the movie reader's, one sample at a time;
// corrections() is read once the reading has ended.
class VLTimelineBound {
public:
    enum class Kind { Video, Sound, Other };

    // The fixed bound of a gap, whatever the movie declares.
    static VLTime longestGap();
    // How far past the declared end a track may run before a gap that takes
    // it there is joined: a second, or a hundredth of the duration.
    static VLTime declaredEndTolerance(const VLTime &declared);
    // Gaps of sound shorter than this are not filled (see VLSync) and so
    // count for nothing.
    static VLTime smallestFilledGap();

    struct Correction {
        std::weak_ptr<VLTrack> track;
        int joins = 0;
        int cuts = 0;
        VLTime joined;   // time taken out of the track in all
        VLTime longest;  // the longest gap joined or duration cut
        VLTime firstAt;  // where, on the output timeline, the first one was
        int dropped = 0; // samples left out: they overlapped the ones before
    };

    // `declared`: the movie's declared duration, invalid when it declares
    // none (see VLMovie::declaredDuration).
    explicit VLTimelineBound(const VLTime &declared = VLTime::invalid());

    const VLTime &declaredDuration() const { return m_declared; }
    void setDeclaredDuration(const VLTime &declared) { m_declared = declared; }

    // Bounds one sample of `track` in place: its times on the output timeline
    // and its duration (packets of sound and pictures come without one; a
    // sample without one is taken to last as long as the last spacing of two
    // of the track's samples). `usualInterval` is the time between two of
    // its samples, learnt over the track, for the first ones. True when
    // anything changed.
    bool bound(const std::shared_ptr<VLTrack> &track, Kind kind, VLTime &presentationTime, VLTime &decodeTime,
               VLTime &duration, const VLTime &usualInterval);

    // The tracks that were joined or cut, in the order they first were.
    QList<Correction> corrections() const;

private:
    struct TrackState {
        VLTime end = VLTime::zero(); // where the track's last sample ends
        VLTime joined = VLTime::zero();
        VLTime keptSound = VLTime::zero(); // gaps of sound kept, to be filled
        VLTime lastStart;
        VLTime step; // the last spacing of two samples, not a jump
        int correction = -1;              // index in m_corrections
    };

    bool isDiscontinuity(const TrackState &state, Kind kind, const VLTime &gap, const VLTime &start) const;
    Correction &correctionOf(TrackState &state, const std::shared_ptr<VLTrack> &track, const VLTime &at);

    VLTime m_declared;
    QHash<const VLTrack *, TrackState> m_tracks;
    QList<Correction> m_corrections;
};
