#pragma once

#include <VLMedia/platform/VLError.h>

#include <QByteArray>

#include <cstdint>
#include <functional>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// An FFmpeg audio encoder fed with the PCM of the audio decoding output
// (32-bit float channel planes one after another in one buffer) in blocks of
// any size. The samples wait in an audio FIFO and are encoded one encoder
// frame at a time from one staging frame, allocated once; a frame with fewer
// samples left is filled up with silence.
//
// Used by one encoding muxer input: opened on the thread that starts the
// muxer, then fed on the input's process queue only. Not thread-safe.
class VLFFmpegAudioEncoder {
public:
    // Called with every packet the encoder returns; the packet belongs to the encoder.
    using PacketHandler = std::function<void(const AVPacket *packet)>;

    VLFFmpegAudioEncoder() = default;
    ~VLFFmpegAudioEncoder();

    VLFFmpegAudioEncoder(const VLFFmpegAudioEncoder &) = delete;
    VLFFmpegAudioEncoder &operator=(const VLFFmpegAudioEncoder &) = delete;

    // Opens FFmpeg's encoder `encoderName` for planar float at `sampleRate`
    // with `channelLayout` (an FFmpeg channel mask) and `bitRate`, under the
    // process-wide codec-opening lock. Without the encoder: false with
    // VLMediaErrorEncoderNotFound and `mediaSubType` (a four-character code).
    // When it does not open, or its frames are not of a fixed size: false
    // with FFmpeg's error code in the framework's domain.
    bool open(const char *encoderName, uint32_t mediaSubType, uint64_t channelLayout, int32_t sampleRate,
              int64_t bitRate, VLError *error);
    bool isOpen() const { return m_context != nullptr; }

    // The opened context (rate, layout, extradata, initial padding); null before.
    const AVCodecContext *context() const { return m_context; }
    int32_t frameSize() const;
    int32_t channels() const;

    // Queues one PCM buffer. Bytes beyond whole frames of every channel are
    // ignored. False when the FIFO could not take them.
    bool addSamples(const QByteArray &data, const char *operation);
    // Frames waiting in the FIFO.
    int64_t bufferedFrames() const;

    // Encodes one frame from the FIFO (silence beyond what it holds) and
    // hands on every packet the encoder then returns. False when no frame
    // could be taken from the FIFO or sent, so nothing was consumed.
    bool encodeFrame(const PacketHandler &handler, const char *operation);
    // Encodes frames while a whole one waits in the FIFO.
    void encodeWholeFrames(const PacketHandler &handler, const char *operation);
    // Ends the stream: encodes what is left, filled up with silence, and
    // hands on the packets the encoder still holds.
    void finish(const PacketHandler &handler, const char *operation);
    // Ends the stream and hands on the packets the encoder still holds.
    void flush(const PacketHandler &handler, const char *operation);

private:
    // Encodes frames while more than `keep` frames wait, stopping when a
    // frame takes nothing from the FIFO.
    void encodeWhileAbove(int64_t keep, const PacketHandler &handler, const char *operation);
    void receivePackets(const PacketHandler &handler, const char *operation);

    AVCodecContext *m_context = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    AVFrame *m_staging = nullptr;
    AVPacket *m_packet = nullptr;
    int64_t m_nextFramePts = 0;
};
