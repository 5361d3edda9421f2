// The sample counts readers size their indexes by: the sample tables (stsz
// and the compact stz2),
// what the edit lists make of them and the track runs (trun) of movie
// fragments, wherever in the box tree a reader may meet them. FFmpeg
// allocates an index entry per sample a run claims before it reads a
// sample, repeats the entries of every sample an edit takes again, and
// reaches runs inside moov and udta too, so every count is checked before
// any reader sees the file.

#include "File.h"

#include "FilePrivate.h"
#include "BoxFactory.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "GenericBox.h"
#include "Log.h"
#include "SampleClaims.h"
#include "boxes/FieldBox.h"
#include "boxes/StszBox.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace vl::mp4 {

namespace {

uint32_t sampleCountBigEndian32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// The samples a box claims, and whether its own bytes can hold what it says
// of each sample.
struct ClaimedSamples {
    uint64_t count = 0;
    bool fitsItsBox = true;
    bool byEditList = false;
};

// A trun payload starting with its version and flags: `head` holds at
// least its first 8 bytes when `payloadSize` >= 8.
ClaimedSamples trackRunSamples(const uint8_t *head, uint64_t payloadSize)
{
    if (payloadSize < 8)
        return {0, false};
    const uint32_t flags = sampleCountBigEndian32(head) & 0xFFFFFF;
    const uint64_t count = sampleCountBigEndian32(head + 4);
    const uint64_t header = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
    const uint64_t perSample = 4 * uint64_t(((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0)
                                             + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
    if (header > payloadSize)
        return {count, false};
    return {count, perSample == 0 || count <= (payloadSize - header) / perSample};
}

// A stsz payload: version and flags, the fixed size and the count.
ClaimedSamples sampleSizeTableSamples(const uint8_t *head, uint64_t payloadSize)
{
    if (payloadSize < 12)
        return {0, false};
    const uint32_t fixedSize = sampleCountBigEndian32(head + 4);
    const uint64_t count = sampleCountBigEndian32(head + 8);
    return {count, fixedSize != 0 || count <= (payloadSize - 12) / 4};
}

// A stz2 payload: as stsz, with the width of its sizes for the fixed size.
ClaimedSamples compactSampleSizeTableSamples(const uint8_t *head, uint64_t payloadSize)
{
    const SampleClaims::TableCount table =
        SampleClaims::compactSampleSizeCount(QByteArrayView(head, 12), payloadSize);
    return {table.count, table.fitsItsBox};
}

// The entries a table that FFmpeg allocates by its count declares, and
// whether its box holds them (FFmpeg allocates them all before it reads
// one): the sample tables and the sample group, auxiliary information and
// sync group tables. Nothing for other boxes.
// Whether the decoder-specific information of an esds payload, which
// FFmpeg allocates by the length its descriptor declares before it reads a
// byte of it, fits the box, read in FFmpeg's order. `head` holds the
// payload's first bytes (64 where it has them).
bool decoderInfoFitsItsBox(QByteArrayView head, uint64_t payloadSize)
{
    uint64_t at = 4; // version and flags
    const auto byte = [&](uint64_t i) { return i < uint64_t(head.size()) ? uint8_t(head[qsizetype(i)]) : 0; };
    const auto descriptor = [&](uint8_t *tag) {
        *tag = byte(at++);
        uint64_t length = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte(at++);
            length = length << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return length;
    };
    uint8_t tag = 0;
    descriptor(&tag);
    if (tag == 0x03) {
        at += 2;
        const uint8_t flags = byte(at++);
        if (flags & 0x80)
            at += 2;
        if (flags & 0x40)
            at += 1 + byte(at);
        if (flags & 0x20)
            at += 2;
    } else {
        at += 2;
    }
    descriptor(&tag);
    if (tag != 0x04)
        return true;
    at += 13;
    const uint64_t length = descriptor(&tag);
    return tag != 0x05 || at > uint64_t(head.size()) || length <= payloadSize - std::min(at, payloadSize);
}

bool isCountedTable(FourCC type)
{
    switch (type) {
    case fourCC("stts"):
    case fourCC("ctts"):
    case fourCC("co64"):
    case fourCC("stsc"):
    case fourCC("stco"):
    case fourCC("stss"):
    case fourCC("stps"):
    case fourCC("sbgp"):
    case fourCC("sgpd"):
    case fourCC("saio"):
    case fourCC("saiz"): return true;
    default: return false;
    }
}

// `head` holds the payload's first bytes (at least 24 where it has them).
std::optional<ClaimedSamples> countedTableEntries(FourCC type, QByteArrayView head, uint64_t payloadSize)
{
    const auto table = [&](qsizetype countAt, uint64_t entrySize) -> ClaimedSamples {
        if (payloadSize < uint64_t(countAt) + 4 || head.size() < countAt + 4)
            return {0, false};
        const uint64_t count = sampleCountBigEndian32(reinterpret_cast<const uint8_t *>(head.data()) + countAt);
        return {count, count <= (payloadSize - uint64_t(countAt) - 4) / entrySize};
    };
    const uint8_t version = head.isEmpty() ? 0 : uint8_t(head[0]);
    const bool flagged = head.size() >= 4 && (uint8_t(head[3]) & 1);
    switch (type) {
    case fourCC("stts"):
    case fourCC("ctts"):
    case fourCC("co64"): return table(4, 8);
    case fourCC("stsc"): return table(4, 12);
    case fourCC("stco"):
    case fourCC("stss"):
    case fourCC("stps"): return table(4, 4);
    case fourCC("sbgp"): return table(version == 1 ? 12 : 8, 8);
    case fourCC("sgpd"): return table(version == 0 ? 8 : version == 1 ? 12 : 16, 1);
    case fourCC("saio"): return table(flagged ? 12 : 4, version == 0 ? 4 : 8);
    case fourCC("saiz"): {
        const qsizetype defaultAt = flagged ? 12 : 4;
        if (payloadSize < uint64_t(defaultAt) + 5 || head.size() < defaultAt + 5)
            return ClaimedSamples{0, false};
        // A size for each sample follows only without a default size.
        return uint8_t(head[defaultAt]) != 0 ? ClaimedSamples{} : table(defaultAt + 1, 1);
    }
    default: return std::nullopt;
    }
}

// Reads a file through a window, so that walking the small boxes of a large
// fragment costs a read per window and not per box.
class SampleCountWindowReader {
public:
    explicit SampleCountWindowReader(const FileHandle &io) : m_io(io) {}

    bool read(int64_t offset, uint8_t *data, size_t size)
    {
        if (offset < m_start || offset + int64_t(size) > m_start + int64_t(m_window.size())) {
            m_window.resize(std::max<size_t>(windowSize, size));
            const int64_t left = m_io.size() - offset;
            if (left < int64_t(size))
                return false;
            m_window.resize(size_t(std::min<int64_t>(left, int64_t(m_window.size()))));
            if (!m_io.readAt(offset, m_window.data(), m_window.size())) {
                m_window.clear();
                return false;
            }
            m_start = offset;
        }
        std::copy_n(m_window.data() + (offset - m_start), size, data);
        return true;
    }

private:
    static constexpr size_t windowSize = 64 << 10;
    const FileHandle &m_io;
    std::vector<uint8_t> m_window;
    int64_t m_start = -1;
};

// The bytes before the first child of a container the parser knows, or -1
// for a box that is no such container. Sample entries (under stsd) have
// layouts of their own: they are walked only where the parser read them.
int64_t sampleCountContainerPrefix(FourCC parent, FourCC type)
{
    if (parent == fourCC("stsd"))
        return -1;
    const std::unique_ptr<Box> made = BoxFactory::make(parent, type);
    const ContainerBox *container = made->asContainer();
    if (!container)
        return -1;
    switch (container->prefix()) {
    case ContainerBox::Prefix::None: return 0;
    case ContainerBox::Prefix::Full: return 4;
    case ContainerBox::Prefix::FullCounted: return 8;
    }
    return -1;
}

} // namespace

// Every sample takes at least one byte of media data, outside the movie and
// fragment boxes that describe the samples, so the counts of all tables and
// all runs are bounded together by the file's bytes less those boxes (a
// fragment padded to gigabytes with free space inside holds no sample). A
// count that its box or that bound cannot hold is damage, and the file is
// intact only up to the top-level box that holds it (the fragment, or moov).
void File::Private::checkSampleCounts()
{
    int64_t mediaBytes = originalSize;
    for (const auto &box : root->children()) {
        if (box->type() == fourCC("moov") || box->type() == fourCC("moof"))
            mediaBytes -= int64_t(box->sourceSize());
    }
    const uint64_t bytes = uint64_t(std::max<int64_t>(mediaBytes, 0));
    uint64_t total = 0;
    int64_t intact = -1;
    uint64_t intactSamples = 0;
    uint64_t samplesBeforeBox = 0;
    const Box *topBox = nullptr;
    // The samples claimed before each top-level box, by its offset.
    std::vector<std::pair<int64_t, uint64_t>> samplesBefore;

    // `pathOf` names the box, for damage only: working paths out costs a
    // walk over the siblings of every ancestor.
    const auto claim = [&](ClaimedSamples samples, const auto &pathOf, int64_t offset) {
        // Readers stop before the first damage: what follows is not counted.
        if (intact >= 0)
            return;
        const bool fits = samples.fitsItsBox && samples.count <= bytes - std::min(total, bytes);
        total += samples.fitsItsBox ? samples.count : 0;
        if (fits)
            return;
        const QString boxPath = pathOf();
        if (damage.add(DamageReport::InvalidCount, boxPath, offset,
                       !samples.fitsItsBox ? QStringLiteral("sample count past the box")
                       : samples.byEditList ? QStringLiteral("an edit list repeating more samples than the media data can hold")
                                            : QStringLiteral("more samples than the media data can hold")))
            Log::write(Log::Error, QStringLiteral("invalid sample count %1 for %2 at offset %3")
                                       .arg(samples.count)
                                       .arg(boxPath)
                                       .arg(offset));
        if (intact < 0) {
            intact = topBox->sourceOffset();
            intactSamples = samplesBeforeBox;
        }
    };

    const ContainerBox *movie = root->childContainer(fourCC("moov"));
    const auto *movieHeader = movie ? dynamic_cast<const FieldBox *>(movie->child(fourCC("mvhd"))) : nullptr;
    uint32_t movieTimeScale = movieHeader ? uint32_t(movieHeader->fields().integer("timeScale")) : 0;

    // Boxes parsed into the tree. A container the parser could not take as
    // it stands (a child's size runs past it) is walked in the file, as
    // FFmpeg reads what comes before the damage.
    std::function<void(int64_t, int64_t, FourCC, const QString &, int)> walkFileRange;
    const auto walkTree = [&](const auto &self, const Box *box, int depth) -> void {
        if (const auto *generic = dynamic_cast<const GenericBox *>(box); generic && !generic->isSourceRange()
            && depth < ParseContext::maxDepth) {
            const FourCC parentType = box->parent() ? box->parent()->type() : 0;
            const int64_t prefix = sampleCountContainerPrefix(parentType, box->type());
            const int64_t end = box->sourceOffset() + int64_t(box->sourceSize());
            const int64_t payload = end - int64_t(generic->content().size());
            if (prefix >= 0 && box->sourceOffset() >= 0 && end - payload >= prefix) {
                walkFileRange(payload + prefix, end, box->type(), box->path(), depth + 1);
                return;
            }
        }
        if (const ContainerBox *container = box->asContainer()) {
            if (depth < ParseContext::maxDepth) {
                for (const auto &child : container->children())
                    self(self, child.get(), depth + 1);
                // Bytes from a child whose size runs past the container on
                // are kept as they are; FFmpeg reads that child up to the
                // container's end.
                const int64_t end = box->sourceOffset() + int64_t(box->sourceSize());
                if (const qsizetype trailing = container->trailingBytes().size(); trailing >= 8 && box->sourceOffset() >= 0)
                    walkFileRange(end - trailing, end, box->type(), box->path(), depth + 1);
            }
            // The samples an edit list takes again count like more samples.
            if (box->type() == fourCC("trak")) {
                if (const uint64_t repeated = SampleClaims::editListRepeatedSamples(*container, movieTimeScale))
                    claim({repeated, true, true}, [box] { return box->path() + QStringLiteral(".edts.elst"); },
                          box->sourceOffset());
            }
            return;
        }
        const bool run = box->type() == fourCC("trun");
        const bool compact = box->type() == fourCC("stz2");
        if (!run && !compact && box->type() != fourCC("stsz")) {
            // A table the parser could not take as it stands: its count
            // may claim more than its box holds. Typed tables hold theirs;
            // an esds is taken whatever its decoder information says, and
            // read as it came.
            const auto *generic = dynamic_cast<const GenericBox *>(box);
            QByteArray esds;
            if (box->type() == fourCC("esds") && !generic) {
                ByteWriter writer(esds);
                box->writePayload(writer);
            }
            if ((!generic || generic->isSourceRange()) && esds.isEmpty())
                return;
            const QByteArray &content = esds.isEmpty() ? generic->content() : esds;
            const uint64_t payloadSize = uint64_t(content.size());
            std::optional<ClaimedSamples> entries = countedTableEntries(box->type(), content, payloadSize);
            if (box->type() == fourCC("esds") && !decoderInfoFitsItsBox(content.left(64), payloadSize))
                entries = ClaimedSamples{1, false};
            if (entries && !entries->fitsItsBox)
                claim(*entries, [box] { return box->path(); }, box->sourceOffset());
            return;
        }
        if (const auto *table = dynamic_cast<const StszBox *>(box)) {
            // A table counting decoded sound frames is bounded by the bytes
            // of its packets, not a byte a frame.
            const uint64_t samples = SampleClaims::frameCountedSoundBytes(*table).value_or(table->sampleCount());
            claim({samples, true}, [box] { return box->path(); }, box->sourceOffset());
            return;
        }
        const auto *generic = dynamic_cast<const GenericBox *>(box);
        if (!generic || generic->isSourceRange())
            return;
        QByteArray head = generic->content().left(12);
        const uint64_t size = uint64_t(generic->content().size());
        head.resize(12, '\0');
        const auto *data = reinterpret_cast<const uint8_t *>(head.constData());
        claim(run       ? trackRunSamples(data, size)
              : compact ? compactSampleSizeTableSamples(data, size)
                        : sampleSizeTableSamples(data, size),
              [box] { return box->path(); }, box->sourceOffset());
    };

    // Top-level boxes too large to be parsed (fragments over a megabyte)
    // are walked in the file, through the containers the parser knows.
    SampleCountWindowReader reader(io);
    const auto walkFile = [&](const auto &self, int64_t start, int64_t end, FourCC parent, const QString &parentPath,
                              int depth) -> void {
        int64_t offset = start;
        while (end - offset >= 8 && damage.charge(CostBudget::Item::Box)) {
            uint8_t header[16] = {};
            if (!reader.read(offset, header, 8))
                return;
            uint64_t size = sampleCountBigEndian32(header);
            const FourCC type = sampleCountBigEndian32(header + 4);
            int64_t headerSize = 8;
            if (size == 1) {
                if (end - offset < 16 || !reader.read(offset + 8, header + 8, 8))
                    return;
                size = uint64_t(sampleCountBigEndian32(header + 8)) << 32 | sampleCountBigEndian32(header + 12);
                headerSize = 16;
            } else if (size == 0) {
                size = uint64_t(end - offset);
            }
            const auto pathOf = [&parentPath, type] { return parentPath + QLatin1Char('.') + fourCCToPrintable(type); };
            if (size < uint64_t(headerSize) || size > uint64_t(end - offset)) {
                const QString path = pathOf();
                if (damage.add(DamageReport::InvalidSize, path, offset, QStringLiteral("invalid atom size %1").arg(size)))
                    Log::write(Log::Error, QStringLiteral("invalid atom size %1 for %2 at offset %3").arg(size).arg(path).arg(offset));
                // A sample description running past its table is read by
                // FFmpeg as long as it says (its codec's data allocated by
                // that size): damage that ends what is intact.
                if (parent == fourCC("stsd")) {
                    claim({1, false}, pathOf, offset);
                    return;
                }
                // FFmpeg reads any other box running past its parent up to
                // the parent's end: what it claims there counts all the same.
                if (size < uint64_t(headerSize) || end - offset < headerSize)
                    return;
                size = uint64_t(end - offset);
            }
            const int64_t payload = offset + headerSize;
            const uint64_t payloadSize = size - uint64_t(headerSize);
            if (type == fourCC("trun") || type == fourCC("stsz") || type == fourCC("stz2")) {
                uint8_t head[12] = {};
                if (!reader.read(payload, head, size_t(std::min<uint64_t>(payloadSize, sizeof head))))
                    return;
                claim(type == fourCC("trun")   ? trackRunSamples(head, payloadSize)
                      : type == fourCC("stz2") ? compactSampleSizeTableSamples(head, payloadSize)
                                               : sampleSizeTableSamples(head, payloadSize),
                      pathOf, offset);
            } else if (isCountedTable(type) || type == fourCC("esds")) {
                uint8_t head[64] = {};
                const size_t wanted = size_t(std::min<uint64_t>(payloadSize, sizeof head));
                if (!reader.read(payload, head, wanted))
                    return;
                const QByteArrayView headBytes(head, qsizetype(wanted));
                std::optional<ClaimedSamples> entries = countedTableEntries(type, headBytes, payloadSize);
                if (type == fourCC("esds") && !decoderInfoFitsItsBox(headBytes, payloadSize))
                    entries = ClaimedSamples{1, false};
                if (entries && !entries->fitsItsBox)
                    claim(*entries, pathOf, offset);
            } else if (parent == fourCC("moov") && type == fourCC("mvhd")) {
                // The movie's time scale, for the edit lists of its tracks.
                uint8_t head[24] = {};
                if (payloadSize >= sizeof head && reader.read(payload, head, sizeof head))
                    movieTimeScale = sampleCountBigEndian32(head + (head[0] == 1 ? 20 : 12));
            } else if (parent == fourCC("moov") && type == fourCC("trak")) {
                // A movie too large to be parsed (padded with free space)
                // still has its tracks' edit lists counted: each track is
                // read and parsed on its own, its bytes charged to the budget.
                if (!damage.charge(CostBudget::Item::Bytes, int64_t(payloadSize)))
                    return;
                std::vector<uint8_t> trackBytes(static_cast<size_t>(payloadSize));
                if (!io.readAt(payload, trackBytes.data(), trackBytes.size())) {
                    if (damage.add(DamageReport::Unreadable, pathOf(), offset, QStringLiteral("read error")))
                        Log::write(Log::Error, QStringLiteral("cannot read %1 at offset %2").arg(pathOf()).arg(offset));
                    return;
                }
                const std::unique_ptr<Box> track = BoxFactory::make(fourCC("moov"), type);
                ParseContext context;
                context.damage = &damage;
                context.depth = depth;
                ByteReader body(trackBytes.data(), trackBytes.size(), payload);
                track->setSourceOffset(offset);
                track->setSourceSize(size);
                track->parsePayload(body, context);
                if (damage.isOverBudget())
                    return;
                walkTree(walkTree, track.get(), depth);
            } else if (depth < ParseContext::maxDepth) {
                const int64_t prefix = sampleCountContainerPrefix(parent, type);
                if (prefix >= 0 && int64_t(payloadSize) >= prefix)
                    self(self, payload + prefix, payload + int64_t(payloadSize), type, pathOf(), depth + 1);
            }
            offset += int64_t(size);
        }
    };

    walkFileRange = [&](int64_t start, int64_t end, FourCC parent, const QString &parentPath, int depth) {
        walkFile(walkFile, start, end, parent, parentPath, depth);
    };
    for (const auto &box : root->children()) {
        if (intact >= 0)
            break;
        topBox = box.get();
        samplesBeforeBox = total;
        samplesBefore.emplace_back(box->sourceOffset(), total);
        const auto *generic = dynamic_cast<const GenericBox *>(box.get());
        const FourCC type = box->type();
        if (type == fourCC("mdat") || type == fourCC("free") || type == fourCC("skip") || type == fourCC("wide"))
            continue;
        if (generic && generic->isSourceRange()) {
            const int64_t prefix = sampleCountContainerPrefix(0, type);
            if (prefix >= 0 && generic->rangeSize() >= prefix)
                walkFile(walkFile, generic->rangeOffset() + prefix, generic->rangeOffset() + generic->rangeSize(), type,
                         fourCCToPrintable(type), 1);
            continue;
        }
        walkTree(walkTree, box.get(), 0);
    }
    // A top-level box whose size runs past the file ended the parse; FFmpeg
    // reads it up to the file's end.
    int64_t parsedEnd = 0;
    for (const auto &box : root->children())
        parsedEnd = std::max(parsedEnd, box->sourceOffset() + int64_t(box->sourceSize()));
    if (intact < 0 && parsedEnd < originalSize) {
        GenericBox rest(0);
        rest.setSourceOffset(parsedEnd);
        topBox = &rest;
        samplesBeforeBox = total;
        walkFile(walkFile, parsedEnd, originalSize, 0, QString(), 0);
        topBox = nullptr;
    }

    // Damage the parser found inside a fragment, or a fragment whose own
    // size is bad, ends what is intact too. Top-level boxes follow each
    // other in the file, so the fragment holding an offset is found by a
    // binary search.
    std::vector<const Box *> fragments;
    for (const auto &box : root->children()) {
        if (box->type() == fourCC("moof"))
            fragments.push_back(box.get());
    }
    for (const DamageReport::Entry &entry : damage.entries()) {
        if (!entry.boxPath.startsWith(QLatin1String("moof")) || entry.offset < 0)
            continue;
        int64_t fragmentStart = entry.offset;
        const auto after = std::upper_bound(fragments.begin(), fragments.end(), entry.offset,
                                            [](int64_t at, const Box *box) { return at < box->sourceOffset(); });
        if (after != fragments.begin()) {
            const Box *box = *(after - 1);
            if (uint64_t(entry.offset - box->sourceOffset()) < box->sourceSize())
                fragmentStart = box->sourceOffset();
        }
        if (intact >= 0 && fragmentStart >= intact)
            continue;
        intact = fragmentStart;
        intactSamples = total;
        for (const auto &[offset, samples] : samplesBefore) {
            if (offset >= fragmentStart) {
                intactSamples = samples;
                break;
            }
        }
    }
    damage.setIntactLength(intact, std::min(intact < 0 ? total : intactSamples, bytes));
}

} // namespace vl::mp4
