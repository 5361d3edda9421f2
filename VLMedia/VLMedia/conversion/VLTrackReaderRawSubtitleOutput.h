#pragma once

#include <VLMedia/conversion/VLTrackReaderOutput.h>

class VLSubtitleTrack;

// The reader output of a timed-text track copied without conversion: the
// samples pass unchanged, only their timing is repaired so the destination
// track is continuous and free of overlaps. Every time is converted to the
// destination's time scale (rounding half away from zero); a gap, also the
// one before the first subtitle, gets an empty sample (00 00); an
// overlapping sample starts at the end of its predecessor, and one that
// ends before that point is dropped with a warning.
//
// Output samples carry equal presentation and decode times, an empty sample
// has no decode time. All work runs on the process queue; the end mark is
// passed on as it arrives.
class VLTrackReaderRawSubtitleOutput : public VLTrackReaderOutput {
public:
    VLTrackReaderRawSubtitleOutput(Source source, const std::shared_ptr<VLSubtitleTrack> &destination);
    ~VLTrackReaderRawSubtitleOutput() override;

    int32_t timescale() const { return m_timescale; }
    VLTime previousEnd() const { return m_previousEnd; }

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void addEmptySampleAtTimestamp(const VLTime &time, const VLTime &duration);

    int32_t m_timescale = 0;
    VLTime m_previousEnd = VLTime::zero();
};
