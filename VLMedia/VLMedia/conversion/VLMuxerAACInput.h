#pragma once

#include <VLMedia/conversion/VLMuxerAudioEncoderInput.h>

#include <vector>

// The muxer input that encodes stereo AAC-LC with FFmpeg's `aac` encoder from
// the PCM of the audio decoding output (2 channel planes of 32-bit float at
// the destination's rate). Creates an mp4a track (time scale the sample rate,
// 1024 frames per sample) whose esds carries the encoder's
// AudioSpecificConfig.
//
// The bit rate is the destination's, moved into the encoder's applicable
// range for the rate ("Sanitizing AAC audio bitrate %d to %d"); bitRate()
// keeps the requested value. Packets are stamped by counting 1024 frames
// from the first input sample's presentation time. The encoder's priming
// samples are skipped by the track's edit: the input's offset is the first
// input time less the priming.
//
// The start runs on the starting thread and fails (false, error set) when
// the encoder is missing or does not open, or the track cannot be created.
// Samples run on the process queue (see VLMuxerAudioEncoderInput); an empty
// packet is logged and not written.
class VLMuxerAACInput : public VLMuxerAudioEncoderInput {
public:
    struct BitRateRange {
        double minimum;
        double maximum;
    };

    static constexpr uint32_t FramesPerPacket = 1024;

    VLMuxerAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerAACInput() override;

    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;

    uint32_t channels() const { return m_channels; }
    // The bit rate given to the encoder; 0 before the start.
    uint32_t encodedBitRate() const { return m_encodedBitRate; }

    // The encoder's applicable bit rates for stereo at `sampleRate`, in
    // ascending order.
    static std::vector<BitRateRange> applicableBitRates(uint32_t sampleRate);
    // `requested` raised to the first range's minimum and lowered to the last
    // range's minimum; unchanged when there is no range.
    static uint32_t sanitizedBitRate(uint32_t requested, const std::vector<BitRateRange> &ranges);

protected:
    void sampleArrived(const VLSampleBufferRef &sample) override;
    VLSampleBufferRef sampleForPacket(const AVPacket *packet) override;

private:
    uint32_t m_channels = 2;
    uint32_t m_encodedBitRate = 0;
};
