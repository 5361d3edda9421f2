#pragma once

#include "Result.h"
#include "Types.h"

namespace vl::mp4 {

// Rewrites a file with ftyp and moov first and the chunks of all tracks
// interleaved by start time in one mdat. It measures first (chunk layout,
// stco or co64, moov size) and writes second, into a temporary file in the
// destination's folder that is then renamed over the destination; the
// source is never written. Bytes that no chunk references are dropped.
// A fragmented file goes to FragmentedCopy instead: its media lies in its
// fragments, which keep their order.
class Optimizer {
public:
    static Result run(const QString &source, const QString &destination, const ProgressCallback &progress);
};

} // namespace vl::mp4
