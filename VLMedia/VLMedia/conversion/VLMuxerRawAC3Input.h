#pragma once

#include <VLMedia/conversion/VLMuxerInput.h>

// The muxer input of AC-3 audio copied without encoding: an ac-3 track
// whose dac3 box carries the destination's parsed header (fscod, bsid,
// bsmod, acmod, lfeon, bit_rate_code).
// Samples pass unchanged; the track's offset is the first sample's
// presentation time.
//
// The start runs on the starting thread, samples on the feeder's queue.
class VLMuxerRawAC3Input : public VLMuxerInput {
public:
    VLMuxerRawAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerRawAC3Input() override;

    // False with -13011 when the track cannot be created, or with the track
    // writer's failure.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;
    bool processesInline() const override { return true; }
};
