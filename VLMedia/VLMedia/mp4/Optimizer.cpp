#include "Optimizer.h"

#include "BoxPath.h"
#include "ByteWriter.h"
#include "File.h"
#include "FilePrivate.h"
#include "FragmentedCopy.h"
#include "GenericBox.h"
#include "Log.h"
#include "MediaCopier.h"
#include "TemporaryReplacement.h"
#include "boxes/TableBox.h"

#include <algorithm>

namespace vl::mp4 {

namespace {

// How far behind in time a chunk may lie in a file that counts as interleaved, in seconds.
constexpr long double interleaveTolerance = 1.0;

struct PlacedChunk {
    size_t track;
    Track::Chunk chunk;
    long double start; // seconds
};

TableBox *offsetTable(ContainerBox *stbl)
{
    if (!stbl)
        return nullptr;
    if (auto *co64 = dynamic_cast<TableBox *>(stbl->child(fourCC("co64"))))
        return co64;
    return dynamic_cast<TableBox *>(stbl->child(fourCC("stco")));
}

// Swaps the chunk offset box of a track to the wanted width, keeping its values.
TableBox *useOffsetType(ContainerBox *stbl, bool wide)
{
    TableBox *table = offsetTable(stbl);
    if (!table)
        return nullptr;
    const FourCC wanted = wide ? fourCC("co64") : fourCC("stco");
    if (table->type() == wanted)
        return table;
    auto replacement = std::make_unique<TableBox>(wanted);
    replacement->rawValues() = table->rawValues();
    return static_cast<TableBox *>(stbl->replaceChild(table, std::move(replacement)));
}

} // namespace

Result Optimizer::run(const QString &source, const QString &destination, const ProgressCallback &progress)
{
    Result result;
    std::unique_ptr<File> file = File::read(source, &result);
    if (!file)
        return result;
    File::Private &p = *file->d;
    // A fragmented file's media is in its fragments, not in moov's tables:
    // it keeps its layout, with moov moved in front of the fragments.
    if (p.isFragmented())
        return FragmentedCopy::run(p, destination.isEmpty() ? source : destination, 0, progress);

    // Measure: every chunk of every track, ordered by start time.
    std::vector<PlacedChunk> chunks;
    uint64_t dataSize = 0;
    for (size_t t = 0; t < p.tracks.size(); ++t) {
        const Track &track = *p.tracks[t];
        const Track::Index &index = track.index();
        const long double scale = track.timeScale ? track.timeScale : 1;
        for (const Track::Chunk &chunk : index.chunks) {
            if (int64_t(chunk.offset + chunk.size) > p.originalSize)
                return Result(Result::Damaged, QStringLiteral("a chunk lies past the end of the file"),
                              track.trak->path(), int64_t(chunk.offset));
            chunks.push_back({t, chunk, chunk.decodeTime / scale});
            dataSize += chunk.size;
        }
    }
    // A file whose chunks follow each other in time already (no chunk more
    // than a moment behind one before it) keeps their order, and its media
    // is copied in a few long runs; any other is put in order of time.
    std::sort(chunks.begin(), chunks.end(),
              [](const PlacedChunk &a, const PlacedChunk &b) { return a.chunk.offset < b.chunk.offset; });
    long double latest = 0;
    bool interleaved = true;
    for (const PlacedChunk &placed : chunks) {
        interleaved = interleaved && placed.start >= latest - interleaveTolerance;
        latest = std::max(latest, placed.start);
    }
    if (!interleaved) {
        std::stable_sort(chunks.begin(), chunks.end(),
                         [](const PlacedChunk &a, const PlacedChunk &b) { return a.start < b.start; });
    }

    std::vector<ContainerBox *> stbls;
    for (const auto &track : p.tracks)
        stbls.push_back(p.stbl(track.get()));

    // Top-level boxes other than media, free space and moov keep their order after ftyp.
    std::vector<Box *> head;
    Box *ftyp = p.root->child(fourCC("ftyp"));
    if (ftyp)
        head.push_back(ftyp);
    for (const auto &box : p.root->children()) {
        const FourCC type = box->type();
        if (box.get() != ftyp && type != fourCC("moov") && type != fourCC("mdat") && type != fourCC("free")
            && type != fourCC("skip") && type != fourCC("wide"))
            head.push_back(box.get());
    }
    uint64_t headSize = 0;
    for (Box *box : head)
        headSize += box->size();
    const uint64_t mdatHeader = dataSize + 8 > 0xFFFFFFFFull ? 16 : 8;

    bool wide = false;
    for (ContainerBox *stbl : stbls)
        wide = wide || (offsetTable(stbl) && offsetTable(stbl)->type() == fourCC("co64"));
    for (int pass = 0; pass < 2; ++pass) {
        for (ContainerBox *stbl : stbls)
            useOffsetType(stbl, wide);
        const uint64_t base = headSize + p.moov->size() + mdatHeader;
        if (wide || base + dataSize <= 0xFFFFFFFFull)
            break;
        wide = true;
    }
    const uint64_t base = headSize + p.moov->size() + mdatHeader;
    uint64_t position = base;
    for (const PlacedChunk &placed : chunks) {
        if (TableBox *table = offsetTable(stbls[placed.track])) {
            if (placed.chunk.number < table->entryCount())
                table->setValue(placed.chunk.number, 0, int64_t(position));
        }
        position += placed.chunk.size;
    }

    QByteArray front;
    ByteWriter writer(front);
    for (Box *box : head) {
        auto *generic = dynamic_cast<GenericBox *>(box);
        if (generic && generic->isSourceRange()) {
            // A large box kept in the source (a big uuid) is copied below.
            continue;
        }
        if (!box->write(writer))
            return Result(Result::WriteFailed, QStringLiteral("a box could not be serialised"), box->path());
    }
    bool rangeInHead = false;
    for (Box *box : head) {
        auto *generic = dynamic_cast<GenericBox *>(box);
        rangeInHead = rangeInHead || (generic && generic->isSourceRange());
    }
    if (rangeInHead)
        return Result(Result::InvalidArgument, QStringLiteral("large top-level boxes other than mdat cannot be optimised"));
    if (!p.moov->write(writer))
        return Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov"));
    if (mdatHeader == 16) {
        writer.u32(1);
        writer.u32(fourCC("mdat"));
        writer.u64(dataSize + 16);
    } else {
        writer.u32(uint32_t(dataSize + 8));
        writer.u32(fourCC("mdat"));
    }
    if (uint64_t(front.size()) != base)
        return Result(Result::WriteFailed, QStringLiteral("the measured layout does not match what was written"));

    // Write: into a temporary file beside the destination, then rename.
    const QString target = destination.isEmpty() ? source : destination;
    TemporaryReplacement replacement(target);
    if (Result opened = replacement.open(); !opened)
        return opened;
    FileHandle &out = replacement.handle();
    if (!out.writeAt(0, front.constData(), size_t(front.size())))
        return replacement.writeFailure();
    // Chunks that follow each other in the source are copied as one run.
    MediaCopier copier(p.io, out);
    int64_t to = front.size();
    for (const PlacedChunk &placed : chunks) {
        if (!copier.copy(int64_t(placed.chunk.offset), to, int64_t(placed.chunk.size)))
            return replacement.writeFailure();
        to += int64_t(placed.chunk.size);
        if (progress && dataSize)
            progress(double(copier.requested()) / double(dataSize));
    }
    if (!copier.finish())
        return replacement.writeFailure();
    file.reset();
    if (Result committed = replacement.commit(); !committed)
        return committed;
    if (progress)
        progress(1.0);
    return {};
}

} // namespace vl::mp4
