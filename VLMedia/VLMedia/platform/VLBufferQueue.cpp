#include "VLBufferQueue.h"

#include <algorithm>

VLTime VLBufferQueue::orderingTime(const VLSampleBufferRef &buffer)
{
    const VLTime dts = buffer->decodeTimeStamp();
    return dts.isNumeric() ? dts : buffer->presentationTimeStamp();
}

void VLBufferQueue::enqueue(VLSampleBufferRef buffer)
{
    if (!buffer)
        return;
    std::lock_guard lock(m_mutex);
    if (m_order == Order::Arrival) {
        m_buffers.push_back(std::move(buffer));
        return;
    }
    const VLTime time = orderingTime(buffer);
    // Samples mostly come in order: then the new buffer simply goes last.
    if (m_buffers.empty() || !(time < orderingTime(m_buffers.back()))) {
        m_buffers.push_back(std::move(buffer));
        return;
    }
    // Stable for equal times: the new buffer goes after those already queued.
    const auto position = std::upper_bound(m_buffers.begin(), m_buffers.end(), time,
                                           [](const VLTime &t, const VLSampleBufferRef &b) { return t < orderingTime(b); });
    m_buffers.insert(position, std::move(buffer));
}

VLSampleBufferRef VLBufferQueue::dequeue()
{
    std::lock_guard lock(m_mutex);
    if (m_buffers.empty())
        return nullptr;
    VLSampleBufferRef buffer = std::move(m_buffers.front());
    m_buffers.pop_front();
    return buffer;
}

VLSampleBufferRef VLBufferQueue::head() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers.empty() ? nullptr : m_buffers.front();
}

int64_t VLBufferQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return int64_t(m_buffers.size());
}

VLTime VLBufferQueue::duration() const
{
    std::lock_guard lock(m_mutex);
    VLTime total = VLTime::zero();
    for (const VLSampleBufferRef &b : m_buffers) {
        if (b->duration().isNumeric())
            total = total + b->duration();
    }
    return total;
}

VLTime VLBufferQueue::minDecodeTimeStamp() const
{
    std::lock_guard lock(m_mutex);
    VLTime minimum = VLTime::invalid();
    for (const VLSampleBufferRef &b : m_buffers)
        minimum = VLTime::minimum(minimum, orderingTime(b));
    return minimum;
}

void VLBufferQueue::markEndOfData()
{
    std::lock_guard lock(m_mutex);
    m_endOfData = true;
}

bool VLBufferQueue::containsEndOfData() const
{
    std::lock_guard lock(m_mutex);
    return m_endOfData;
}

bool VLBufferQueue::isAtEndOfData() const
{
    std::lock_guard lock(m_mutex);
    return m_endOfData && m_buffers.empty();
}

void VLBufferQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_buffers.clear();
    m_endOfData = false;
}
