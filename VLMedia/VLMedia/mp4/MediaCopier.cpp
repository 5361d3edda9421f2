/*
 * Gathers adjoining ranges into one pending run, which is copied only when a range that does not
 * adjoin it arrives or finish() is called; finish() must therefore follow the last copy().
 */
#include "MediaCopier.h"

#include <algorithm>

namespace vl::mp4 {

namespace {

// Long runs are copied in pieces of this size, each then sent on to the disk.
constexpr int64_t writebackStep = 32 << 20;

} // namespace

MediaCopier::MediaCopier(const FileHandle &source, FileHandle &destination)
    : m_source(source), m_destination(destination)
{
}

bool MediaCopier::copy(int64_t from, int64_t to, int64_t size)
{
    m_requested += size;
    // Both sides must adjoin: 100 bytes from 0 to 50, then 30 from 100 to 150, make one run of
    // 130.
    if (m_runSize > 0 && from == m_runFrom + m_runSize && to == m_runTo + m_runSize) {
        m_runSize += size;
        return true;
    }
    if (!flushRun())
        return false;
    m_runFrom = from;
    m_runTo = to;
    m_runSize = size;
    return true;
}

bool MediaCopier::finish()
{
    return flushRun();
}

bool MediaCopier::flushRun()
{
    for (int64_t done = 0; done < m_runSize;) {
        const int64_t piece = std::min(m_runSize - done, writebackStep);
        if (!m_destination.copyFrom(m_source, m_runFrom + done, m_runTo + done, piece))
            return false;
        done += piece;
        const int64_t end = m_runTo + done;
        // Counted across runs, so many short ones also start writeback once 32 MiB have gathered.
        if (end - m_writebackFrom >= writebackStep) {
            m_destination.startWriteback(m_writebackFrom, end - m_writebackFrom);
            m_writebackFrom = end;
        }
    }
    m_runSize = 0;
    return true;
}

} // namespace vl::mp4
