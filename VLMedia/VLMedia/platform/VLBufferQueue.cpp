#include "VLBufferQueue.h"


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
    if (m_order == Order::Arrival)
        m_buffers.push_back(std::move(buffer));
    else
        m_sorted.emplace(orderingTime(buffer), std::move(buffer));
}

VLSampleBufferRef VLBufferQueue::dequeue()
{
    std::lock_guard lock(m_mutex);
    VLSampleBufferRef buffer;
    if (m_order == Order::Arrival) {
        if (m_buffers.empty())
            return nullptr;
        buffer = std::move(m_buffers.front());
        m_buffers.pop_front();
    } else {
        if (m_sorted.empty())
            return nullptr;
        buffer = std::move(m_sorted.begin()->second);
        m_sorted.erase(m_sorted.begin());
    }
    return buffer;
}

VLSampleBufferRef VLBufferQueue::head() const
{
    std::lock_guard lock(m_mutex);
    if (m_order == Order::Arrival)
        return m_buffers.empty() ? nullptr : m_buffers.front();
    return m_sorted.empty() ? nullptr : m_sorted.begin()->second;
}

int64_t VLBufferQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return int64_t(m_order == Order::Arrival ? m_buffers.size() : m_sorted.size());
}

template <typename Function> void VLBufferQueue::forEach(Function function) const
{
    if (m_order == Order::Arrival) {
        for (const VLSampleBufferRef &b : m_buffers)
            function(b);
    } else {
        for (const auto &[time, b] : m_sorted)
            function(b);
    }
}

VLTime VLBufferQueue::duration() const
{
    std::lock_guard lock(m_mutex);
    VLTime total = VLTime::zero();
    forEach([&](const VLSampleBufferRef &b) {
        if (b->duration().isNumeric())
            total = total + b->duration();
    });
    return total;
}

VLTime VLBufferQueue::minDecodeTimeStamp() const
{
    std::lock_guard lock(m_mutex);
    VLTime minimum = VLTime::invalid();
    forEach([&](const VLSampleBufferRef &b) { minimum = VLTime::minimum(minimum, orderingTime(b)); });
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
    return m_endOfData && m_buffers.empty() && m_sorted.empty();
}

void VLBufferQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_buffers.clear();
    m_sorted.clear();
    m_endOfData = false;
}
