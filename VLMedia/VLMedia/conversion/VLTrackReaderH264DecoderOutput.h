#pragma once

#include <VLMedia/conversion/VLAnnexBSampleConverter.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLError.h>

#include <array>
#include <deque>

struct AVCodecContext;
struct AVFrame;

// The reader output of an H.264 track copied without encoding whose stored
// timestamps cannot be trusted (AVI, Matroska in Video-for-Windows mode), and
// of raw H.264 and HEVC streams, which carry none. It
// decodes every packet with FFmpeg only to learn the order in which the
// pictures are presented, and builds all timing from that order and the
// container's clock (the times of its packets in file order): a sample is
// decoded at its own tick, its picture is shown at the tick of its place in
// presentation order plus the decoder's reorder delay, as the container's
// other streams expect it; the output presentation time is the decode
// time. The compressed samples are
// emitted (length-prefixed when the track is an Annex B stream); the pictures
// are thrown away.
//
// Look-ahead of 15 samples: nothing is emitted before 16 samples have arrived;
// at the end of the stream the decoder is flushed, the look-ahead drained and
// the end mark passed on. All work runs on the process queue.
//
// Failure: when the decoder cannot be opened the output drops every sample,
// passes the end mark, and keeps the error in decoderError() for the job.
// A packet that fails to decode is logged; its picture is missing from the
// order and the samples around it fall back to the average duration.
class VLTrackReaderH264DecoderOutput : public VLTrackReaderOutput {
public:
    static constexpr int RingSize = 32;
    static constexpr int LookAhead = 16;

    VLTrackReaderH264DecoderOutput(Source source, const std::shared_ptr<VLTrack> &destination);
    ~VLTrackReaderH264DecoderOutput() override;

    // Why the decoder could not be opened; null when it was.
    VLError decoderError() const { return m_decoderError; }

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void recordPicture(const AVFrame *frame);
    void emitSamples(bool endOfStream);
    // The container's clock at the tick-th picture; past the last picture
    // decoded, continued at its last step. Invalid before any picture.
    VLTime frameClock(int64_t tick) const;

    VLAnnexBSampleConverter m_converter;
    AVCodecContext *m_avctx = nullptr;
    VLError m_decoderError;
    int64_t m_sampleId = 0;
    int64_t m_readSampleId = 0;
    VLTime m_duration = VLTime::zero();
    int64_t m_decodedSampleNumber = 0;
    // Per receive index: the place of the sample's picture in presentation order.
    std::array<int64_t, RingSize> m_dts{};
    std::array<VLTime, RingSize> m_pts{};
    // Decode times of the samples received, by receive index.
    std::array<VLTime, RingSize> m_arrivalTimes{};
    std::deque<VLSampleBufferRef> m_queue;
    int32_t m_naturalTimeScale = 0;
};
