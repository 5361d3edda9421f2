#pragma once

#include "FileHandle.h"

#include <cstdint>

namespace vl::mp4 {

// Copies ranges of a source file into a new file, in the order of the new
// file. Ranges that follow each other in both files are merged into one run,
// and runs are copied inside the kernel, as cp does: copying through this
// process's memory costs several times more, on virtual machines especially.
// What is written starts going to the disk as the copy goes on, so that the
// final sync has little left to wait for.
class MediaCopier {
public:
    MediaCopier(const FileHandle &source, FileHandle &destination);

    bool copy(int64_t from, int64_t to, int64_t size);
    // Copies what is pending; false (with the destination's error) on failure.
    bool finish();
    // Bytes handed to copy() so far.
    int64_t requested() const { return m_requested; }

private:
    bool flushRun();

    const FileHandle &m_source;
    FileHandle &m_destination;
    int64_t m_runFrom = 0;
    int64_t m_runTo = 0;
    int64_t m_runSize = 0;
    int64_t m_writebackFrom = 0;
    int64_t m_requested = 0;
};

} // namespace vl::mp4
