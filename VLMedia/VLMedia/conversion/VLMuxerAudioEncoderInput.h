#pragma once

#include <VLMedia/conversion/VLFFmpegAudioEncoder.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/platform/VLError.h>

struct AVPacket;

// The base of the muxer inputs that encode the PCM of the audio decoding
// output (32-bit float channel planes one after another, no format
// description) with an FFmpeg encoder. It copies the destination's bit rate
// and sample rate, feeds every sample to the encoder one encoder frame at a
// time, and hands each packet the encoder returns, as one sample, to the
// base, which writes it into the track the subclass created.
//
// By default packets are stamped by counting encoder frames from zero; a
// packet without a duration gets none and does not move the count.
// Subclasses change that through sampleArrived and sampleForPacket.
//
// The subclass's start opens the encoder with openEncoder; a failure is
// kept in encoderError() and the start fails. Samples run on the process
// queue; without an open encoder they are dropped, so a stage feeding the
// input never waits for it. At the end of the stream what is left is
// encoded as one more frame filled up with silence and the encoder is
// drained.
class VLMuxerAudioEncoderInput : public VLMuxerInput {
public:
    ~VLMuxerAudioEncoderInput() override;

    void processSample(const VLSampleBufferRef &sample) final;

    uint32_t bitRate() const { return m_bitRate; }
    uint32_t sampleRate() const { return m_sampleRate; }
    // Why the encoder did not open at the start; null when it opened or
    // before the start.
    VLError encoderError() const { return m_encoderError; }

protected:
    // `encodeOperation` names the input in the encoder's log lines.
    VLMuxerAudioEncoderInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination,
                             const char *encodeOperation);

    // Opens the encoder (VLFFmpegAudioEncoder::open) at sampleRate(). On
    // failure the error goes to `error` and encoderError().
    bool openEncoder(const char *encoderName, uint32_t mediaSubType, uint64_t channelLayout, int64_t bitRate,
                     VLError *error);
    const VLFFmpegAudioEncoder &encoder() const { return m_encoder; }

    // Called with every PCM sample before it is queued for encoding.
    virtual void sampleArrived(const VLSampleBufferRef &sample);
    // The sample for one packet, or null to write nothing for it.
    virtual VLSampleBufferRef sampleForPacket(const AVPacket *packet);

    // Presentation time of the next packet: zero at the sample rate until
    // a subclass sets it.
    VLTime nextPresentationTime() const { return m_pts; }
    void setNextPresentationTime(const VLTime &time) { m_pts = time; }

private:
    void handOn(const AVPacket *packet);

    const char *m_encodeOperation;
    uint32_t m_bitRate = 0;
    uint32_t m_sampleRate = 0;
    VLFFmpegAudioEncoder m_encoder;
    VLError m_encoderError;
    VLTime m_pts;
};
