/*
 * Copies the top-level boxes of an MP4 into a replacement for the target, with a newly serialised
 * moov ahead of the fragments, and corrects the absolute file offsets that this shifts. Kept boxes
 * become segments that pair a source position with a position in the copy, and a lookup over them
 * translates old offsets to new ones. Chunk offsets are translated in the moov's own tables before
 * it is serialised, while offsets inside moof and mfra boxes are collected as patches. The
 * target's replacement is opened only once every offset has been translated, then receives the
 * bulk copy, the moov and last the patches.
 */
#include "FragmentedCopy.h"

#include "ByteWriter.h"
#include "Log.h"
#include "MediaCopier.h"
#include "TemporaryReplacement.h"
#include "boxes/TableBox.h"

#include <algorithm>
#include <functional>

namespace vl::mp4 {

namespace {

// Fragment boxes are read whole to find their offsets; bigger ones are refused.
constexpr int64_t maxFragmentBoxSize = 64ll << 20;

struct Segment {
    // Position in the source, which for media appended since opening starts at the original file
    // size.
    int64_t from = 0;
    int64_t size = 0;
    int64_t to = 0;
    FourCC type = 0;
};

struct Patch {
    int64_t at = 0; // offset in the copy
    int width = 8;
    uint64_t value = 0;
};

// Does no bounds checking: the caller makes sure that at + width stays within the bytes.
uint64_t readBig(const QByteArray &bytes, qsizetype at, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

// Calls `visit` with the type and payload range of each box in [begin, end)
// of `bytes`; stops at the first box whose size does not fit.
void forEachBox(const QByteArray &bytes, qsizetype begin, qsizetype end,
                const std::function<void(FourCC, qsizetype, qsizetype)> &visit)
{
    while (end - begin >= 8) {
        // A 32-bit size of 1 means that a 64-bit size follows the type, and 0 that the box runs to
        // the end of its parent.
        uint64_t size = readBig(bytes, begin, 4);
        const FourCC type = FourCC(readBig(bytes, begin + 4, 4));
        qsizetype header = 8;
        if (size == 1) {
            if (end - begin < 16)
                return;
            size = readBig(bytes, begin + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(end - begin);
        }
        // Compared as unsigned before the cast to qsizetype, so a huge 64-bit size cannot turn
        // negative. The lower bound also guarantees that the loop advances.
        if (size < uint64_t(header) || size > uint64_t(end - begin))
            return;
        visit(type, begin + header, begin + qsizetype(size));
        begin += qsizetype(size);
    }
}

// Holds pointers into the caller's segment vector, so that vector must not grow, be reordered or
// be destroyed after index().
class Layout {
public:
    void index(std::vector<Segment> &segments)
    {
        m_bySource.clear();
        for (const Segment &segment : segments)
            m_bySource.push_back(&segment);
        std::sort(m_bySource.begin(), m_bySource.end(), [](const Segment *a, const Segment *b) { return a->from < b->from; });
    }
    // The place in the copy of a source offset; a segment's end counts as
    // inside it (an empty chunk at the end of a box).
    bool find(uint64_t offset, uint64_t *mapped) const
    {
        // Finds the last segment starting at or before the offset. With segments at 0 (size 24)
        // and 1024 (size 100, moved to 1532), offset 1032 finds the second and maps to 1532 + 8 =
        // 1540, while offset 500 lies in the dropped gap and fails. An offset where two segments
        // meet belongs to the later one.
        auto it = std::upper_bound(m_bySource.begin(), m_bySource.end(), offset,
                                   [](uint64_t value, const Segment *segment) { return value < uint64_t(segment->from); });
        if (it == m_bySource.begin())
            return false;
        const Segment *segment = *(it - 1);
        if (offset > uint64_t(segment->from + segment->size))
            return false;
        *mapped = uint64_t(segment->to) + (offset - uint64_t(segment->from));
        return true;
    }

private:
    std::vector<const Segment *> m_bySource;
};

// Replaces values in place, so it must run once per layout: a second pass would take the new
// offsets for source offsets.
Result remapChunkOffsets(File::Private &file, const Layout &layout)
{
    for (const auto &track : file.tracks) {
        ContainerBox *stbl = file.stbl(track.get());
        if (!stbl)
            continue;
        auto *table = dynamic_cast<TableBox *>(stbl->child(fourCC("co64")));
        if (!table)
            table = dynamic_cast<TableBox *>(stbl->child(fourCC("stco")));
        if (!table)
            continue;
        const bool narrow = table->type() == fourCC("stco");
        for (size_t i = 0; i < table->entryCount(); ++i) {
            uint64_t mapped = 0;
            if (!layout.find(uint64_t(table->value(i, 0)), &mapped))
                return Result(Result::Damaged, QStringLiteral("a chunk offset points outside the media"), table->path(),
                              table->value(i, 0));
            // The table keeps its entry width, because widening entries would enlarge the moov and
            // invalidate the positions already laid out.
            if (narrow && mapped > 0xFFFFFFFFull)
                return Result(Result::InvalidArgument, QStringLiteral("a chunk offset no longer fits 32 bits"), table->path());
            table->setValue(i, 0, int64_t(mapped));
        }
    }
    return {};
}

// The absolute offsets inside a moof (tfhd base data offsets) or an mfra
// (tfra fragment offsets) read from `bytes`, the box's payload.
Result fragmentPatches(const Segment &segment, const QByteArray &bytes, qsizetype headerSize, const Layout &layout,
                       std::vector<Patch> *patches)
{
    Result result;
    // Takes a position counted from the start of the box, header included. A failure is kept in
    // the result but does not stop the walk; the caller gives up on the whole copy when it sees
    // one.
    auto patch = [&](qsizetype at, int width) {
        uint64_t mapped = 0;
        const uint64_t value = readBig(bytes, at, width);
        if (!layout.find(value, &mapped)) {
            result = Result(Result::Damaged, QStringLiteral("a fragment offset points outside the file"),
                            fourCCToPrintable(segment.type), segment.from + at);
            return;
        }
        if (width == 4 && mapped > 0xFFFFFFFFull) {
            result = Result(Result::InvalidArgument, QStringLiteral("a fragment offset no longer fits 32 bits"),
                            fourCCToPrintable(segment.type), segment.from + at);
            return;
        }
        patches->push_back({segment.to + at, width, mapped});
    };
    const qsizetype end = bytes.size();
    if (segment.type == fourCC("moof")) {
        forEachBox(bytes, headerSize, end, [&](FourCC type, qsizetype begin, qsizetype stop) {
            if (type != fourCC("traf"))
                return;
            // The 16 bytes required are flags (4), track id (4) and base offset (8). A tfhd
            // without the flag stores no absolute offset and needs no patch.
            forEachBox(bytes, begin, stop, [&](FourCC inner, qsizetype from, qsizetype to) {
                // version and flags, track id, then the base data offset when flag 1 is set.
                if (inner == fourCC("tfhd") && to - from >= 16 && (readBig(bytes, from, 4) & 1))
                    patch(from + 8, 8);
            });
        });
    } else if (segment.type == fourCC("mfra")) {
        forEachBox(bytes, headerSize, end, [&](FourCC type, qsizetype begin, qsizetype stop) {
            if (type != fourCC("tfra") || stop - begin < 16)
                return;
            // Version 1 stores time and offset in 8 bytes each, other versions in 4.
            const int wide = readBig(bytes, begin, 1) == 1 ? 8 : 4;
            const uint32_t lengths = uint32_t(readBig(bytes, begin + 8, 4));
            // Three two-bit fields each hold a byte length minus one, hence the 3 added. With all
            // fields zero an entry has 3 such bytes, so 2 * 4 + 3 = 11 bytes in the narrow form.
            const qsizetype numbers = qsizetype(((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3);
            const uint64_t count = readBig(bytes, begin + 12, 4);
            const qsizetype entrySize = 2 * wide + numbers;
            // Dividing the space left, rather than multiplying the count, avoids overflow and
            // keeps every read below inside the box.
            if (count > uint64_t((stop - begin - 16) / entrySize))
                return;
            // The time comes first in an entry, so the offset is one field further on. For narrow
            // 11-byte entries, entry 2 has it at begin + 16 + 22 + 4.
            for (uint64_t i = 0; i < count; ++i)
                patch(begin + 16 + qsizetype(i) * entrySize + wide, wide);
        });
    }
    return result;
}

} // namespace

Result FragmentedCopy::run(File::Private &file, const QString &target, int64_t padding, const ProgressCallback &progress)
{
    // The padding becomes a free box, whose header alone takes 8 bytes.
    if (padding > 0 && padding < 8)
        padding = 8;
    // The boxes kept, in file order, and where the new moov goes.
    size_t first = 0;
    size_t last = 0;
    file.moovRegion(&first, &last);
    const auto &top = file.root->children();
    std::vector<Segment> segments;
    // An index into the kept segments, not the top-level boxes: the new moov goes before that
    // segment. The old moov region or the first moof sets it, whichever comes first.
    std::optional<size_t> insertion;
    for (size_t i = 0; i < top.size(); ++i) {
        if (i >= first && i <= last) {
            if (!insertion)
                insertion = segments.size();
            continue;
        }
        if (top[i]->type() == fourCC("moof") && !insertion)
            insertion = segments.size();
        segments.push_back({top[i]->sourceOffset(), int64_t(top[i]->sourceSize()), 0, top[i]->type()});
    }
    if (!insertion)
        insertion = segments.size();
    // Media appended after the original end is no parsed box yet, so it gets its own segment,
    // placed last.
    if (file.mdatOpen)
        segments.push_back({file.originalSize, file.io.appendPosition() - file.originalSize, 0, fourCC("mdat")});

    const int64_t moovSize = int64_t(file.moov->size());
    int64_t moovAt = 0;
    int64_t position = 0;
    // Runs one step past the last segment so that a moov inserted at the very end still gets a
    // position. With a 24-byte first segment, insertion 1, a 1500-byte moov and 8 bytes of
    // padding, moovAt is 24 and the next segment starts at 1532.
    for (size_t i = 0; i <= segments.size(); ++i) {
        if (i == *insertion) {
            moovAt = position;
            position += moovSize + padding;
        }
        if (i < segments.size()) {
            segments[i].to = position;
            position += segments[i].size;
        }
    }
    Layout layout;
    layout.index(segments);

    if (Result remapped = remapChunkOffsets(file, layout); !remapped)
        return remapped;
    QByteArray front;
    ByteWriter writer(front);
    // Must follow the remapping, so that the new offsets are what gets written. The size has to
    // match the one used for the layout, or the moov would overrun the next segment or leave a
    // hole.
    if (!file.moov->write(writer) || front.size() != moovSize)
        return Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov"));
    if (padding > 0) {
        writer.u32(uint32_t(padding));
        writer.u32(fourCC("free"));
        writer.bytes(QByteArray(qsizetype(padding - 8), '\0'));
    }

    std::vector<Patch> patches;
    for (const Segment &segment : segments) {
        if (segment.type != fourCC("moof") && segment.type != fourCC("mfra"))
            continue;
        if (segment.size > maxFragmentBoxSize)
            return Result(Result::InvalidArgument, QStringLiteral("a fragment box is too large to rewrite"),
                          fourCCToPrintable(segment.type), segment.from);
        QByteArray bytes(qsizetype(segment.size), Qt::Uninitialized);
        if (!file.io.readAt(segment.from, bytes.data(), size_t(bytes.size())))
            return Result(Result::ReadFailed, QStringLiteral("cannot read a fragment"), fourCCToPrintable(segment.type), segment.from);
        // The bytes include the box's own header, which is 16 long when a 64-bit size is present.
        const qsizetype header = readBig(bytes, 0, 4) == 1 ? 16 : 8;
        if (Result found = fragmentPatches(segment, bytes, header, layout, &patches); !found)
            return found;
    }

    TemporaryReplacement replacement(target);
    if (Result opened = replacement.open(); !opened)
        return opened;
    FileHandle &out = replacement.handle();
    const int64_t total = position;
    MediaCopier copier(file.io, out);
    for (const Segment &segment : segments) {
        if (!copier.copy(segment.from, segment.to, segment.size))
            return replacement.writeFailure();
        if (progress && total)
            progress(double(copier.requested()) / double(total));
    }
    // The patches overwrite copied bytes, so the copy has to be complete before they are written.
    if (!copier.finish())
        return replacement.writeFailure();
    // Fills the gap the layout left between segments, with moov and padding in one write.
    if (!out.writeAt(moovAt, front.constData(), size_t(front.size())))
        return replacement.writeFailure();
    for (const Patch &patch : patches) {
        uint8_t bytes[8];
        // Most significant byte first: a width of 4 shifts by 24, 16, 8 and 0.
        for (int i = 0; i < patch.width; ++i)
            bytes[i] = uint8_t(patch.value >> (8 * (patch.width - 1 - i)));
        if (!out.writeAt(patch.at, bytes, size_t(patch.width)))
            return replacement.writeFailure();
    }
    if (Result committed = replacement.commit(file.mode == File::Private::Mode::Modify); !committed)
        return committed;
    Log::write(Log::Info, QStringLiteral("rewrote %1 with moov in front of its fragments").arg(target));
    // The total also counts the moov and padding, which the copier does not handle, so completion
    // is reported separately after the commit.
    if (progress)
        progress(1.0);
    return {};
}

} // namespace vl::mp4
