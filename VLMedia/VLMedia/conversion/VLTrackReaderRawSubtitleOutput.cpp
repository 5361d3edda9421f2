/*
 * Lays copied subtitles end to end by tracking in m_previousEnd where the last passed sample
 * ended, and comparing each new start with it. That only works when samples arrive one after
 * another in order, since each decision rests on the one before.
 */
#include "VLTrackReaderRawSubtitleOutput.h"

#include "VLTrackReaderSubtitleOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLSubtitleTrack.h>

VLTrackReaderRawSubtitleOutput::VLTrackReaderRawSubtitleOutput(Source source,
                                                               const std::shared_ptr<VLSubtitleTrack> &destination)
    : VLTrackReaderOutput(std::move(source))
    , m_timescale(destination ? destination->naturalTimeScale() : 0)
{
}

VLTrackReaderRawSubtitleOutput::~VLTrackReaderRawSubtitleOutput() = default;

void VLTrackReaderRawSubtitleOutput::addEmptySampleAtTimestamp(const VLTime &time, const VLTime &duration)
{
    // The base method is named explicitly: this class's own processSample would time the filler
    // again.
    VLTrackReaderOutput::processSample(VLTrackReaderSubtitleOutput::emptySample(time, duration));
}

void VLTrackReaderRawSubtitleOutput::processSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    const VLTime p = sample->presentationTimeStamp().convertScale(m_timescale);
    const VLTime d = sample->duration().convertScale(m_timescale);
    const VLTime e = m_previousEnd;

    VLSampleTimingInfo timing;
    if (p > e) {
        addEmptySampleAtTimestamp(e, p - e);
        m_previousEnd = e + (p - e);
        timing = {d, m_previousEnd, m_previousEnd};
    } else if (p == e) {
        timing = {d, e, e};
    } else {
        // Overlap: with the previous end at 1500, a sample at 1200 lasting 800 ends at 2000, so it
        // is passed as 1500 lasting 500; one ending at 1500 or earlier is dropped and
        // m_previousEnd stays.
        const VLTime t = p + d;
        if (t <= e) {
            VLMEDIA_LOG_WARN("Ignoring late Subtitle: %@", sample->description());
            return;
        }
        VLMEDIA_LOG_WARN("Adjusting start of Subtitle: %@", sample->description());
        timing = {t - e, e, e};
    }
    const VLSampleBufferRef copy = sample->copyWithNewTiming(timing);
    m_previousEnd = m_previousEnd + copy->duration();
    VLTrackReaderOutput::processSample(copy);
}
