#include "VLSampleDataPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {
void unmap(char *block, size_t capacity)
{
    munmap(block, capacity);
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
        // Populated at once: faulting the pages in one by one as the frame is
        // copied costs far more than mapping them in one call.
        void *mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        block = static_cast<char *>(mapped);
    }
    return std::shared_ptr<char>(block, [pool = shared_from_this(), blockCapacity](char *b) {
        pool->recycle(b, blockCapacity);
    });
}

size_t VLSampleDataPool::capacityFor(qsizetype size) const
{
    return (size_t(size) + m_granule - 1) / m_granule * m_granule;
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
