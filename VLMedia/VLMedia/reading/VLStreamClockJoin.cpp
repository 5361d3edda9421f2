#include "VLStreamClockJoin.h"

#include <cmath>

namespace {

// A time the packet loop marked as derived from the packet's other time
// (valid and indefinite) keeps its value; arithmetic on it would not.
VLTime clockPlain(const VLTime &time)
{
    if (time.isIndefinite() && time.timescale > 0)
        return VLTime::make(time.value, time.timescale);
    return time;
}

// `time` less `offset`, keeping the derived mark.
VLTime clockShifted(const VLTime &time, const VLTime &offset)
{
    if (!time.isValid() || VLTime::compare(offset, VLTime::zero()) == 0)
        return time;
    const bool derived = time.isIndefinite();
    VLTime moved = clockPlain(time) - offset.convertScale(time.timescale > 0 ? time.timescale : offset.timescale);
    if (derived && moved.isNumeric())
        moved.flags |= VLTime::Indefinite;
    return moved;
}

bool clockIsPositive(const VLTime &time)
{
    return time.isNumeric() && VLTime::compare(time, VLTime::zero()) > 0;
}

} // namespace

VLTime VLStreamClockJoin::discontinuityThreshold()
{
    // Further apart than the picture and sound of one moment lie in a
    // transport stream (its muxers keep them within 0.7 s of each other).
    return VLTime::make(900, 1000);
}

VLStreamClockJoin::VLStreamClockJoin(size_t streams) : m_streams(streams) {}

int VLStreamClockJoin::nearestClock(size_t stream, const VLTime &time, const VLTime &within) const
{
    int nearest = -1;
    VLTime nearestDistance;
    for (size_t index = 0; index < m_streams.size(); ++index) {
        const StreamClock &other = m_streams[index];
        if (index == stream || !other.seen || other.kind == Kind::Other)
            continue;
        const VLTime distance = (time - other.lastRaw).absoluteValue();
        if (within.isValid() && distance > within)
            continue;
        if (nearest < 0 || distance < nearestDistance) {
            nearest = int(index);
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<VLStreamClockJoin::Join> VLStreamClockJoin::place(size_t stream, Kind kind, VLSampleTimingInfo &timing,
                                                                const VLTime &step, const VLTime &wrap)
{
    if (stream >= m_streams.size())
        return std::nullopt;
    StreamClock &clock = m_streams[stream];
    clock.kind = kind;
    const VLTime decoded = clockPlain(timing.decodeTimeStamp);
    VLTime raw = decoded.isNumeric() ? decoded : clockPlain(timing.presentationTimeStamp);
    // A decode time made from the presentation time follows presentation
    // order, which steps back wherever pictures are reordered.
    const bool decodeRead = decoded.isNumeric() && !timing.decodeTimeStamp.isIndefinite();
    std::optional<Join> join;
    if (raw.isNumeric()) {
        raw = raw + clock.unwrap.convertScale(raw.timescale);
        if (clock.seen && clockIsPositive(wrap)) {
            // The nearest reading of the time modulo the clock's range: whole
            // wraps are taken into `unwrap`, never told as jumps.
            const double wraps = std::round((raw - clock.lastRaw).seconds() / wrap.seconds());
            if (wraps != 0) {
                const VLTime whole = wrap.multiplyByFloat64(-wraps).convertScale(raw.timescale);
                clock.unwrap = clock.unwrap + whole;
                raw = raw + whole;
            }
        }
        const VLTime threshold = discontinuityThreshold();
        if (kind == Kind::Other) {
            // A cue an hour after the last is usual: it follows the clock it
            // lies on, not its own last time.
            if (const int nearest = nearestClock(stream, raw, VLTime::invalid()); nearest >= 0)
                clock.offset = m_streams[size_t(nearest)].offset;
        } else if (!clock.seen) {
            // A stream moved on past its own steps back has no clock another
            // stream shares: the new stream keeps its times.
            if (const int nearest = nearestClock(stream, raw, threshold);
                nearest >= 0 && !m_streams[size_t(nearest)].steppedBack)
                clock.offset = m_streams[size_t(nearest)].offset;
        } else {
            const VLTime advance = raw - clock.lastRaw;
            const VLTime overlap = kind == Kind::Sound ? VLTime::make(100, 1000) : VLTime::zero();
            const bool stepsBack = decodeRead && VLTime::compare(advance, VLTime::zero() - overlap) < 0;
            if (advance.absoluteValue() > threshold || stepsBack) {
                const VLTime spacing = clockIsPositive(clock.step) ? clock.step : VLTime::make(1, 30);
                const VLTime expected = clock.lastPlaced + spacing;
                // Early by less than this is no overlap: half a spacing, at
                // most the 15 ms the synchroniser lets sound be early.
                const VLTime early = VLTime::minimum(spacing.multiplyByFloat64(0.5), VLTime::make(10, 1000));
                const int nearest = nearestClock(stream, raw, threshold);
                // Within the threshold a clock stepping back reads the same
                // times again: another stream further on may stand there, so
                // its clock is taken only where it takes this one on at once.
                const bool small = advance.absoluteValue() <= threshold;
                const VLTime late = VLTime::maximum(spacing.multiplyByFloat64(2), VLTime::make(50, 1000));
                const VLTime landing = nearest >= 0 ? raw - m_streams[size_t(nearest)].offset : VLTime::invalid();
                if (nearest >= 0 && landing >= expected - early && (!small || landing <= expected + late)) {
                    clock.offset = m_streams[size_t(nearest)].offset;
                } else {
                    clock.offset = raw - expected;
                    clock.steppedBack = clock.steppedBack || small;
                    join = Join{advance - spacing, expected};
                }
            } else if (clockIsPositive(advance)) {
                clock.step = advance;
            }
        }
        if (clockIsPositive(step))
            clock.step = step;
        clock.seen = true;
        clock.lastRaw = raw;
        clock.lastPlaced = raw - clock.offset;
    }
    const VLTime shift = clock.offset - clock.unwrap.convertScale(clock.offset.timescale > 0 ? clock.offset.timescale
                                                                                           : clock.unwrap.timescale);
    timing.presentationTimeStamp = clockShifted(timing.presentationTimeStamp, shift);
    timing.decodeTimeStamp = clockShifted(timing.decodeTimeStamp, shift);
    return join;
}
