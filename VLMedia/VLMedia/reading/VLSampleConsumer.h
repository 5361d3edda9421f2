#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLSampleBuffer.h>
#endif

// Receives the samples of one track, in order, on the track's output queue.
// A null sample marks the end of the stream.
class VLSampleConsumer {
public:
    virtual ~VLSampleConsumer() = default;
    virtual void outputSample(const VLSampleBufferRef &sample) = 0;
    // True when outputSample only puts the sample on a bounded queue of the
    // consumer's own, after at most a re-timing: a track may then call it
    // from the reading thread.
    virtual bool queuesSamples() const { return false; }
};
