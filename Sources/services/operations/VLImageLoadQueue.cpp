/*
 * Keeps waiting images in order of priority and limits how many load at once. enqueue() and
 * loadEnded() both let startWaiting() fill the free slots.
 */
#include "services/operations/VLImageLoadQueue.h"

#include "services/operations/VLAsyncImage.h"

VLImageLoadQueue *VLImageLoadQueue::sharedQueue()
{
    static VLImageLoadQueue *queue = new VLImageLoadQueue(10);
    return queue;
}

VLImageLoadQueue::VLImageLoadQueue(int maximumLoads)
    : m_maximumLoads(maximumLoads)
{
}

void VLImageLoadQueue::enqueue(const std::shared_ptr<VLAsyncImage> &image)
{
    std::unique_lock lock(m_mutex);
    qsizetype at = m_waiting.size();
    // Equal priorities keep their order: a new 3 goes behind both threes in 5, 3, 3, 1.
    while (at > 0 && m_waiting.at(at - 1)->priority() < image->priority())
        --at;
    m_waiting.insert(at, image);
    startWaiting(lock);
}

// True means load() will not be called for this entry.
bool VLImageLoadQueue::remove(const VLAsyncImage *image)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).get() == image) {
            m_waiting.removeAt(i);
            return true;
        }
    }
    return false;
}

void VLImageLoadQueue::loadEnded()
{
    std::unique_lock lock(m_mutex);
    // Must match one started load, or the count drifts.
    --m_running;
    startWaiting(lock);
}

int VLImageLoadQueue::runningLoads() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void VLImageLoadQueue::startWaiting(std::unique_lock<std::mutex> &lock)
{
    QList<std::shared_ptr<VLAsyncImage>> starting;
    while (m_running < m_maximumLoads && !m_waiting.isEmpty()) {
        // Counted before unlocking, so other threads cannot exceed the limit.
        starting.append(m_waiting.takeFirst());
        ++m_running;
    }
    // load() must run unlocked.
    lock.unlock();
    for (const auto &image : starting)
        image->load();
    lock.lock();
}
