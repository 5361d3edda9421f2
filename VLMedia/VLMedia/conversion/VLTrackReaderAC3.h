#pragma once

#include <VLMedia/conversion/VLTrackReader.h>

// The track reader of AC-3 and E-AC-3 tracks: every sample leaves without a
// duration (a copy with the same data and times), so that the outputs work
// the durations out themselves. Same thread and ownership rules as the base.
class VLTrackReaderAC3 : public VLTrackReader {
public:
    using VLTrackReader::VLTrackReader;

    void processSample(const VLSampleBufferRef &sample) override;
};
