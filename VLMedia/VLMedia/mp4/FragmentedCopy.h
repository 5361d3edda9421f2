#pragma once

#include "FilePrivate.h"
#include "Result.h"
#include "Types.h"

namespace vl::mp4 {

// Rewrites a fragmented file into `target` through a temporary copy: moov as
// it now stands in the tree goes in front of the first fragment (where it
// was, when it was there), followed by `padding` bytes of free space, and
// every other box keeps its bytes and its order. The absolute offsets into
// the boxes that move are rewritten with them: chunk offsets, the base data
// offsets of track fragments and the fragment offsets of the random-access
// index. Media appended by a modification goes along at the end. The source
// is only read; on failure the target is untouched.
class FragmentedCopy {
public:
    static Result run(File::Private &file, const QString &target, int64_t padding, const ProgressCallback &progress);
};

} // namespace vl::mp4
