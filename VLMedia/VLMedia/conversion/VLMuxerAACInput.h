#pragma once

#include <VLMedia/conversion/VLFFmpegAudioEncoder.h>
#include <VLMedia/conversion/VLMuxerInput.h>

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
// Samples run on the process queue; at the end of the stream the last frame
// is filled up with silence and the encoder is drained. Without an open
// encoder samples are dropped.
class VLMuxerAACInput : public VLMuxerInput {
public:
    struct BitRateRange {
        double minimum;
        double maximum;
    };

    static constexpr uint32_t FramesPerPacket = 1024;

    VLMuxerAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerAACInput() override;

    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;

    uint32_t bitRate() const { return m_bitRate; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t channels() const { return m_channels; }
    // The bit rate given to the encoder; 0 before the start.
    uint32_t encodedBitRate() const { return m_encodedBitRate; }

    // The encoder's applicable bit rates for stereo at `sampleRate`, in
    // ascending order.
    static std::vector<BitRateRange> applicableBitRates(uint32_t sampleRate);
    // `requested` raised to the first range's minimum and lowered to the last
    // range's minimum; unchanged when there is no range.
    static uint32_t sanitizedBitRate(uint32_t requested, const std::vector<BitRateRange> &ranges);
    // The MPEG-4 audio profile-level indication of the file.
    static uint8_t audioProfileLevel(uint32_t channels, uint32_t sampleRate);

private:
    void encode();
    void handOn(const AVPacket *packet);

    uint32_t m_bitRate = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 2;
    uint32_t m_encodedBitRate = 0;
    VLFFmpegAudioEncoder m_encoder;
    VLTime m_pts;
};
