#include "SampleClaims.h"

#include "ByteReader.h"
#include "ByteWriter.h"
#include "DamageReport.h"
#include "ContainerBox.h"
#include "GenericBox.h"
#include "boxes/FieldBox.h"
#include "boxes/StszBox.h"
#include "boxes/TableBox.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vl::mp4 {

namespace {

constexpr uint64_t kClaimMaximum = std::numeric_limits<uint64_t>::max();

uint64_t claimSum(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kClaimMaximum : sum;
}

uint64_t claimProduct(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kClaimMaximum : product;
}

// a * b / c rounded up, saturated (c > 0).
uint64_t claimScaled(uint64_t a, uint64_t b, uint64_t c)
{
    const uint64_t product = claimProduct(a, b);
    return product == kClaimMaximum ? kClaimMaximum : product / c + (product % c != 0);
}

uint32_t claimBigEndian(const QByteArray &bytes, qsizetype at, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | uchar(bytes[at + i]);
    return value;
}

const ContainerBox *claimContainer(const ContainerBox *parent, const char (&type)[5])
{
    return parent ? parent->childContainer(fourCC(type)) : nullptr;
}

template <typename BoxType>
const BoxType *claimChild(const ContainerBox *parent, const char (&type)[5])
{
    return parent ? dynamic_cast<const BoxType *>(parent->child(fourCC(type))) : nullptr;
}

// The payload of a sample description as the file holds it.
std::optional<QByteArray> claimPayload(const Box &box)
{
    if (const auto *generic = dynamic_cast<const GenericBox *>(&box)) {
        if (generic->isSourceRange())
            return std::nullopt;
        return generic->content();
    }
    QByteArray bytes;
    ByteWriter writer(bytes);
    box.writePayload(writer);
    return bytes;
}

struct SoundPacket {
    uint64_t frames = 1;
    uint64_t bytes = 1;
};

// Codecs whose packets a sound description of version 0 gives by type alone.
std::optional<SoundPacket> knownSoundPacket(FourCC type, uint64_t channels)
{
    switch (type) {
    case fourCC("ima4"): return SoundPacket{64, 34 * channels};
    case fourCC("MAC3"): return SoundPacket{6, 2 * channels};
    case fourCC("MAC6"): return SoundPacket{6, channels};
    case fourCC("agsm"): return SoundPacket{160, 33 * channels};
    default: return std::nullopt;
    }
}

// A sound description: reserved (6), data reference (2), version (2),
// revision (2), vendor (4), channels (2), sample size (2), compression (2),
// packet size (2), rate (4); version 1 adds frames per packet, bytes per
// packet, bytes per frame (a packet of all channels) and bytes per sample.
SoundPacket soundPacketOf(const Box *entry)
{
    const std::optional<QByteArray> payload = entry ? claimPayload(*entry) : std::nullopt;
    if (!payload || payload->size() < 28)
        return {};
    const uint32_t version = claimBigEndian(*payload, 8, 2);
    const uint64_t channels = std::max<uint32_t>(claimBigEndian(*payload, 16, 2), 1);
    if (version == 1 && payload->size() >= 44) {
        const uint32_t frames = claimBigEndian(*payload, 28, 4);
        const uint32_t bytes = claimBigEndian(*payload, 36, 4);
        // FFmpeg writes zeros here and leaves the layout to the codec.
        if (frames && bytes)
            return {frames, bytes};
    }
    return knownSoundPacket(entry->type(), channels).value_or(SoundPacket{});
}

// The tables of one track as FFmpeg's reader leaves them: it reads every
// box of the track wherever it lies below it, and a table it meets again
// replaces the one it had (stsz and stz2 alike). It builds the track's index
// at the track's end with the edit list it read last; every edit list in
// the track is kept, since any of them may be that one.
struct TrackTables {
    std::optional<uint64_t> samples;
    const TableBox *stts = nullptr;
    const TableBox *stss = nullptr;
    const FieldBox *mdhd = nullptr;
    std::vector<const TableBox *> editLists;
    // Tables read again in their own layout (see tableOfItsKind).
    std::vector<std::unique_ptr<TableBox>> rereadTables;
};

// The box as a table of its own type (elst, stts, stss), wherever it stands:
// FFmpeg reads such a box by its type alone. A box the parser read in
// another layout (a reference list under tref, or raw bytes) is read again
// from its bytes; null when they are no such table.
const TableBox *tableOfItsKind(const Box &box, TrackTables &tables)
{
    const auto *table = dynamic_cast<const TableBox *>(&box);
    if (table && !table->isReferenceList())
        return table;
    std::optional<QByteArray> payload = claimPayload(box);
    if (!payload)
        return nullptr;
    if (box.type() == fourCC("elst") && payload->size() >= 8) {
        // An edit list whose count disagrees with its size is read by FFmpeg
        // as the entries the box holds, whatever the count says.
        const qsizetype entrySize = uchar(payload->at(0)) == 1 ? 20 : 12;
        const auto held = uint32_t(std::min<qsizetype>((payload->size() - 8) / entrySize, UINT32_MAX));
        payload->truncate(8 + qsizetype(held) * entrySize);
        for (int i = 0; i < 4; ++i)
            (*payload)[4 + i] = char(held >> (24 - 8 * i));
    }
    auto reread = std::make_unique<TableBox>(box.type(), box.type() == fourCC("elst") ? fourCC("edts") : fourCC("stbl"));
    DamageReport ignored;
    ParseContext context;
    context.damage = &ignored;
    ByteReader reader(reinterpret_cast<const uint8_t *>(payload->constData()), size_t(payload->size()), box.sourceOffset());
    if (!reread->parsePayload(reader, context) || reader.failed())
        return nullptr;
    tables.rereadTables.push_back(std::move(reread));
    return tables.rereadTables.back().get();
}

void collectTrackTables(const ContainerBox &container, TrackTables &tables, int depth)
{
    for (const auto &child : container.children()) {
        const FourCC type = child->type();
        if (const ContainerBox *inner = child->asContainer()) {
            // A track inside a track is a track of its own.
            if (type != fourCC("trak") && depth < ParseContext::maxDepth)
                collectTrackTables(*inner, tables, depth + 1);
            continue;
        }
        if (const auto *sizes = dynamic_cast<const StszBox *>(child.get())) {
            tables.samples = sizes->sampleCount();
        } else if (type == fourCC("stz2")) {
            if (const auto *generic = dynamic_cast<const GenericBox *>(child.get()); generic && !generic->isSourceRange())
                tables.samples = SampleClaims::compactSampleSizeCount(generic->content(), uint64_t(generic->content().size())).count;
        } else if (type == fourCC("elst") || type == fourCC("stts") || type == fourCC("stss")) {
            const TableBox *table = tableOfItsKind(*child, tables);
            if (!table)
                continue;
            if (type == fourCC("elst"))
                tables.editLists.push_back(table);
            else if (type == fourCC("stts"))
                tables.stts = table;
            else
                tables.stss = table;
        } else if (type == fourCC("mdhd")) {
            if (const auto *header = dynamic_cast<const FieldBox *>(child.get()))
                tables.mdhd = header;
        }
    }
}

} // namespace

SampleClaims::TableCount SampleClaims::compactSampleSizeCount(QByteArrayView head, uint64_t payloadSize)
{
    // Version and flags, three reserved bytes, the field size in bits and
    // the count; the sizes follow, two to a byte for 4-bit fields.
    if (payloadSize < 12 || head.size() < 12)
        return {0, false};
    const uint32_t fieldSize = uchar(head[7]);
    const uint64_t count = uint64_t(uchar(head[8])) << 24 | uint64_t(uchar(head[9])) << 16 | uint64_t(uchar(head[10])) << 8
        | uchar(head[11]);
    if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16 && fieldSize != 32)
        return {count, false};
    return {count, count <= (payloadSize - 12) * 8 / fieldSize};
}

std::optional<uint64_t> SampleClaims::frameCountedSoundBytes(const StszBox &table)
{
    const ContainerBox *stbl = table.parent();
    const auto *stts = claimChild<TableBox>(stbl, "stts");
    if (!table.isFixed() || !stts || stts->entryCount() != 1 || stts->value(0, 1) != 1)
        return std::nullopt;
    const ContainerBox *mdia = stbl->parent() ? stbl->parent()->parent() : nullptr;
    const auto *hdlr = claimChild<FieldBox>(mdia, "hdlr");
    if (!hdlr || hdlr->fields().integer("handlerType") != fourCC("soun"))
        return std::nullopt;
    const ContainerBox *stsd = claimContainer(stbl, "stsd");
    const SoundPacket packet =
        soundPacketOf(stsd && !stsd->children().empty() ? stsd->children().front().get() : nullptr);
    return claimScaled(table.sampleCount(), packet.bytes, packet.frames);
}

uint64_t SampleClaims::editListRepeatedSamples(const ContainerBox &track, uint32_t movieTimeScale)
{
    TrackTables tables;
    collectTrackTables(track, tables, 0);
    const uint64_t samples = tables.samples.value_or(0);
    if (tables.editLists.empty() || samples == 0)
        return 0;
    const TableBox *stts = tables.stts;
    const FieldBox *mdhd = tables.mdhd;
    const uint64_t mediaTimeScale = mdhd ? mdhd->fields().integer("timeScale") : 0;

    // The time entries as runs: where each starts, in time and in samples.
    struct Run {
        uint64_t time, first, count, delta;
    };
    std::vector<Run> runs;
    uint64_t time = 0;
    uint64_t first = 0;
    for (size_t i = 0; stts && i < stts->entryCount() && first < samples; ++i) {
        const uint64_t count = uint64_t(stts->value(i, 0));
        const uint64_t delta = uint64_t(stts->value(i, 1));
        runs.push_back({time, first, count, delta});
        time = claimSum(time, claimProduct(count, delta));
        first = claimSum(first, count);
    }
    // The samples that start before `at`.
    const auto startingBefore = [&](uint64_t at) -> uint64_t {
        auto run = std::upper_bound(runs.begin(), runs.end(), at, [](uint64_t t, const Run &r) { return t <= r.time; });
        if (run == runs.begin())
            return 0;
        --run;
        const uint64_t since = at - run->time;
        const uint64_t inside = run->delta ? since / run->delta + (since % run->delta != 0) : run->count;
        return std::min(run->first + std::min(inside, run->count), samples);
    };

    // A reader starts an edit at the key frame before it, so that the first
    // sample shown can be decoded. Without a table of key frames every
    // sample is one; before the first key frame of a table, reading starts
    // at the first sample.
    std::vector<uint64_t> keyFrames;
    const TableBox *stss = tables.stss;
    if (stss) {
        keyFrames.reserve(stss->entryCount());
        for (size_t i = 0; i < stss->entryCount(); ++i)
            keyFrames.push_back(uint64_t(stss->value(i, 0)));
        std::sort(keyFrames.begin(), keyFrames.end());
    }
    const auto keyFrameAtOrBefore = [&](uint64_t sample) -> uint64_t {
        if (!stss)
            return sample;
        // Key frames are numbered from 1.
        const auto after = std::upper_bound(keyFrames.begin(), keyFrames.end(), sample + 1);
        return after == keyFrames.begin() || *(after - 1) == 0 ? 0 : *(after - 1) - 1;
    };

    const auto repeatedBy = [&](const TableBox &elst) -> uint64_t {
        uint64_t total = 0;
        for (size_t i = 0; i < elst.entryCount(); ++i) {
            const uint64_t duration = uint64_t(elst.value(i, 0));
            const int64_t start = elst.value(i, 1);
            if (start < 0)
                continue; // an empty edit
            // The sample the edit starts inside, and the samples before its end.
            const uint64_t shown = std::max<uint64_t>(startingBefore(claimSum(uint64_t(start), 1)), 1) - 1;
            uint64_t end = shown + 1; // a dwell (rate 0) shows one sample
            if (elst.value(i, 2) != 0) {
                // A duration of 0 (or no time scale to convert it) runs to the end.
                uint64_t endTime = kClaimMaximum;
                if (duration && movieTimeScale && mediaTimeScale)
                    endTime = claimSum(claimScaled(duration, mediaTimeScale, movieTimeScale), uint64_t(start));
                end = std::max(end, startingBefore(endTime));
            }
            total = claimSum(total, end - keyFrameAtOrBefore(shown));
        }
        return total > samples ? total - samples : 0;
    };
    uint64_t most = 0;
    for (const TableBox *elst : tables.editLists)
        most = std::max(most, repeatedBy(*elst));
    return most;
}

} // namespace vl::mp4
