#pragma once

#include <VLMedia/conversion/VLDecoderOpener.h>
#include <VLMedia/platform/VLSampleBuffer.h>

#include <functional>

struct AVCodecContext;
struct AVFrame;

// The FFmpeg decoder of one audio reader output: takes the source's
// compressed samples one at a time and hands on every frame the decoder
// returns. Used on the output's process queue only; not thread-safe.
//
// A packet the decoder refuses, and any failure to receive frames other
// than the decoder's ordinary "needs more input" and "end", is logged as
// "%s Failed to decode audio sample: %s" with the output's operation name
// and costs that packet. Without an open decoder nothing is decoded.
class VLAudioDecoder {
public:
    // Called with each decoded frame; the frame belongs to the decoder and is
    // reused after the call.
    using FrameHandler = std::function<void(AVFrame *frame)>;

    explicit VLAudioDecoder(const char *processOperation) : m_processOperation(processOperation) {}
    ~VLAudioDecoder();

    VLAudioDecoder(const VLAudioDecoder &) = delete;
    VLAudioDecoder &operator=(const VLAudioDecoder &) = delete;

    // Opens the source track's decoder through VLDecoderOpener, logging its
    // failures with `initOperation`; false with `error` set when it did not open.
    bool open(const VLTrack *source, const char *initOperation, VLError *error,
              const VLDecoderOpener::Preparation &prepare = {});
    bool isOpen() const { return m_context != nullptr; }
    // Frees the decoder; open() may open it again.
    void close();
    // The open context; null when the decoder did not open.
    AVCodecContext *context() const { return m_context; }

    // Decodes a copy of the sample's bytes at its presentation time, and at
    // its decode time when `withDecodeTime` and that time is in the same time
    // scale (the decoder reads both in one time base).
    void decode(const VLSampleBufferRef &sample, bool withDecodeTime, const FrameHandler &handler);
    // Ends the stream and hands on the frames the decoder still holds.
    void flush(const FrameHandler &handler);

private:
    void receiveFrames(const FrameHandler &handler);

    const char *m_processOperation;
    AVCodecContext *m_context = nullptr;
};
