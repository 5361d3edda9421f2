#pragma once

#include <VLMedia/conversion/VLMuxerAudioEncoderInput.h>

#include <optional>

// The muxer input that encodes 5.1(side) AC-3 with FFmpeg's `ac3` encoder
// from the PCM of the audio decoding output (6 channel planes of 32-bit
// float at the destination's rate; the encoder takes 32000, 44100 and 48000
// Hz). Creates an ac-3 track whose dac3 box carries the sample-rate and
// bit-rate codes looked up from the ATSC A/52 tables; an unknown rate or bit
// rate logs a warning and writes code 0, while encoding goes on with the
// real values.
//
// Packets are stamped by counting encoder frames from zero. The start runs
// on the starting thread and fails (false, error set) when the encoder is
// missing or does not open, or the track cannot be created. Samples run on
// the process queue (see VLMuxerAudioEncoderInput).
class VLMuxerAC3Input : public VLMuxerAudioEncoderInput {
public:
    struct SampleRateCode {
        uint8_t fscod = 0;
        // How far the table rate is shifted right; bsid is 8 plus this.
        uint8_t shift = 0;
    };

    VLMuxerAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerAC3Input() override;

    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;

    // fscod and shift of an AC-3 sample rate; none when the tables do not hold it.
    static std::optional<SampleRateCode> sampleRateCode(int32_t sampleRate);
    // frmsizecod / 2 of a bit rate at a rate shifted by `shift`; none when unknown.
    static std::optional<uint8_t> bitRateCode(uint32_t bitRate, uint8_t shift);
};
