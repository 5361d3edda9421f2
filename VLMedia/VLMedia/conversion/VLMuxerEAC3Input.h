#pragma once

#include <VLMedia/conversion/VLMuxerAudioEncoderInput.h>

#include <QByteArray>

// The muxer input that encodes E-AC-3 with FFmpeg's `eac3` encoder in the
// destination's channel layout from the PCM of the audio decoding output
// (channel planes of 32-bit float at the destination's rate; the encoder
// takes 32000, 44100 and 48000 Hz). Creates an ec-3 track whose dec3 box
// describes the stream as the encoder makes it: its rate, its layout and
// the bit rate.
//
// Packets are stamped by counting encoder frames from zero. The start runs
// on the starting thread and fails (false, error set) when the encoder is
// missing or does not open, or the track cannot be created. Samples run on
// the process queue (see VLMuxerAudioEncoderInput).
class VLMuxerEAC3Input : public VLMuxerAudioEncoderInput {
public:
    VLMuxerEAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerEAC3Input() override;

    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;

    uint64_t channelLayout() const { return m_channelLayout; }

    // The six-byte EC3SpecificBox payload of one independent substream
    // (bsid 16) at `sampleRate` with the FFmpeg channel mask `channelLayout`.
    static QByteArray dec3Payload(uint32_t bitRate, int32_t sampleRate, uint64_t channelLayout);

private:
    uint64_t m_channelLayout = 0;
};
