#pragma once

#include <VLMedia/conversion/VLAnnexBSampleConverter.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>

#include <array>
#include <deque>
#include <set>

// The reader output of a video track copied without encoding (every codec,
// H.264 and HEVC among them, except the H.264 tracks whose stored timing
// cannot be trusted). It passes the compressed samples on and gives each one
// new timing from the timestamps alone: decode times for leading samples that
// have none (from containers without decode times, such as Matroska),
// presentation times snapped to the decode-time grid, durations from the next
// decode time, and as output presentation time the smallest presentation time
// still waiting. H.264/HEVC samples of an Annex B track are rewritten with
// four-byte length prefixes.
//
// Keeps a ring of the last 64 decode times and a look-ahead of up to 31
// samples: a sample is emitted once the times its timing is made of have
// arrived (its presentation time among the decode times read, the decode time
// after it, and no later sample able to be shown before the next output
// presentation time), at the latest once 32 samples have arrived. A stream
// without reordering is held one sample, one with B-frames as far as its
// pictures are reordered; a stream whose times are out of order (decode times
// missing or not rising, pictures shown before they are decoded) is held the
// full 32 from then on. At the end of the stream the look-ahead is drained,
// then the end mark is passed on. Nothing is reported to the job. The work is
// only re-timing, so it runs inline, on the queue that hands the samples over
// (processesInline).
class VLTrackReaderH264Output : public VLTrackReaderOutput {
public:
    static constexpr int RingSize = 64;
    static constexpr int LookAhead = 32;

    // `destination` is not used. With `fullLookAhead` every sample waits for
    // the 31 after it: the timing the shorter wait must equal.
    VLTrackReaderH264Output(Source source, const std::shared_ptr<VLTrack> &destination, bool fullLookAhead = false);
    ~VLTrackReaderH264Output() override;

    bool processesInline() const override { return true; }

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void noteOrder(const VLTime &presentation, const VLTime &decode);
    bool timingDecided() const;
    // The ring slot whose decode time is nearest `p` (`best` the distance,
    // zero for the time itself).
    int nearestDecodeTime(const VLTime &p, VLTime *best) const;
    void emitSamples(bool endOfStream);
    void emitOne();

    VLAnnexBSampleConverter m_converter;
    bool m_startup = true;
    int32_t m_startupSamples = 0;
    int64_t m_readSampleId = 0;
    int64_t m_sampleId = 0;
    std::array<VLTime, RingSize> m_timestamps{};
    std::deque<VLSampleBufferRef> m_queue;
    // The output presentation times of the samples in m_queue and of the one
    // being emitted, smallest first.
    std::multiset<VLTime> m_tsQueue;
    // The samples read past the leading ones came in order; the decode time
    // of the last of them.
    bool m_inOrder = true;
    const bool m_fullLookAhead;
    VLTime m_lastDecodeTime = VLTime::invalid();
};
