#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>

// Implemented by the audio reader outputs that can make silence in the form
// of the samples they produce. The synchroniser asks for it to fill gaps in an
// audio track; it tests for the interface with dynamic_cast before asking.
class VLTrackReaderAudioOutputProtocol {
public:
    virtual ~VLTrackReaderAudioOutputProtocol() = default;

    // A new sample holding silence, with its duration set, or null when this
    // output cannot make one. Called on the output's channel queue.
    virtual VLSampleBufferRef silentSample() = 0;
};
