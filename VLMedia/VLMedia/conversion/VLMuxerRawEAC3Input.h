#pragma once

#include <VLMedia/conversion/VLMuxerInput.h>

// The muxer input of E-AC-3 audio copied without encoding: an ec-3 track
// whose dec3 box carries the destination's EC3SpecificBox payload.
// Samples pass unchanged; the track's offset is the first sample's
// presentation time.
//
// The start runs on the starting thread, samples on the feeder's queue.
class VLMuxerRawEAC3Input : public VLMuxerInput {
public:
    VLMuxerRawEAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerRawEAC3Input() override;

    // False with -13011 when the track cannot be created, or with the track
    // writer's failure.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;
    bool processesInline() const override { return true; }
};
