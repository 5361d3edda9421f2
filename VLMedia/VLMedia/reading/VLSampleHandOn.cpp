#include "VLSampleHandOn.h"

#include "VLReadAheadBudget.h"
#include "VLSampleDataPool.h"
#include <VLMedia/conversion/VLMovieReader.h>
#include <VLMedia/conversion/VLTrackReader.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// A stream's first packed block, and the smallest block of one in full flow.
constexpr qsizetype PackedFirstBlockBytes = 4096;
constexpr qsizetype PackedReserve = 64 * 1024;
// Packets a packed block has room for, at least.
constexpr qsizetype PackedPerBlock = 16;
// The packed block of big packets: a huge page.
constexpr qsizetype PackedHugeBlockBytes = 2 * 1024 * 1024;
// Packed blocks are sized in steps of this.
constexpr size_t PackedGranule = 4096;
// Idle blocks kept for the next packets: as much as the samples of one
// reading usually hold at once, so that a block is mapped once and used
// again for the rest of the reading.
constexpr int64_t PackedIdleLimitBytes = 64 * 1024 * 1024;
constexpr int64_t PooledIdleLimitBytes = 128 * 1024 * 1024;
constexpr qsizetype PackedAlignment = 64;
// Packed packets this big are copied with streaming stores.
constexpr qsizetype StreamedPackedBytes = 4096;

// Copies a packet into its block with stores that bypass the caches: the
// block is read again only when the muxer writes it, long after, and loading
// its old lines first would double the memory traffic. `to` is aligned to a
// cache line.
void copyStreaming(char *to, const char *from, size_t size)
{
#if defined(__SSE2__)
    size_t done = 0;
    for (; done + 64 <= size; done += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done + 48));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + done), a);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + done + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + done + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + done + 48), d);
    }
    _mm_sfence();
    std::memcpy(to + done, from + done, size - done);
#else
    std::memcpy(to, from, size);
#endif
}
} // namespace

VLSampleHandOn::VLSampleHandOn(std::shared_ptr<VLMovieReader> reader, std::shared_ptr<VLReadAheadBudget> budget,
                               Gate gate, const QString &label)
    : m_reader(std::move(reader))
    , m_budget(std::move(budget))
    , m_pool(VLSampleDataPool::create(PooledIdleLimitBytes))
    , m_packedPool(VLSampleDataPool::create(PackedIdleLimitBytes, PackedGranule))
    , m_gate(std::move(gate))
    , m_queue(VLDispatchQueue::createSerial(label))
{
    m_burst.reserve(BurstPackets);
}

VLSampleHandOn::~VLSampleHandOn()
{
    // Queued bursts use this object.
    handOnAll();
}

VLSampleBufferRef VLSampleHandOn::makeSample(QByteArray bytes, const VLSampleTimingInfo &timing, bool isSync, bool hidden)
{
    VLSampleBufferRef sample = VLSampleBuffer::create(std::move(bytes), timing, nullptr);
    // Most pictures are not sync samples: they share one map of attachments
    // instead of each building its own. Never destroyed: a conversion left
    // running at the end still copies them while the process exits.
    static const QVariantMap &notSync = *new QVariantMap{{vlAttachmentKey<VLSampleAttachmentKeyNotSync>(), true}};
    static const QVariantMap &hiddenOnly =
        *new QVariantMap{{vlAttachmentKey<VLSampleAttachmentKeyDoNotDisplay>(), true}};
    static const QVariantMap &hiddenNotSync =
        *new QVariantMap{{vlAttachmentKey<VLSampleAttachmentKeyNotSync>(), true},
                         {vlAttachmentKey<VLSampleAttachmentKeyDoNotDisplay>(), true}};
    if (!isSync || hidden)
        sample->setAttachments(!hidden ? notSync : isSync ? hiddenOnly : hiddenNotSync);
    return sample;
}

VLSampleBufferRef VLSampleHandOn::makeBigSample(const char *data, qsizetype size, const VLSampleTimingInfo &timing,
                                                bool isSync, bool hidden, std::shared_ptr<const void> budget)
{
    // What a big sample's data token holds: its bytes' block and its share of
    // the budget. The block goes back to the pool before the budget lets the
    // reader map another.
    struct Held {
        std::shared_ptr<const void> budget;
        std::shared_ptr<char> block;
    };
    auto held = std::make_shared<Held>();
    VLSampleBufferRef sample;
    if (size >= PooledPacketBytes)
        held->block = m_pool->allocate(size);
    if (held->block) {
        copyStreaming(held->block.get(), data, size_t(size));
        // The array does not own the block: the sample's data token does.
        sample = makeSample(QByteArray::fromRawData(held->block.get(), size), timing, isSync, hidden);
    } else {
        sample = makeSample(QByteArray(data, size), timing, isSync, hidden);
    }
    held->budget = std::move(budget);
    sample->setDataToken(std::move(held));
    return sample;
}

int64_t VLSampleHandOn::chargeFor(qsizetype size)
{
    // What makeBigSample maps for it. The stages hold several packets of a
    // stream at once whatever their size (the re-timing's look-ahead, the
    // muxer's interleaving): the limit leaves room for that many of the
    // biggest, so that big frames do not stall the reading.
    const int64_t charge = size >= PooledPacketBytes ? int64_t(m_pool->capacityFor(size)) : size;
    if (m_budget)
        m_budget->raiseLimit(BigPacketsAhead * charge);
    return charge;
}

void VLSampleHandOn::keep(const char *data, qsizetype size, const VLSampleTimingInfo &timing, bool isSync,
                          const Destination &destination, const AVBufferRef *owner, bool hidden)
{
    Packet packet;
    packet.timing = timing;
    packet.isSync = isSync;
    packet.hidden = hidden;
    packet.destination = &destination;
    AVBufferRef *reference = nullptr;
    if (size >= PooledPacketBytes && owner) {
        m_packetBuffersHeld.wait();
        reference = av_buffer_ref(owner);
        if (!reference)
            m_packetBuffersHeld.signal();
    }
    if (reference) {
        // Let go once copied, or when a cancelled burst is dropped.
        packet.buffer.reset(reference, [this](AVBufferRef *buffer) {
            av_buffer_unref(&buffer);
            m_packetBuffersHeld.signal();
        });
        packet.bufferData = data;
        packet.size = size;
        m_burstHoldsBuffer = true;
        if (m_budget)
            packet.budget = m_budget->take(chargeFor(size));
    } else if (size > 0 && !pack(data, size, &packet)) {
        packet.sample =
            makeBigSample(data, size, timing, isSync, hidden, m_budget ? m_budget->take(chargeFor(size)) : nullptr);
    }
    m_burst.push_back(std::move(packet));
    m_burstBytes += size;
    if (m_burst.size() >= BurstPackets || m_burstBytes >= BurstBytes)
        sendBurst(false);
}

bool VLSampleHandOn::pack(const char *data, qsizetype size, Packet *packet)
{
    // Each stream of big packets (video) packs into blocks of its own, so
    // that a block goes back to the pool as soon as its stream's samples are
    // written, whatever another stream's samples wait for; small packets of
    // every stream share theirs. A packet that does not fit starts a new
    // block: the old one stays where the samples made of it point.
    const Destination *stream = size >= StreamedPackedBytes ? packet->destination : nullptr;
    auto state = std::find_if(m_packing.begin(), m_packing.end(),
                              [&](const Packing &packing) { return packing.destination == stream; });
    if (state == m_packing.end()) {
        m_packing.push_back({stream, nullptr, 0, 0});
        state = m_packing.end() - 1;
    }
    if (state->block && state->used + PackedAlignment + size > state->capacity)
        state->block = nullptr;
    if (!state->block) {
        // Room for several packets like this one: a block of huge pages for
        // big ones (frames of a high rate), a small one otherwise. A stream's
        // blocks start small and double from block to block, so that a file
        // of many streams with few packets each does not take a full block
        // for each.
        const qsizetype wanted = PackedPerBlock * (size + PackedAlignment);
        const qsizetype full = wanted >= PackedHugeBlockBytes / 2 ? PackedHugeBlockBytes
                                                                  : qsizetype(std::bit_ceil(size_t(std::max(PackedReserve, wanted))));
        const qsizetype capacity = std::max(std::min(full, std::max(PackedFirstBlockBytes, 2 * state->capacity)),
                                            qsizetype(std::bit_ceil(size_t(size + PackedAlignment))));
        std::shared_ptr<char> block = m_packedPool->allocate(capacity);
        if (!block)
            return false;
        if (m_budget) {
            m_budget->raiseLimit(BigPacketsAhead * capacity);
            // The block is charged once, whole, for as long as any sample
            // packed into it lives: that is the memory the read-ahead holds,
            // whatever the size of its packets.
            struct Charged {
                std::shared_ptr<const void> budget;
                std::shared_ptr<char> block;
            };
            auto charged = std::make_shared<Charged>(Charged{m_budget->take(capacity), block});
            block = std::shared_ptr<char>(charged, charged->block.get());
        }
        state->block = std::move(block);
        state->capacity = capacity;
        state->used = 0;
    }
    // Packets start on a cache line, so that they can be copied with
    // streaming stores: the block is cold (its last samples were written out
    // long ago), and loading its lines before overwriting them made this copy
    // cost as much as reading the packets.
    const qsizetype offset = (state->used + PackedAlignment - 1) / PackedAlignment * PackedAlignment;
    if (size >= StreamedPackedBytes)
        copyStreaming(state->block.get() + offset, data, size_t(size));
    else
        std::memcpy(state->block.get() + offset, data, size_t(size));
    packet->block = state->block;
    packet->offset = offset;
    packet->size = size;
    state->used = offset + size;
    return true;
}

void VLSampleHandOn::send()
{
    sendBurst(true);
}

void VLSampleHandOn::sendBurst(bool wake)
{
    if (!m_burst.empty()) {
        // With no burst left on the queue, handing this one on here keeps
        // file order.
        if (!m_burstHoldsBuffer && m_burstsInFlight.value() == BurstsInFlight) {
            if (!m_heldWakes)
                m_heldWakes.emplace();
            handOn(m_burst);
            if (++m_inlineBursts >= InlineBurstsPerWake)
                wake = true;
        } else {
            // The queue's thread hands on from here: what the bursts handed
            // on here fed must not wait for a wake-up meanwhile.
            wakeStages();
            m_burstsInFlight.wait();
            m_queue->async([this, packets = std::move(m_burst)]() mutable {
                handOn(packets);
                m_burstsInFlight.signal();
            });
        }
        m_burst.clear();
        m_burst.reserve(BurstPackets);
        m_burstBytes = 0;
        m_burstHoldsBuffer = false;
    }
    if (wake)
        wakeStages();
}

void VLSampleHandOn::wakeStages()
{
    m_heldWakes.reset();
    // Also when the reading runs inside another scope that holds wake-ups
    // back: that one would hold them until the reading ends.
    VLDispatchQueue::wakeDeferred();
    m_inlineBursts = 0;
}

void VLSampleHandOn::handOnAll()
{
    send();
    m_queue->sync([] {});
}

void VLSampleHandOn::handOn(std::vector<Packet> &packets)
{
    // Packed samples keep their bytes where they were packed: the block lives
    // as long as any of them.
    for (Packet &packet : packets) {
        if (!m_gate())
            return;
        VLSampleBufferRef sample = packet.sample;
        if (!sample && packet.buffer) {
            sample = makeBigSample(packet.bufferData, packet.size, packet.timing, packet.isSync, packet.hidden, packet.budget);
            packet.buffer.reset();
        } else if (!sample) {
            // An empty packet packs nothing; its sample is still not null data.
            const std::shared_ptr<char> &packed = packet.block;
            const char *bytes = packed ? packed.get() + packet.offset : "";
            sample = makeSample(QByteArray::fromRawData(bytes, packet.size), packet.timing, packet.isSync, packet.hidden);
            sample->setDataToken(packed);
        }
        if (m_reader)
            m_reader->processSample(sample, packet.destination->track, true);
        else if (packet.destination->trackReader)
            packet.destination->trackReader->processSample(sample);
    }
}
