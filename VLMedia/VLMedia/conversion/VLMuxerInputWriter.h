#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>

#include <cstdint>
#include <memory>

class VLDispatchQueue;

// The side of the muxer that its inputs see. The muxer implements it; the
// inputs hold it weakly.
class VLMuxerInputWriter {
public:
    virtual ~VLMuxerInputWriter() = default;

    // False once the muxer has failed or was cancelled: feeders stop. Read
    // from the feeding threads without synchronisation by the caller.
    virtual bool acceptsSamples() const = 0;

    // The serial queue on which every write into the file runs.
    virtual std::shared_ptr<VLDispatchQueue> serializationQueue() const = 0;

    // Hands in one finished sample of track `trackID`, timed in that track's
    // time scale. Called on the serialization queue only.
    virtual void writeSample(const VLSampleBufferRef &sample, uint32_t trackID) = 0;
};
