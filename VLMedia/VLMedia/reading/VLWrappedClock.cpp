#include "VLWrappedClock.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// libavformat moves the times before a wrap below zero only when the file's
// first time lies within this long before the wrap.
constexpr int64_t kDownwardJoinWindowSeconds = 60;
// Slack on that window for a start that is a presentation time a little
// before its packet's decode time, which libavformat's choice looked at.
constexpr int64_t kStartSlackSeconds = 10;

} // namespace

int64_t VLWrappedClock::offset(const AVFormatContext *context, const AVStream *stream)
{
    if (!context || !stream || stream->pts_wrap_bits <= 0 || stream->pts_wrap_bits >= 63)
        return 0;
    const int64_t start = context->start_time;
    if (start == AV_NOPTS_VALUE || start >= 0)
        return 0;
    // Only a start within the window can come from a joined wrap; any other
    // negative time is the file's own, kept as it is.
    if (start < -(kDownwardJoinWindowSeconds + kStartSlackSeconds) * AV_TIME_BASE)
        return 0;
    return int64_t(1) << stream->pts_wrap_bits;
}

int64_t VLWrappedClock::unwrapped(const AVFormatContext *context, const AVStream *stream, int64_t timestamp)
{
    if (timestamp == AV_NOPTS_VALUE)
        return timestamp;
    return timestamp + offset(context, stream);
}
