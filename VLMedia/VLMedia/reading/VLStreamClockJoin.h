#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <cstddef>
#include <optional>
#include <vector>

// Joins each stream of a file whose clock may jump (a transport stream: a
// recorder restarted, segments cut from different recordings and put end to
// end, a stream whose sound was stamped on another clock) across each jump,
// without losing a packet.
//
// Every stream runs on a clock of its own, judged against its own last decode
// time: a packet more than discontinuityThreshold() away from it, forwards or
// backwards, starts a new clock for its stream. The new clock is another
// stream's when the packet's time lies within the threshold of where that
// stream stands (the whole file changed clock and this stream follows, so the
// two keep their places against each other), provided that takes the stream
// on from where it ended; otherwise the stream is joined there on its own,
// its next packet starting where its last one ended. A stream whose decode
// time steps back by any amount is joined the same way, since what goes back
// could only be left out further on. Where the clock is counted modulo a
// range (the 33 bits of a transport stream's), times are read modulo it: a
// step back past zero is a step back, never a jump of nearly the whole range,
// and a step on past the range's end is no jump at all. Streams that are
// neither picture nor sound (subtitles, data) come seldom and take the clock
// of the picture or sound stream nearest to them.
//
// Thread: the file's reading thread, one packet at a time in file order.
class VLStreamClockJoin {
public:
    // Sound is picture or sound too, one whose overlap of a frame or two
    // (segments' encoder priming) is left out downstream, told, not joined.
    enum class Kind { PictureOrSound, Sound, Other };

    // What was done at one packet: the clock was joined by `gap` (the time
    // taken out; negative when the stream was moved on, past a jump back),
    // where the stream had reached `at` on its joined clock.
    struct Join {
        VLTime gap;
        VLTime at;
    };

    static VLTime discontinuityThreshold();

    explicit VLStreamClockJoin(size_t streams);

    // Puts one packet's times on its stream's joined clock, in place.
    // `step`: the packet's duration, or the stream's usual spacing, invalid
    // when not known. `wrap`: the range the stream's clock is counted
    // modulo, invalid when none. Returns the join made here, when the stream
    // was joined on its own at this packet.
    std::optional<Join> place(size_t stream, Kind kind, VLSampleTimingInfo &timing, const VLTime &step,
                              const VLTime &wrap = VLTime::invalid());

private:
    struct StreamClock {
        Kind kind = Kind::Other;
        bool seen = false;
        VLTime lastRaw;              // its last decode time as read, unwrapped
        VLTime unwrap = VLTime::zero(); // added to its times as read: whole wraps
        VLTime lastPlaced;           // the same on the joined clock
        VLTime step;                 // its last spacing, or packet duration
        VLTime offset = VLTime::zero(); // taken off each of its times
        bool steppedBack = false;       // joined past a step back of its own
    };

    // The picture or sound stream other than `stream` whose last time read
    // lies nearest `time`, within `within`; none: -1.
    int nearestClock(size_t stream, const VLTime &time, const VLTime &within) const;

    std::vector<StreamClock> m_streams;
};
