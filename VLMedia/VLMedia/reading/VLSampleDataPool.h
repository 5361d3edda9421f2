#pragma once

#include <QtGlobal>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Memory for the bytes of big packets (and for the packed bytes of a burst of
// small ones), handed out again once the samples holding it are gone. Big
// frames (several MiB each, hundreds per minute) taken from the allocator anew
// each time cost page faults on every use, and the allocator keeps much of
// what they freed: the peak grew far beyond what was live. Recycled blocks are
// already mapped, and what the pool keeps idle is bounded.
//
// Ownership: shared; every block handed out keeps the pool alive.
// Threads: any.
class VLSampleDataPool : public std::enable_shared_from_this<VLSampleDataPool> {
public:
    // Idle blocks beyond this many bytes are given back to the system.
    static constexpr int64_t DefaultIdleLimitBytes = 32 * 1024 * 1024;
    // Capacities are rounded up to a multiple of the granule, so that blocks
    // asked for with similar sizes can stand in for each other.
    static constexpr size_t DefaultGranule = 256 * 1024;

    static std::shared_ptr<VLSampleDataPool> create(int64_t idleLimitBytes = DefaultIdleLimitBytes,
                                                    size_t granule = DefaultGranule);
    ~VLSampleDataPool();

    VLSampleDataPool(const VLSampleDataPool &) = delete;
    VLSampleDataPool &operator=(const VLSampleDataPool &) = delete;

    // At least `size` bytes, returned to the pool when the last copy of the
    // pointer goes; null when no memory could be had.
    std::shared_ptr<char> allocate(qsizetype size);

    int64_t idleBytes() const;
    // The capacity of a block allocated for `size` bytes when none idle
    // stands in for it: the memory it maps.
    size_t capacityFor(qsizetype size) const;

private:
    VLSampleDataPool(int64_t idleLimitBytes, size_t granule);
    void recycle(char *block, size_t capacity);

    const int64_t m_idleLimit;
    const size_t m_granule;
    mutable std::mutex m_mutex;
    // Idle blocks by capacity.
    std::multimap<size_t, char *> m_idle;
    int64_t m_idleBytes = 0;
};
