#pragma once

#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AVBufferRef;
class VLMovieReader;
class VLReadAheadBudget;
class VLSampleDataPool;
class VLTrack;
class VLTrackReader;

// Makes samples of the packets a movie reads and hands them on to its movie
// reader (without one, to their track readers), in file order.
//
// Packets go in bursts of up to 64 packets or 1 MiB: every stage behind then
// finds several samples waiting when it wakes, instead of being woken for
// each one. The reading thread hands a burst on itself: a queue of its own
// would put one more thread, with its wake-ups and the samples' memory moving
// between cores, in the path of every sample. The stages it feeds are woken
// once for every few bursts (InlineBurstsPerWake), when the reading thread is
// about to block on one of them, and whenever send() or handOnAll() is
// called from outside; whoever reads must call send() before waiting on
// anything else.
//
// The bytes of packets below 1 MiB are copied, packed, into blocks of a
// VLSampleDataPool (one block at a time for each stream of big packets, and
// one for the small packets of every stream), and the reader's buffer is let
// go at once: the demuxer then reads every packet into the same few warm
// buffers, and the copy (with streaming stores) is the only write to memory
// that waits for the muxer. The blocks go back to the pool once their
// samples are gone, so packing writes to memory already mapped; blocks for
// big packets are huge pages. Handing the reader's buffer on instead of a
// copy was measured dearer: each packet is then read into memory not touched
// for a while, and FFmpeg's parser clears a scratch buffer as large in memory
// just as cold (bench/remux/RESULTS.md). Every packet's memory counts
// against `budget`: a packed block is charged once, whole, while any sample
// packed into it lives, so small packets cost no charge of their own. The
// bytes of packets of 1 MiB and more go into blocks of their own, charged by
// their capacity. When the reader passes the packet's buffer along, the burst goes
// to a serial queue of this object instead, where that copy is made,
// overlapping the reading of the next packet; one such buffer at a time is
// held, so that the demuxer keeps reusing the same few warm buffers. While
// bursts wait there (at most 4; keep() blocks beyond that), the following
// ones go there too, so that file order holds.
//
// Threads: the object lives on the reading thread's stack, and keep(),
// send() and handOnAll() run on that thread only. `gate` runs before each
// sample: it waits while the reading is paused and answers false once it was
// cancelled, which drops the samples of the burst still waiting. The
// destructor hands on what is left and waits for it.
class VLSampleHandOn {
public:
    using Gate = std::function<bool()>;

    // Where the packets of one stream go. The reader keeps one per stream for
    // as long as this object lives: packets point at it instead of each
    // holding (and the queue's thread releasing) references of their own to
    // the track and its reader.
    struct Destination {
        std::shared_ptr<VLTrack> track;
        std::shared_ptr<VLTrackReader> trackReader;
    };

    static constexpr size_t BurstPackets = 64;
    static constexpr int64_t BurstBytes = 1024 * 1024;
    static constexpr int64_t BurstsInFlight = 4;
    static constexpr int InlineBurstsPerWake = 8;
    static constexpr qsizetype PooledPacketBytes = 1024 * 1024;
    // The read-ahead budget has room for this many of the biggest packets.
    static constexpr int64_t BigPacketsAhead = 10;

    VLSampleHandOn(std::shared_ptr<VLMovieReader> reader, std::shared_ptr<VLReadAheadBudget> budget, Gate gate,
                   const QString &label);
    ~VLSampleHandOn();

    VLSampleHandOn(const VLSampleHandOn &) = delete;
    VLSampleHandOn &operator=(const VLSampleHandOn &) = delete;

    // Adds a packet's bytes (copied), timing and sync flag to the burst;
    // sends the burst once it is full. `owner`, when given, is the
    // reference-counted buffer holding `data`: a packet for the pool is then
    // held by reference until the queue has copied it. A `hidden` packet is
    // needed for decoding but not shown (an edit list cuts it off); its
    // sample carries the DoNotDisplay attachment.
    void keep(const char *data, qsizetype size, const VLSampleTimingInfo &timing, bool isSync,
              const Destination &destination, const AVBufferRef *owner = nullptr, bool hidden = false);
    // Hands the burst held on and wakes the stages it fed, so that no stage
    // waits on it.
    void send();
    // Sends the burst and waits until every packet kept was handed on.
    void handOnAll();

private:
    // The sample a packet becomes.
    static VLSampleBufferRef makeSample(QByteArray bytes, const VLSampleTimingInfo &timing, bool isSync, bool hidden);

    struct Packet {
        VLSampleTimingInfo timing;
        bool isSync = true;
        bool hidden = false;
        // A packet's sample made at once (no block could be had); or a big
        // packet's bytes in the reader's buffer; otherwise the packet's bytes
        // in its packed block.
        VLSampleBufferRef sample;
        std::shared_ptr<AVBufferRef> buffer;
        const char *bufferData = nullptr;
        std::shared_ptr<const void> budget;
        std::shared_ptr<char> block;
        qsizetype offset = 0;
        qsizetype size = 0;
        const Destination *destination = nullptr;
    };

    // Hands the burst on, here or on the queue; `wake` wakes the stages fed.
    void sendBurst(bool wake);
    void handOn(std::vector<Packet> &packets);
    void wakeStages();
    // Copies a packet's bytes behind those packed so far for its stream;
    // false when no block could be had.
    bool pack(const char *data, qsizetype size, Packet *packet);
    // The read-ahead budget a packet not packed takes: the memory its
    // sample maps.
    int64_t chargeFor(qsizetype size);
    // `budget` is the packet's share of the read-ahead budget, or null.
    VLSampleBufferRef makeBigSample(const char *data, qsizetype size, const VLSampleTimingInfo &timing, bool isSync,
                                    bool hidden, std::shared_ptr<const void> budget);

    std::shared_ptr<VLMovieReader> m_reader;
    std::shared_ptr<VLReadAheadBudget> m_budget;
    std::shared_ptr<VLSampleDataPool> m_pool;
    std::shared_ptr<VLSampleDataPool> m_packedPool;
    Gate m_gate;
    std::shared_ptr<VLDispatchQueue> m_queue;
    VLSemaphore m_burstsInFlight{BurstsInFlight};
    // Reader buffers held until the queue has copied them.
    VLSemaphore m_packetBuffersHeld{1};
    std::vector<Packet> m_burst;
    // The block each stream of big packets packs into (destination null: the
    // block of every stream's small packets); `used` of its capacity are
    // taken.
    struct Packing {
        const Destination *destination;
        std::shared_ptr<char> block;
        qsizetype used;
        qsizetype capacity;
    };
    std::vector<Packing> m_packing;
    int64_t m_burstBytes = 0;
    // The burst holds a reader buffer, to be copied on the queue.
    bool m_burstHoldsBuffer = false;
    // The wake-ups of the stages fed by bursts handed on here, held back
    // for m_inlineBursts bursts so far.
    std::optional<VLDispatchQueue::DeferredWakes> m_heldWakes;
    int m_inlineBursts = 0;
};
