#include "Optimizer.h"

#include "BoxPath.h"
#include "ByteWriter.h"
#include "File.h"
#include "FilePrivate.h"
#include "GenericBox.h"
#include "Log.h"
#include "boxes/TableBox.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vl::mp4 {

namespace {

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
            chunks.push_back({t, chunk, index.decodeTimes[chunk.firstSample] / scale});
            dataSize += chunk.size;
        }
    }
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const PlacedChunk &a, const PlacedChunk &b) { return a.start < b.start; });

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
    const QFileInfo targetInfo(target);
    QTemporaryFile temporary(targetInfo.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(targetInfo.fileName())));
    temporary.setAutoRemove(false);
    if (!temporary.open())
        return Result(Result::OpenFailed, QStringLiteral("cannot create a temporary file beside %1").arg(target));
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    auto abandon = [&](Result failure) {
        QFile::remove(temporaryPath);
        return failure;
    };
    FileHandle out;
    if (!out.open(temporaryPath, FileHandle::Mode::Create))
        return abandon(Result(Result::OpenFailed, QStringLiteral("cannot open %1").arg(temporaryPath)));
    out.beginAppend(0);
    if (!out.append(front.constData(), size_t(front.size())))
        return abandon(Result(out.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write %1").arg(temporaryPath)));
    // Chunks mostly follow each other in the source too: reading it through
    // one window turns many small reads into a few large ones.
    std::vector<uint8_t> window(8 << 20);
    int64_t windowStart = 0;
    int64_t windowSize = 0;
    uint64_t copied = 0;
    for (const PlacedChunk &placed : chunks) {
        uint64_t left = placed.chunk.size;
        int64_t from = int64_t(placed.chunk.offset);
        while (left > 0) {
            if (from < windowStart || from >= windowStart + windowSize) {
                windowStart = from;
                windowSize = std::min<int64_t>(int64_t(window.size()), p.originalSize - from);
                if (windowSize <= 0 || !p.io.readAt(windowStart, window.data(), size_t(windowSize)))
                    return abandon(Result(Result::ReadFailed, QStringLiteral("cannot read media data"), QString(), from));
            }
            const size_t piece = size_t(std::min<uint64_t>(left, uint64_t(windowStart + windowSize - from)));
            if (!out.append(window.data() + (from - windowStart), piece))
                return abandon(Result(out.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write %1").arg(temporaryPath)));
            from += int64_t(piece);
            left -= piece;
            copied += piece;
        }
        if (progress && dataSize)
            progress(double(copied) / double(dataSize));
    }
    if (!out.flush() || !out.sync())
        return abandon(Result(out.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write %1").arg(temporaryPath)));
    out.close();
    // Keep the permissions of the file being replaced.
    if (QFileInfo::exists(target))
        QFile::setPermissions(temporaryPath, QFile::permissions(target));
    file.reset();
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(target).constData()) != 0)
        return abandon(Result(Result::WriteFailed, QStringLiteral("cannot replace %1").arg(target)));
    if (progress)
        progress(1.0);
    return {};
}

} // namespace vl::mp4
