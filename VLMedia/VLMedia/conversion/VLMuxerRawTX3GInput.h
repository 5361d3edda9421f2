#pragma once

#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/platform/VLError.h>

namespace vl::mp4 {
class File;
}

// The muxer input of every 3GPP timed-text destination track, fed by the
// subtitle conversion or the raw subtitle output. It creates the MP4 text
// track with the destination's size and time scale, tunes its chunk duration
// to track 1's, writes the destination's track and sample-entry fields, and
// takes the track's start offset from the first sample that has a decode
// time (converted samples and empty samples have none).
//
// initWritingToFileHandle runs once on the thread that starts the muxer,
// before any sample; processSample runs on the input's process queue and the
// writes reach the file through the muxer (VLMuxerInputWriter) on its
// serialization queue.
class VLMuxerRawTX3GInput : public VLMuxerInput {
public:
    VLMuxerRawTX3GInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerRawTX3GInput() override;

    // Creates the track. False with VLMediaErrorInvalidPersistentTrackID
    // (the track id 0 in the user info) when the track cannot be created,
    // or the track writer's own failure.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error);

    void processSample(const VLSampleBufferRef &sample) override;
};
