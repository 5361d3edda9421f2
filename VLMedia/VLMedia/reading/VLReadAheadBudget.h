#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Bounds the bytes of packets a movie has read and the pipeline still holds,
// so that big-frame video (several MiB per packet) cannot pile up in the
// stages between the reader and the muxer, whatever the file's length.
//
// Ownership: shared; the memory of every sample read holds a token of its
// bytes (a packed block one for all its samples, carried by their copies),
// which gives the bytes back when the last holder lets go.
//
// Threads: take() and the tokens' release may run on any thread;
// waitForRoom() runs on the reading thread only.
//
// Stalls: a stage may need more packets before it lets go of the ones it
// holds (a look-ahead, an interleaver waiting for a track that comes later in
// the file). When nothing is given back for `stallMs` while the reader waits,
// the limit doubles, so the bound never deadlocks the reading.
class VLReadAheadBudget : public std::enable_shared_from_this<VLReadAheadBudget> {
public:
    // What a reading of packets under 1 MiB needs at once (a few seconds of
    // a film at a high rate, in blocks of 2 MiB); readings of bigger packets
    // raise it (raiseLimit()). Every MiB more is a MiB more of peak memory.
    static constexpr int64_t DefaultLimitBytes = 16 * 1024 * 1024;
    static constexpr int64_t StallMs = 500;

    static std::shared_ptr<VLReadAheadBudget> create(int64_t limitBytes = DefaultLimitBytes, int64_t stallMs = StallMs);

    // Holds `bytes` until the token is destroyed.
    std::shared_ptr<const void> take(int64_t bytes);
    // Blocks while the bytes held reach the limit, or until `keepWaiting`
    // answers false (checked every few milliseconds). Grows the limit after a
    // stall and answers true when it did.
    template <typename Predicate> bool waitForRoom(Predicate keepWaiting);

    // Raises the limit to at least `bytes` (it never falls).
    void raiseLimit(int64_t bytes);
    // True while the bytes held are below the limit.
    bool hasRoom() const;
    int64_t held() const;
    int64_t limit() const;

private:
    VLReadAheadBudget(int64_t limitBytes, int64_t stallMs);
    void release(int64_t bytes);
    // One wait step of at most `sliceMs`; true when bytes were given back.
    bool waitForRelease(int64_t sliceMs);
    bool grow();

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    int64_t m_held = 0;
    int64_t m_limit;
    const int64_t m_stallMs;
    uint64_t m_releases = 0;
};

template <typename Predicate> bool VLReadAheadBudget::waitForRoom(Predicate keepWaiting)
{
    constexpr int64_t sliceMs = 20;
    int64_t stalledMs = 0;
    bool grew = false;
    while (!hasRoom() && keepWaiting()) {
        if (waitForRelease(sliceMs)) {
            stalledMs = 0;
            continue;
        }
        stalledMs += sliceMs;
        if (stalledMs >= m_stallMs) {
            grew = grow() || grew;
            stalledMs = 0;
        }
    }
    return grew;
}
