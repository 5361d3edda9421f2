#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVStream;

// The clock a file's times are read on when the clock it was recorded with
// wrapped.
//
// A transport stream's clock counts 33 bits of 90 kHz ticks and starts again
// from zero every 26.5 hours, so a recording may run across the wrap.
// libavformat joins the two sides for formats whose clock has fewer than 63
// bits. It moves the times after the wrap one turn up, except when the file
// starts within the minute before the wrap: then it moves the times before
// the wrap one turn down, below zero. Negative times stand for frames an edit
// hides elsewhere, and the reading would take the file's opening for such
// frames; the reading therefore puts those files back on the clock they ran
// on, every stream one turn up, so the file starts where its clock did and
// its times only grow. Every time taken from FFmpeg's packets and streams
// goes through this one rule, so the streams stay in step with each other;
// the rule reads only the file's probed start, which the opening and the
// reading probe alike, so the tracks' start times and their packets agree.
class VLWrappedClock {
public:
    // What to add to each time of `stream` (in its time base): one turn of
    // its clock when libavformat put the file's start below zero by joining
    // a wrap, else 0.
    static int64_t offset(const AVFormatContext *context, const AVStream *stream);
    // `timestamp` of `stream` with the offset added; AV_NOPTS_VALUE stays so.
    static int64_t unwrapped(const AVFormatContext *context, const AVStream *stream, int64_t timestamp);
};
