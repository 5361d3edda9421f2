/*
 * Queues sample buffers under one mutex, either in order of arrival or sorted by time. m_order
 * decides which of the two containers is used, and the other stays empty. The end-of-data mark is
 * a separate flag: it neither removes buffers nor blocks new ones, and reset() clears it with the
 * contents.
 */
#include "VLBufferQueue.h"

// Decode time comes first because it can differ from presentation time when frames are reordered;
// buffers without a numeric one sort by presentation time. The buffer must not be null.
VLTime VLBufferQueue::orderingTime(const VLSampleBufferRef &buffer)
{
    const VLTime dts = buffer->decodeTimeStamp();
    return dts.isNumeric() ? dts : buffer->presentationTimeStamp();
}

void VLBufferQueue::enqueue(VLSampleBufferRef buffer, uint32_t tag)
{
    if (!buffer)
        return;
    std::lock_guard lock(m_mutex);
    if (m_order == Order::Arrival) {
        m_buffers.push_back({std::move(buffer), tag});
    } else {
        // Taken before the buffer is moved into the entry, since the moved-from reference could no
        // longer be asked.
        const VLTime time = orderingTime(buffer);
        m_sorted.emplace(time, Entry{std::move(buffer), tag});
    }
}

// An empty queue returns null and leaves *tag untouched, so read the tag only after a buffer came
// back.
VLSampleBufferRef VLBufferQueue::dequeue(uint32_t *tag)
{
    std::lock_guard lock(m_mutex);
    Entry entry;
    if (m_order == Order::Arrival) {
        if (m_buffers.empty())
            return nullptr;
        entry = std::move(m_buffers.front());
        m_buffers.pop_front();
    } else {
        if (m_sorted.empty())
            return nullptr;
        entry = std::move(m_sorted.begin()->second);
        m_sorted.erase(m_sorted.begin());
    }
    if (tag)
        *tag = entry.tag;
    // A member of a local object is not moved implicitly on return; without the move the reference
    // would be copied.
    return std::move(entry.buffer);
}

VLSampleBufferRef VLBufferQueue::head() const
{
    std::lock_guard lock(m_mutex);
    if (m_order == Order::Arrival)
        return m_buffers.empty() ? nullptr : m_buffers.front().buffer;
    return m_sorted.empty() ? nullptr : m_sorted.begin()->second.buffer;
}

int64_t VLBufferQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return int64_t(m_order == Order::Arrival ? m_buffers.size() : m_sorted.size());
}

// Takes no lock itself: callers hold m_mutex for the whole walk, and the function passed in must
// not call the queue's locking methods.
template <typename Function> void VLBufferQueue::forEach(Function function) const
{
    if (m_order == Order::Arrival) {
        for (const Entry &entry : m_buffers)
            function(entry.buffer);
    } else {
        for (const auto &[time, entry] : m_sorted)
            function(entry.buffer);
    }
}

VLTime VLBufferQueue::duration() const
{
    std::lock_guard lock(m_mutex);
    VLTime total = VLTime::zero();
    forEach([&](const VLSampleBufferRef &b) {
        // Buffers without a numeric duration are skipped so that they cannot spoil the sum; an
        // empty queue gives zero.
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
    // True only once the mark is set and the queue is drained. Both containers are tested, which
    // spares a look at m_order.
    return m_endOfData && m_buffers.empty() && m_sorted.empty();
}

void VLBufferQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_buffers.clear();
    m_sorted.clear();
    m_endOfData = false;
}
