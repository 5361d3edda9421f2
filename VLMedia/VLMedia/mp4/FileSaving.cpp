// Writing media data, finishing a created file and saving a modified one in place.

#include "File.h"

#include "BoxFactory.h"
#include "BoxPath.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "FilePrivate.h"
#include "FragmentedCopy.h"
#include "GenericBox.h"
#include "Log.h"
#include "Optimizer.h"
#include "boxes/AvcCBox.h"
#include "boxes/ChplBox.h"
#include "boxes/ColrBox.h"
#include "boxes/DataBox.h"
#include "boxes/EsdsBox.h"
#include "boxes/FieldBox.h"
#include "boxes/SampleEntryBox.h"
#include "boxes/StringFullBox.h"
#include "boxes/TableBox.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vl::mp4 {

namespace {

__extension__ typedef unsigned __int128 UInt128;
} // namespace

bool File::Private::closeOpenEndedBox()
{
    // A last box of size 0 runs to the end of the file and would swallow
    // whatever is appended: give it its real size first.
    for (const auto &box : root->children()) {
        if (box->headerForm() != Box::HeaderForm::ToEnd || box->sourceOffset() < 0)
            continue;
        if (box->sourceSize() > 0xFFFFFFFFull)
            return fail(Result::InvalidArgument, QStringLiteral("a box running to the end of the file is too large to close"),
                        box->path(), box->sourceOffset());
        const uint8_t size[4] = {uint8_t(box->sourceSize() >> 24), uint8_t(box->sourceSize() >> 16),
                                 uint8_t(box->sourceSize() >> 8), uint8_t(box->sourceSize())};
        if (!io.writeAt(box->sourceOffset(), size, 4))
            return fail(Result::WriteFailed, QStringLiteral("cannot write a box size"), box->path(), box->sourceOffset());
        closedBoxSizes.push_back(box->sourceOffset());
        box->setHeaderForm(Box::HeaderForm::Compact);
    }
    return true;
}

bool File::Private::restoreOriginal()
{
    // Nothing of the original file is overwritten before the save but the
    // sizes of boxes that ran to its end; everything else is appended.
    static const uint8_t toEnd[4] = {0, 0, 0, 0};
    bool restored = io.truncate(originalSize);
    for (const int64_t offset : closedBoxSizes)
        restored = io.writeAt(offset, toEnd, sizeof toEnd) && restored;
    return restored;
}

bool File::Private::ensureMdat()
{
    if (mdatOpen)
        return true;
    if (mode == Mode::Read)
        return fail(Result::ReadOnly, QStringLiteral("the file is not open for writing"));
    if (mode == Mode::Modify && !closeOpenEndedBox())
        return false;
    // A free box then an mdat reaching to the end of the file: valid as it
    // stands, and turned into one 64-bit mdat header if the data needs it.
    mdatStart = mode == Mode::Modify ? originalSize : mdatStart;
    io.beginAppend(mdatStart);
    static const uint8_t header[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
    if (!io.append(header, sizeof header))
        return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    mdatOpen = true;
    return true;
}

bool File::Private::writeChunk(Track &track)
{
    if (track.chunkSamples == 0)
        return true;
    if (&track == streamingTrack) {
        track.recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
        return true;
    }
    // This chunk goes after the streamed one, which therefore ends here.
    if (streamingTrack) {
        streamingTrack->recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
    }
    const int64_t offset = io.appendPosition();
    if (!io.append(track.chunkBuffer.data(), track.chunkBuffer.size()))
        return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    track.recordChunk(uint64_t(offset));
    return true;
}

bool File::Private::writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration,
                                int64_t renderingOffset, bool isSync, std::optional<uint8_t> dependency)
{
    Track *t = track(id);
    if (!t)
        return fail(Result::NotFound, QStringLiteral("no track %1").arg(id));
    if (!t->isNew)
        return fail(Result::InvalidArgument, QStringLiteral("samples can only be added to tracks made in this session"));
    if (size > 0 && !data)
        return fail(Result::InvalidArgument, QStringLiteral("no sample data"));
    if (!ensureMdat())
        return false;
    if (duration == invalidDuration)
        duration = t->fixedSampleDuration;
    // While no chunk is open at the end of the media data, this track's chunk
    // can continue there: big samples then skip the copy into the buffer.
    // A big sample takes the end over from a track of small ones, whose chunk
    // then ends there: copying big samples through the buffer would cost more
    // than the extra chunk.
    if (streamingTrack && streamingTrack != t && size >= bigSampleSize) {
        streamingTrack->recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
    }
    if (!streamingTrack && size >= streamedSampleSize) {
        const int64_t chunkStart = io.appendPosition();
        if (!t->chunkBuffer.empty() && !io.append(t->chunkBuffer.data(), t->chunkBuffer.size()))
            return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
        t->chunkBuffer.clear();
        streamingTrack = t;
        streamingChunkStart = chunkStart;
    }
    if (streamingTrack == t) {
        if (size > 0 && !io.append(data, size))
            return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    } else {
        t->chunkBuffer.insert(t->chunkBuffer.end(), data, data + size);
    }
    t->recordSample(size, duration, renderingOffset, isSync, dependency);
    const uint64_t threshold = t->durationPerChunkSet ? t->durationPerChunk : t->timeScale;
    if (t->chunkDuration >= threshold)
        return writeChunk(*t);
    return true;
}

uint64_t File::Private::trackMovieDuration(const Track &track) const
{
    if (auto *elst = dynamic_cast<TableBox *>(BoxPath::findBox(track.trak, QStringLiteral("edts.elst")))) {
        if (elst->entryCount() > 0) {
            uint64_t total = 0;
            for (size_t i = 0; i < elst->entryCount(); ++i)
                total += uint64_t(elst->value(i, 0));
            return total;
        }
    }
    return rescale(track.mediaDuration, track.timeScale, movieTimeScale());
}

void File::Private::finishTracks(bool computeBitrates)
{
    const bool force64 = createFlags & createData64Bit;
    for (const auto &t : tracks) {
        if (!t->isNew)
            continue;
        t->writeTables(force64 || t->needs64BitOffsets());
        auto *mdhd = dynamic_cast<FieldBox *>(BoxPath::findBox(t->trak, QStringLiteral("mdia.mdhd")));
        if (mdhd)
            mdhd->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(t->mediaDuration)));
        if (auto *tkhd = fieldBox(t->trak, fourCC("tkhd")))
            tkhd->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(trackMovieDuration(*t))));
        if (!computeBitrates || t->mediaDuration == 0 || t->timeScale == 0)
            continue;
        const uint64_t average = uint64_t(UInt128(t->totalBytes) * 8 * t->timeScale / t->mediaDuration);
        const uint64_t peak = t->peakSecondBytes * 8;
        if (SampleEntryBox *entry = firstSampleEntry(t.get())) {
            if (auto *esds = dynamic_cast<EsdsBox *>(entry->child(fourCC("esds")))) {
                esds->avgBitrate = uint32_t(std::min<uint64_t>(average, 0xFFFFFFFF));
                esds->maxBitrate = uint32_t(std::min<uint64_t>(std::max(peak, average), 0xFFFFFFFF));
                esds->bufferSizeDB = std::min<uint32_t>(t->largestSample, 0xFFFFFF);
                esds->markChanged();
            }
            if (auto *btrt = dynamic_cast<FieldBox *>(entry->child(fourCC("btrt")))) {
                btrt->fields().setInteger("avgBitrate", std::min<uint64_t>(average, 0xFFFFFFFF));
                btrt->fields().setInteger("maxBitrate", std::min<uint64_t>(std::max(peak, average), 0xFFFFFFFF));
                btrt->fields().setInteger("bufferSizeDB", t->largestSample);
            }
        }
    }
    uint64_t movieDuration = 0;
    for (const auto &t : tracks) {
        if (auto *tkhd = fieldBox(t->trak, fourCC("tkhd")))
            movieDuration = std::max<uint64_t>(movieDuration, tkhd->fields().integer("duration"));
    }
    if (auto *header = dynamic_cast<FieldBox *>(mvhd())) {
        header->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(movieDuration)));
        TrackId next = TrackId(header->fields().integer("nextTrackId"));
        for (const auto &t : tracks)
            next = std::max<TrackId>(next, t->id + 1);
        header->fields().setInteger("nextTrackId", next);
    }
}

bool File::Private::flushChunks()
{
    for (const auto &t : tracks) {
        if (t->isNew && !writeChunk(*t))
            return false;
    }
    return true;
}

Result File::Private::finishMdat()
{
    if (!mdatOpen)
        return {};
    if (!io.flush())
        return Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"))
            .setSystemError(io.error());
    const int64_t end = io.appendPosition();
    const uint64_t size = uint64_t(end - mdatStart);
    uint8_t header[16];
    QByteArray bytes;
    ByteWriter writer(bytes);
    if ((createFlags & createData64Bit) || size - 8 > 0xFFFFFFFFull) {
        writer.u32(1);
        writer.u32(fourCC("mdat"));
        writer.u64(size);
    } else {
        writer.u32(8);
        writer.u32(fourCC("free"));
        writer.u32(uint32_t(size - 8));
        writer.u32(fourCC("mdat"));
    }
    memcpy(header, bytes.constData(), 16);
    if (!io.writeAt(mdatStart, header, 16))
        return Result(Result::WriteFailed, QStringLiteral("cannot write the mdat header"), QStringLiteral("mdat"), mdatStart)
            .setSystemError(io.error());
    io.beginAppend(end);
    return {};
}

Result File::Private::finishCreated()
{
    if (!moov)
        return Result(Result::NoMovie, QStringLiteral("the file was never started"));
    Result result = finishMdat();
    if (!result)
        return result;
    QByteArray bytes;
    ByteWriter writer(bytes);
    if (!moov->write(writer))
        return Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov"));
    const int64_t end = mdatOpen ? io.appendPosition() : io.size();
    if (!io.writeAt(end, bytes.constData(), size_t(bytes.size())) || !io.truncate(end + bytes.size()))
        return Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write moov"),
                      QStringLiteral("moov"), end)
            .setSystemError(io.error());
    return {};
}

// The save never writes over anything the old structure still points to:
// the new moov goes into free space (or space appended for it), is synced,
// and then one small write of a box header switches from the old moov to
// the new one, synced again. A kill or power cut at any moment leaves the
// old tags or the new ones, never a damaged file.
Result File::Private::saveInPlace()
{
    auto rollBack = [this](Result result) {
        // A failed save leaves the file as it was: the old moov is still
        // the one readers find, and the appended bytes are cut off.
        restoreOriginal();
        return result;
    };
    auto writeFailure = [this](const QString &message, int64_t offset) {
        return Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed,
                      QStringLiteral("%1: %2").arg(message, QString::fromLocal8Bit(strerror(io.error()))), QStringLiteral("moov"), offset)
            .setSystemError(io.error());
    };
    Result result = finishMdat();
    if (!result)
        return rollBack(result);
    QByteArray bytes;
    ByteWriter writer(bytes);
    if (!moov->write(writer))
        return rollBack(Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov")));
    const int64_t needed = bytes.size();

    const auto &top = root->children();
    size_t first = 0;
    size_t last = 0;
    moovRegion(&first, &last);
    size_t moovIndex = first;
    while (top[moovIndex].get() != moov)
        ++moovIndex;
    const int64_t moovStart = moov->sourceOffset();
    const int64_t moovEnd = moovStart + int64_t(moov->sourceSize());
    // Readers of a fragmented file need moov before the first fragment.
    bool beforeFragments = true;
    for (size_t i = 0; i < first; ++i)
        beforeFragments = beforeFragments && top[i]->type() != fourCC("moof");

    // A moov left behind by a save stopped between its two steps comes after
    // the one readers take; it is freed so that it cannot come to light later.
    static const char freeType[4] = {'f', 'r', 'e', 'e'};
    for (size_t i = moovIndex + 1; i < top.size(); ++i) {
        if (top[i]->type() == fourCC("moov") && !io.writeAt(top[i]->sourceOffset() + 4, freeType, 4))
            return rollBack(writeFailure(QStringLiteral("cannot free a stale moov"), top[i]->sourceOffset()));
    }

    // Writes the prepared bytes, syncs, then switches with `header` at
    // `switchAt` and syncs again.
    auto writeAndSwitch = [&](const std::vector<std::pair<int64_t, QByteArray>> &pieces, int64_t switchAt,
                              const QByteArray &header) -> Result {
        for (const auto &[offset, piece] : pieces) {
            if (!io.writeAt(offset, piece.constData(), size_t(piece.size())))
                return rollBack(writeFailure(QStringLiteral("cannot write moov"), offset));
        }
        if (!io.sync())
            return rollBack(writeFailure(QStringLiteral("cannot write moov"), switchAt));
        if (!io.writeAt(switchAt, header.constData(), size_t(header.size())))
            return rollBack(writeFailure(QStringLiteral("cannot switch to the new moov"), switchAt));
        io.sync();
        return {};
    };
    auto compactFree = [](int64_t size) {
        QByteArray header;
        ByteWriter out(header);
        out.u32(uint32_t(size));
        out.u32(fourCC("free"));
        return header;
    };
    const bool compactMoov = needed <= 0xFFFFFFFFll && uint8_t(bytes[0]) | uint8_t(bytes[1]) | uint8_t(bytes[2]) | uint8_t(bytes[3]);

    if (beforeFragments && compactMoov) {
        // After: the new moov ends one of the free boxes that follow the old
        // one; the old moov's header then becomes a free box reaching up to it.
        for (size_t i = moovIndex + 1; i <= last; ++i) {
            const Box &host = *top[i];
            const int64_t hostEnd = host.sourceOffset() + int64_t(host.sourceSize());
            const int64_t bodyStart = host.sourceOffset() + (host.headerForm() == Box::HeaderForm::Large ? 16 : 8);
            const int64_t at = hostEnd - needed;
            if (at < bodyStart || at - moovStart > 0xFFFFFFFFll)
                continue;
            if (mdatOpen && !io.sync())
                return rollBack(writeFailure(QStringLiteral("cannot flush media data"), at));
            return writeAndSwitch({{at, bytes}}, moovStart, compactFree(at - moovStart));
        }
        // Before: the new moov starts the free box right before the old one,
        // followed by a free box over the rest and the old moov; its own
        // header is the switch.
        if (moovIndex > 0 && moovIndex - 1 >= first) {
            const Box &host = *top[moovIndex - 1];
            const int64_t hostStart = host.sourceOffset();
            if (host.headerForm() == Box::HeaderForm::Compact && hostStart + needed + 8 <= moovStart
                && moovEnd - (hostStart + needed) <= 0xFFFFFFFFll) {
                if (mdatOpen && !io.sync())
                    return rollBack(writeFailure(QStringLiteral("cannot flush media data"), hostStart));
                return writeAndSwitch({{hostStart + 8, bytes.mid(8)}, {hostStart + needed, compactFree(moovEnd - hostStart - needed)}},
                                      hostStart, bytes.left(8));
            }
        }
    }

    if (isFragmented()) {
        // Appending moov would put it behind the fragments: the file is
        // rewritten with moov in front, or left as it was.
        Result copied = FragmentedCopy::run(*this, path, needed + moovPadding, {});
        if (!copied) {
            return rollBack(Result(copied.code(),
                                   QStringLiteral("cannot rewrite the fragmented file with its new moov in front: %1").arg(copied.message()),
                                   copied.boxPath(), copied.offset()));
        }
        return {};
    }

    if (!closeOpenEndedBox())
        return rollBack(this->last);
    const int64_t end = mdatOpen ? io.appendPosition() : originalSize;
    if (!mdatOpen && last + 1 == top.size() && compactMoov && end + 8 + moovPadding - moovStart <= 0xFFFFFFFFll) {
        // moov and free space end the file: a free box is appended with the
        // new moov at its end and some room before it for the next edits;
        // the old moov's header then becomes a free box over all of it.
        const int64_t at = end + 8 + moovPadding;
        QByteArray appended = compactFree(8 + moovPadding + needed) + QByteArray(qsizetype(moovPadding), '\0') + bytes;
        return writeAndSwitch({{end, appended}}, moovStart, compactFree(at - moovStart));
    }

    // Anywhere else the new moov is appended; until the old one is freed
    // readers still take the old one, which comes first.
    if (!io.writeAt(end, bytes.constData(), size_t(bytes.size())) || !io.sync())
        return rollBack(writeFailure(QStringLiteral("cannot append moov"), end));
    if (!io.writeAt(moovStart + 4, freeType, 4))
        return rollBack(writeFailure(QStringLiteral("cannot free the old moov"), moovStart));
    io.sync();
    return {};
}

} // namespace vl::mp4
