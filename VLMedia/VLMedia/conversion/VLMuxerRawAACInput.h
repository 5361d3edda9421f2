#pragma once

#include <VLMedia/conversion/VLMuxerInput.h>

// The muxer input of AAC audio copied without encoding: an mp4a track timed
// in the sample rate, with the destination's AudioSpecificConfig as its
// elementary-stream configuration, its channel count and the file's audio
// profile-level indication. Samples pass unchanged; the track's offset is
// the first sample's presentation time.
//
// The start runs on the starting thread, samples on the feeder's queue.
class VLMuxerRawAACInput : public VLMuxerInput {
public:
    VLMuxerRawAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerRawAACInput() override;

    // 0x28/0x29 for up to two channels (up to / above 24 kHz), 0x2A/0x2B for
    // more (up to / above 48 kHz).
    static uint8_t audioProfileLevel(int32_t channels, uint32_t sampleRate);

    // False with -13011 when the track cannot be created, or with the track
    // writer's failure.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;
    bool processesInline() const override { return true; }
};
