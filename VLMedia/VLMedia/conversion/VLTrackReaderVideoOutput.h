#pragma once

#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLError.h>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;
class VLVideoTrack;

// The reader output of a video track that is re-encoded. It decodes the
// source's samples with FFmpeg and brings every picture to the destination's
// size in planar 8-bit 4:2:0 (one Lanczos pass, or a plane copy when size and
// format already match). Each picture leaves as a sample buffer that owns the
// image memory, so the encoder reads it without a further copy; its format
// description says 'f420' for full range and 'y420' otherwise, and the frame
// carries the source's colour description.
//
// Timing: presentation times are the decoder's best-effort times in the
// destination's time scale; a picture is held until the next one gives its
// duration; the last gets the average duration, a lone picture one frame at
// the source's nominal rate (1/25 s when unknown).
//
// Failure: when the decoder cannot be opened the output drops every sample,
// passes the end mark, and keeps the error in decoderError() for the job.
// A packet that fails to decode is logged and skipped.
//
// All work runs on the process queue.
class VLTrackReaderVideoOutput : public VLTrackReaderOutput {
public:
    static constexpr int ScaleFlags = 0x40200; // SWS_LANCZOS | SWS_ACCURATE_RND
    // Decoded pictures waiting for the encoder (1.4 MiB each at 720p): the
    // decoder keeps this far ahead, and the memory stays the same however
    // long the video. The compressed samples before it still absorb the
    // reader running ahead for the other tracks.
    static constexpr int64_t ReadyPictures = 12;

    VLTrackReaderVideoOutput(Source source, const std::shared_ptr<VLTrack> &destination);
    ~VLTrackReaderVideoOutput() override;

    VLError decoderError() const override { return m_decoderError; }
    // Whether a scaler was ever needed (false while pictures only were copied).
    bool usedScaler() const { return m_scaleContext != nullptr; }

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    void receivePictures(bool draining);
    void processFrame(const AVFrame *frame);
    void emitHeld(const VLTime &duration);

    // Opened with the first sample.
    AVCodecContext *m_codecContext = nullptr;
    bool m_decodable = false;
    bool m_openTried = false;
    VLError m_decoderError;
    uint32_t m_sampleId = 0;
    VLSampleBufferRef m_previousSample;
    SwsContext *m_scaleContext = nullptr;
    int32_t m_swsWidth = 0;
    int32_t m_swsHeight = 0;
    VLTime m_duration;
    int32_t m_naturalTimeScale = 0;
    // The source's colour description in FFmpeg's numbering; unspecified (2)
    // when the track has none.
    int32_t m_colorPrimaries = 2;
    int32_t m_transferFunction = 2;
    int32_t m_ycbcrMatrix = 2;
    // One frame at the source's nominal rate, for a stream of a single picture.
    VLTime m_nominalFrameDuration;
};
