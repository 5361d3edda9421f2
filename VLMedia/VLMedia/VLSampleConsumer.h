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
};
