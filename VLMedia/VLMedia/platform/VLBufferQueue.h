#pragma once

#include "VLSampleBuffer.h"

#include <deque>
#include <map>
#include <mutex>

// Thread-safe queue of sample buffers. A sorted queue keeps its buffers in
// decode order (presentation time where a buffer has no decode time); a plain
// one keeps arrival order. markEndOfData() says nothing more will come.
class VLBufferQueue {
public:
    enum class Order { Arrival, DecodeTime };

    explicit VLBufferQueue(Order order = Order::Arrival) : m_order(order) {}

    // `tag` is a number the caller keeps with the buffer; dequeue gives it back.
    void enqueue(VLSampleBufferRef buffer, uint32_t tag = 0);
    // The first buffer, removed; null when the queue is empty.
    VLSampleBufferRef dequeue(uint32_t *tag = nullptr);
    VLSampleBufferRef head() const;
    int64_t count() const;
    bool isEmpty() const { return count() == 0; }
    // Sum of the buffers' durations.
    VLTime duration() const;
    // Smallest decode time (presentation time where there is none) in the queue.
    VLTime minDecodeTimeStamp() const;

    void markEndOfData();
    bool containsEndOfData() const;
    // End of data was marked and every buffer was taken.
    bool isAtEndOfData() const;
    void reset();

    static VLTime orderingTime(const VLSampleBufferRef &buffer);

private:
    struct Entry {
        VLSampleBufferRef buffer;
        uint32_t tag = 0;
    };

    template <typename Function> void forEach(Function function) const;

    Order m_order;
    mutable std::mutex m_mutex;
    // Arrival order.
    std::deque<Entry> m_buffers;
    // Decode order, by ordering time; a buffer goes after those of equal time.
    std::multimap<VLTime, Entry> m_sorted;
    bool m_endOfData = false;
};
