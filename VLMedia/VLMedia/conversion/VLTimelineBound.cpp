#include "VLTimelineBound.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

namespace {

// A time the packet loop marked as derived from the packet's other time
// (valid and indefinite) keeps its value; arithmetic on it would not.
VLTime plainOf(const VLTime &time)
{
    if (time.isIndefinite() && time.timescale > 0)
        return VLTime::make(time.value, time.timescale);
    return time;
}

// `time` moved back by `by`, keeping the derived mark.
VLTime movedBack(const VLTime &time, const VLTime &by)
{
    if (!time.isValid())
        return time;
    const bool derived = time.isIndefinite();
    VLTime moved = plainOf(time) - by.convertScale(time.timescale > 0 ? time.timescale : by.timescale);
    if (derived && moved.isNumeric())
        moved.flags |= VLTime::Indefinite;
    return moved;
}

constexpr int LoggedJoins = 10;

bool isPositive(const VLTime &time)
{
    return time.isNumeric() && VLTime::compare(time, VLTime::zero()) > 0;
}

} // namespace

VLTime VLTimelineBound::longestGap()
{
    // An hour: longer than any pause a recording or a slide show holds
    // between two pictures, and, as silence, still small to write (about
    // 160,000 AAC frames).
    return VLTime::make(3600, 1);
}

VLTime VLTimelineBound::declaredEndTolerance(const VLTime &declared)
{
    const VLTime second = VLTime::make(1, 1);
    const VLTime share = declared.multiplyByFloat64(0.01);
    return share.isNumeric() && share > second ? share : second;
}

VLTime VLTimelineBound::smallestFilledGap()
{
    return VLTime::make(70, 1000);
}

VLTimelineBound::VLTimelineBound(const VLTime &declared) : m_declared(declared) {}

bool VLTimelineBound::isDiscontinuity(const TrackState &state, Kind kind, const VLTime &gap, const VLTime &start) const
{
    const bool declared = isPositive(m_declared);
    if (declared && gap > m_declared)
        return true;
    if (declared && gap >= smallestFilledGap() && start > m_declared + declaredEndTolerance(m_declared))
        return true;
    switch (kind) {
    case Kind::Video:
        return gap > longestGap();
    case Kind::Sound:
        return gap >= smallestFilledGap() && state.keptSound + gap > longestGap();
    case Kind::Other:
        return !declared && gap > longestGap();
    }
    return false;
}

VLTimelineBound::Correction &VLTimelineBound::correctionOf(TrackState &state, const std::shared_ptr<VLTrack> &track,
                                                          const VLTime &at)
{
    if (state.correction < 0) {
        state.correction = int(m_corrections.size());
        Correction correction;
        correction.track = track;
        correction.joined = VLTime::zero();
        correction.longest = VLTime::zero();
        correction.firstAt = at;
        m_corrections.append(correction);
    }
    return m_corrections[state.correction];
}

bool VLTimelineBound::bound(const std::shared_ptr<VLTrack> &track, Kind kind, VLTime &presentationTime,
                            VLTime &decodeTime, VLTime &duration, const VLTime &usualInterval)
{
    TrackState &state = m_tracks[track.get()];
    bool changed = false;
    if (isPositive(state.joined)) {
        presentationTime = movedBack(presentationTime, state.joined);
        decodeTime = movedBack(decodeTime, state.joined);
        changed = true;
    }
    const VLTime limit = isPositive(m_declared) ? m_declared : longestGap();
    const VLTime interval = isPositive(usualInterval) ? usualInterval : VLTime::make(1, 30);

    VLTime start = plainOf(decodeTime).isNumeric() ? plainOf(decodeTime) : plainOf(presentationTime);
    if (!start.isNumeric())
        return changed;

    const VLTime gap = start - state.end;
    const bool joined = isPositive(gap) && isDiscontinuity(state, kind, gap, start);
    if (joined) {
        Correction &correction = correctionOf(state, track, state.end);
        // A file may jump at every sample: the first few are logged.
        if (++correction.joins <= LoggedJoins)
            VLMEDIA_LOG_WARN("timeline: %@ jumps by %@ at %@; joined there", track ? track->description() : QString(),
                             gap, state.end);
        correction.joined = correction.joined + gap;
        correction.longest = VLTime::maximum(correction.longest, gap);
        state.joined = state.joined + gap;
        presentationTime = movedBack(presentationTime, gap);
        decodeTime = movedBack(decodeTime, gap);
        start = start - gap;
        changed = true;
    }
    // A gap of sound kept is silence to fill, not the spacing of two samples:
    // taken as the step, a later sample without a duration would be thought
    // to last the whole gap, and the track's next jumps would look like none.
    const bool keptSoundGap = !joined && kind == Kind::Sound && gap >= smallestFilledGap();
    if (keptSoundGap)
        state.keptSound = state.keptSound + gap;

    // A picture shown that far from where it is decoded is a damaged time:
    // the muxer would write the difference as the sample's offset.
    const VLTime shown = plainOf(presentationTime);
    const VLTime decoded = plainOf(decodeTime);
    if (shown.isNumeric() && decoded.isNumeric()) {
        const VLTime apart = shown > decoded ? shown - decoded : decoded - shown;
        if (apart > limit) {
            Correction &correction = correctionOf(state, track, start);
            ++correction.cuts;
            correction.longest = VLTime::maximum(correction.longest, apart);
            presentationTime = decoded;
            changed = true;
        }
    }
    const VLTime spacing = state.step.isValid() && state.step <= limit ? state.step : interval;
    if (duration.isNumeric() && duration > limit) {
        Correction &correction = correctionOf(state, track, start);
        ++correction.cuts;
        correction.longest = VLTime::maximum(correction.longest, duration);
        duration = spacing;
        changed = true;
    }

    if (!joined && !keptSoundGap && state.lastStart.isNumeric() && start > state.lastStart)
        state.step = start - state.lastStart;
    state.lastStart = start;
    const VLTime end = start + (isPositive(duration) ? duration : spacing);
    if (end > state.end)
        state.end = end;
    return changed;
}

QList<VLTimelineBound::Correction> VLTimelineBound::corrections() const
{
    return m_corrections;
}
