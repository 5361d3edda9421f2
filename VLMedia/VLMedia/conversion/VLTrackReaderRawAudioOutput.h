#pragma once

#include <VLMedia/conversion/VLAudioDecoder.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutputProtocol.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLError.h>

#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVCodecContext;
struct AVFrame;

// The reader output of an audio track copied without encoding. It passes the
// compressed samples on unchanged but decodes each one with FFmpeg to learn
// its timing: every decoded frame emits the compressed sample with the
// frame's sample count over its rate as duration and the decoder's
// best-effort time, in the destination's time scale, as presentation time
// (no decode time). A packet the decoder refuses is dropped.
//
// silentSample encodes one frame of silence with FFmpeg's encoder for the same
// codec in the format the stream has at that moment, but only when that
// encoder makes the stream's profile (an AAC-LC encoder must not fill the
// gaps of an HE-AAC stream); otherwise it answers null and the synchroniser
// repeats samples instead. It runs on the channel's queue and builds and
// frees its own encoder each time.
//
// An AAC stream whose first packets each decode to one frame of the same
// length and format, at the packet's own presentation time, is not decoded
// further: its later packets get that same timing from their own time, which
// is what the decoder would give them (decoding AAC costs more than all the
// rest of a remux). A packet without a presentation time is still decoded.
// Unlike a decoded one, a damaged frame after the first packets is then
// copied as it is, as FFmpeg's stream copy does.
//
// Decoding runs on the process queue, except for AAC: its packets are soon
// only re-timed, so an AAC output processes inline (processesInline), its
// first packets decoded on the queue that hands them over. The decoder is
// opened once at construction, to learn the stream's format and whether it can
// be decoded, and freed again: a job that is planned but not run (a video
// waiting in the list) holds no decoder. It is opened again for the first
// sample. When the decoder cannot be opened the output drops every sample,
// passes the end mark, and keeps the error in decoderError() for the job. The
// end mark is passed on exactly once, also when the decoder refuses the flush.
class VLTrackReaderRawAudioOutput : public VLTrackReaderOutput, public VLTrackReaderAudioOutputProtocol {
public:
    VLTrackReaderRawAudioOutput(Source source, const std::shared_ptr<VLTrack> &destination);
    ~VLTrackReaderRawAudioOutput() override;

    VLSampleBufferRef silentSample() override;

    VLError decoderError() const override { return m_decoderError; }
    bool processesInline() const override { return m_mayTimeByPackets; }
    int32_t naturalTimeScale() const { return m_naturalTimeScale; }
    int32_t currentSampleRate() const;
    int64_t currentBitRate() const;

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void emitFrame(const AVFrame *frame, const VLSampleBufferRef &sample);
    void emitWithTiming(const VLSampleBufferRef &sample, int64_t frameSamples, int32_t rate, int64_t presentationValue);
    void updateFormat(const AVFrame *frame);
    // Notes whether the packet just decoded was regular; after enough regular
    // ones in a row the stream's timing comes from its packets.
    void learnTiming(bool regular, int64_t frameSamples, int32_t rate);

    bool openDecoderForProcessing();

    VLAudioDecoder m_decoder;
    VLError m_decoderError; // set at construction; by the process queue when the decoder fails to open again
    bool m_decodable = false; // the decoder opened at construction; never changes afterwards
    bool m_reopenTried = false; // processing only
    int32_t m_naturalTimeScale = 0;
    int32_t m_streamProfile;

    // Processing only: whether packets may be timed without decoding, how
    // many regular packets came in a row, and their frame length and rate.
    const bool m_mayTimeByPackets;
    bool m_timedByPackets = false;
    int m_regularPackets = 0;
    int64_t m_frameSamples = 0;
    int32_t m_frameRate = 0;

    // Written by the processing, read by silentSample on the channel's queue.
    mutable std::mutex m_formatMutex;
    int64_t m_currentBitRate = 0;
    AVChannelLayout m_currentChannelLayout{};
    int32_t m_currentSampleFormat = -1;
    int32_t m_currentSampleRate = 0;
};
