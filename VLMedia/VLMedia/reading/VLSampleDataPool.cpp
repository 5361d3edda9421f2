#include "VLSampleDataPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {
// Blocks of this size and more are made of huge pages.
constexpr size_t HugePageBytes = size_t(2) << 20;

void unmap(char *block, size_t capacity)
{
    munmap(block, capacity);
}

// A block of `capacity` bytes with its pages in place. Fresh pages are most
// of what a block costs: in a virtual machine each 4 KiB page mapped costs
// far more than writing it (bench/remux/RESULTS.md). A block of huge pages,
// aligned to one, takes a 512th of the mappings.
char *mapBlock(size_t capacity)
{
    if (capacity < HugePageBytes) {
        void *mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return mapped == MAP_FAILED ? nullptr : static_cast<char *>(mapped);
    }
    void *mapped = mmap(nullptr, capacity + HugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + HugePageBytes - 1) & ~(uintptr_t(HugePageBytes) - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const uintptr_t end = start + capacity + HugePageBytes; aligned + capacity < end)
        munmap(reinterpret_cast<void *>(aligned + capacity), end - (aligned + capacity));
    auto *block = reinterpret_cast<char *>(aligned);
    // Without huge pages (turned off) or populating (older kernels) the
    // block still works, its pages come as it is written.
    madvise(block, capacity, MADV_HUGEPAGE);
    madvise(block, capacity, MADV_POPULATE_WRITE);
    return block;
}
} // namespace

std::shared_ptr<VLSampleDataPool> VLSampleDataPool::create(int64_t idleLimitBytes, size_t granule)
{
    return std::shared_ptr<VLSampleDataPool>(new VLSampleDataPool(idleLimitBytes, granule));
}

VLSampleDataPool::VLSampleDataPool(int64_t idleLimitBytes, size_t granule)
    : m_idleLimit(idleLimitBytes), m_granule(granule > 0 ? granule : DefaultGranule)
{
}

VLSampleDataPool::~VLSampleDataPool()
{
    // Blocks mapped one after the other usually lie side by side: each run of
    // them goes back in one call. Every unmap stops every core that runs one
    // of the process's threads to flush its TLB, and the last samples of a
    // conversion (whose release ends the pool) are let go on its way to
    // finishing the file.
    std::vector<std::pair<uintptr_t, size_t>> blocks;
    blocks.reserve(m_idle.size());
    for (const auto &[capacity, block] : m_idle)
        blocks.emplace_back(reinterpret_cast<uintptr_t>(block), capacity);
    std::sort(blocks.begin(), blocks.end());
    for (size_t first = 0; first < blocks.size();) {
        size_t size = blocks[first].second;
        size_t next = first + 1;
        while (next < blocks.size() && blocks[first].first + size == blocks[next].first)
            size += blocks[next++].second;
        unmap(reinterpret_cast<char *>(blocks[first].first), size);
        first = next;
    }
}

std::shared_ptr<char> VLSampleDataPool::allocate(qsizetype size)
{
    if (size <= 0)
        return nullptr;
    const size_t capacity = capacityFor(size);
    char *block = nullptr;
    size_t blockCapacity = capacity;
    {
        std::lock_guard lock(m_mutex);
        // The smallest idle block that fits, unless it wastes more than it holds.
        const auto it = m_idle.lower_bound(capacity);
        if (it != m_idle.end() && it->first <= 2 * capacity) {
            blockCapacity = it->first;
            block = it->second;
            m_idleBytes -= int64_t(it->first);
            m_idle.erase(it);
        }
    }
    if (!block) {
        block = mapBlock(capacity);
        if (!block)
            return nullptr;
    }
    return std::shared_ptr<char>(block, [pool = shared_from_this(), blockCapacity](char *b) {
        pool->recycle(b, blockCapacity);
    });
}

size_t VLSampleDataPool::capacityFor(qsizetype size) const
{
    const size_t granule = size_t(size) >= HugePageBytes ? std::max(m_granule, HugePageBytes) : m_granule;
    return (size_t(size) + granule - 1) / granule * granule;
}

void VLSampleDataPool::recycle(char *block, size_t capacity)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_idleBytes + int64_t(capacity) <= m_idleLimit) {
            m_idle.emplace(capacity, block);
            m_idleBytes += int64_t(capacity);
            return;
        }
    }
    unmap(block, capacity);
}

int64_t VLSampleDataPool::idleBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_idleBytes;
}
