/*
 * Counts the bytes handed out as tokens against a limit that can only rise. take() adds to the
 * count and the token's deleter calls release(), which wakes the waiting reader. That reader loops
 * over hasRoom(), waitForRelease() and grow(), with one mutex guarding the shared counts.
 */
#include "VLReadAheadBudget.h"

#include <algorithm>
#include <chrono>

std::shared_ptr<VLReadAheadBudget> VLReadAheadBudget::create(int64_t limitBytes, int64_t stallMs)
{
    return std::shared_ptr<VLReadAheadBudget>(new VLReadAheadBudget(limitBytes, stallMs));
}

VLReadAheadBudget::VLReadAheadBudget(int64_t limitBytes, int64_t stallMs) : m_limit(limitBytes), m_stallMs(stallMs) {}

// Never blocks or refuses: with a limit of 16 and 15 held, taking 4 makes 19. The caller waits for
// room beforehand.
std::shared_ptr<const void> VLReadAheadBudget::take(int64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held += bytes;
    }
    // The token keeps the budget alive: it may outlive the movie's reading.
    return std::shared_ptr<const void>(nullptr, [self = shared_from_this(), bytes](const void *) { self->release(bytes); });
}

void VLReadAheadBudget::release(int64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
        ++m_releases;
    }
    m_released.notify_all();
}

bool VLReadAheadBudget::waitForRelease(int64_t sliceMs)
{
    std::unique_lock lock(m_mutex);
    // Releases are counted because the bytes held may not fall when another thread takes some
    // meanwhile.
    const uint64_t releases = m_releases;
    return m_released.wait_for(lock, std::chrono::milliseconds(sliceMs), [&] { return m_releases != releases; });
}

bool VLReadAheadBudget::hasRoom() const
{
    std::lock_guard lock(m_mutex);
    return m_held < m_limit;
}

void VLReadAheadBudget::raiseLimit(int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_limit = std::max(m_limit, bytes);
}

bool VLReadAheadBudget::grow()
{
    std::lock_guard lock(m_mutex);
    // A release since the last wait may have made room, and then doubling is not needed.
    if (m_held < m_limit)
        return false;
    m_limit *= 2;
    return true;
}

int64_t VLReadAheadBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

int64_t VLReadAheadBudget::limit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}
