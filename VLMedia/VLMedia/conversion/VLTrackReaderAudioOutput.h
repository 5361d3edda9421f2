#pragma once

#include <VLMedia/conversion/VLAudioDecoder.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutputProtocol.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLError.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwrContext;

// Chooses the sample format a decoder is asked to deliver: `wanted` when the
// codec lists it, else its packed or planar twin, else the codec's first
// format. Does nothing for a missing context or codec, a codec that is not
// audio, or one that lists no formats.
void vl_ff_set_sample_fmt(AVCodecContext *context, const AVCodec *codec, AVSampleFormat wanted);

// The reader output of an audio track that is re-encoded. Every decoded frame
// leaves as one PCM sample: no format description, 32-bit float planes of
// the destination's layout (mono for 1 channel, 5.1(side) for 6, stereo for
// any other count) one after another, at the destination's sample rate.
// The planes follow FFmpeg's channel order; a stereo target is downmixed
// with Dolby Pro Logic II encoding. Duration is the decoded frame's sample
// count over its rate, presentation time the decoder's best-effort time in
// the destination's time scale; no decode time.
//
// Decoding and conversion run on the process queue; the converter is built
// for the first input format that differs from the target and rebuilt when
// the format changes, logging "Created sample rate converter ...". At the
// end of the stream the decoder and the converter are drained and the end
// mark is passed on exactly once, also when the decoder refuses the flush.
//
// When the decoder cannot be opened the output drops every sample, passes
// the end mark, and keeps the error in decoderError() for the job. A packet
// the decoder refuses or a frame that cannot be converted is logged and lost.
//
// silentSample makes 1024 frames of silence in the same form; it runs on the
// channel's queue and reads only the target layout and rate, which never
// change after construction.
class VLTrackReaderAudioOutput : public VLTrackReaderOutput, public VLTrackReaderAudioOutputProtocol {
public:
    static constexpr int SilentSampleFrames = 1024;

    VLTrackReaderAudioOutput(Source source, const std::shared_ptr<VLTrack> &destination);
    ~VLTrackReaderAudioOutput() override;

    VLSampleBufferRef silentSample() override;

    VLError decoderError() const override { return m_decoderError; }
    int32_t naturalTimeScale() const { return m_naturalTimeScale; }
    uint64_t channelLayout() const { return m_channelLayout; }
    int32_t channels() const { return m_targetLayout.nb_channels; }
    int32_t sampleRate() const { return m_sampleRate; }

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void openDecoder(const VLTrack *source);
    void handleFrame(AVFrame *frame);
    bool converterMatches(const AVFrame *frame) const;
    void rebuildConverter(const AVFrame *frame);
    void emitFrame(AVFrame *frame);
    void drainConverter();
    void emitPlanes(const uint8_t *const *planes, int frames, const VLSampleTimingInfo &timing);

    // Open from the first sample on.
    VLAudioDecoder m_decoder;
    bool m_decodable = false;
    bool m_reopenTried = false;
    SwrContext *m_swr = nullptr;
    int32_t m_naturalTimeScale = 0;
    uint64_t m_channelLayout = 0;
    int32_t m_sampleRate = 0;
    AVChannelLayout m_targetLayout{};
    AVChannelLayout m_lastChannelLayout{};
    int32_t m_lastSampleRate = 0;
    int32_t m_lastSampleFormat = AV_SAMPLE_FMT_FLTP;

    VLError m_decoderError;
    // Time scale of the packets' times, in which the decoder answers.
    int32_t m_packetTimeScale = 0;
    // Where the samples the converter still holds at the end belong.
    VLTime m_nextPresentationTime;
};
