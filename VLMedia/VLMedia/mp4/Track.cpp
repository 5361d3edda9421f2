/*
 * Builds the sample tables of a track being written and reads the tables of an existing track back
 * into an index. recordSample collects each sample as runs and lists in memory, and recordChunk
 * closes the samples gathered since the last chunk once their file offset is known. writeTables
 * turns that state into boxes under mdia/minf/stbl and drops the cached index. In the other
 * direction, index() reads those boxes once into a TrackIndex, whose sample() finds one sample by
 * binary search over runs and chunks.
 */
#include "Track.h"

#include "ContainerBox.h"
#include "boxes/StszBox.h"
#include "boxes/TableBox.h"

#include <algorithm>
#include <iterator>

namespace vl::mp4 {

// Equal neighbours are merged into runs: durations 1024, 1024, 512 become {2, 1024}, {1, 512}. The
// optional tables (offsets, sync samples, dependency flags) start only at the first sample that
// needs them, and are then filled in for all earlier samples so that they still line up with
// sizes.
void Track::recordSample(uint32_t size, uint64_t duration, int64_t renderingOffset, bool isSync,
                         std::optional<uint8_t> dependency)
{
    // The 1-based number of this sample, taken before its size is added; number - 1 is therefore
    // the count of earlier samples in the back-filling below.
    const uint32_t number = uint32_t(sizes.size()) + 1;
    sizes.push_back(size);
    const uint32_t delta = uint32_t(std::min<uint64_t>(duration, 0xFFFFFFFFu));
    if (!durationRuns.empty() && durationRuns.back().second == delta)
        ++durationRuns.back().first;
    else
        durationRuns.emplace_back(1, delta);
    // The first non-zero offset starts the table. If it comes with sample 3 and is 512, a run {2,
    // 0} goes in first and {1, 512} follows.
    if (renderingOffset != 0 && !hasRenderingOffsets) {
        hasRenderingOffsets = true;
        if (number > 1)
            offsetRuns.emplace_back(number - 1, 0);
    }
    if (hasRenderingOffsets) {
        if (!offsetRuns.empty() && offsetRuns.back().second == renderingOffset)
            ++offsetRuns.back().first;
        else
            offsetRuns.emplace_back(1, renderingOffset);
    }
    // While every sample is sync no list is kept. The first non-sync sample, say number 4, lists
    // 1, 2 and 3 as sync and is itself left out.
    if (!isSync && allSync) {
        allSync = false;
        syncSamples.reserve(number);
        for (uint32_t n = 1; n < number; ++n)
            syncSamples.push_back(n);
    }
    if (isSync && !allSync)
        syncSamples.push_back(number);
    // sdtp has one entry per sample or none: earlier samples get 0.
    if (dependency && !hasDependencyFlags) {
        hasDependencyFlags = true;
        dependencyFlags.assign(number - 1, 0);
    }
    // Once the table exists every sample adds a byte, 0 when it gives no dependency, so the entry
    // count stays equal to the sample count.
    if (hasDependencyFlags)
        dependencyFlags.push_back(dependency.value_or(0));
    if (timeScale) {
        // mediaDuration is still the start of this sample here, so all its bytes count for the
        // second it starts in. With a time scale of 1000, a sample starting at 1999 belongs to
        // second 1 even if it lasts longer. Adding delta first would move it to the next second.
        const uint64_t second = mediaDuration / timeScale;
        if (second != currentSecond) {
            currentSecond = second;
            currentSecondBytes = 0;
        }
        currentSecondBytes += size;
        peakSecondBytes = std::max(peakSecondBytes, currentSecondBytes);
    }
    mediaDuration += delta;
    totalBytes += size;
    largestSample = std::max(largestSample, size);
    // These two describe the chunk still being gathered; recordChunk reads and clears them.
    ++chunkSamples;
    chunkDuration += delta;
}

void Track::recordChunk(uint64_t offset)
{
    // No pending samples means no chunk: an entry here would put an offset in the table that no
    // sample belongs to.
    if (chunkSamples == 0)
        return;
    chunkOffsets.push_back(offset);
    const uint32_t chunkNumber = uint32_t(chunkOffsets.size());
    // A run starts only where the samples per chunk change. Chunks of 10, 10 and 4 samples give
    // {1, 10}, {3, 4}; the second chunk is implied by the first entry.
    if (chunkRuns.empty() || chunkRuns.back().second != chunkSamples)
        chunkRuns.emplace_back(chunkNumber, chunkSamples);
    chunkSamples = 0;
    chunkDuration = 0;
    chunkBuffer.clear();
}

bool Track::needs64BitOffsets() const
{
    // Only chunk starts are stored in the table, so they alone decide; an offset of exactly
    // 0xFFFFFFFF still fits 32 bits.
    return !chunkOffsets.empty() && *std::max_element(chunkOffsets.begin(), chunkOffsets.end()) > 0xFFFFFFFFull;
}

// Const for the track's own fields, yet it changes the box tree behind trak. Does nothing when the
// path down to stbl is incomplete.
void Track::writeTables(bool use64BitOffsets) const
{
    ContainerBox *stbl = trak ? trak->childContainer(fourCC("mdia")) : nullptr;
    stbl = stbl ? stbl->childContainer(fourCC("minf")) : nullptr;
    stbl = stbl ? stbl->childContainer(fourCC("stbl")) : nullptr;
    if (!stbl)
        return;
    // Both forms of the size and offset tables are removed, and so are optional tables this track
    // may not write again; a leftover would contradict the new ones.
    for (const char *name : {"stts", "ctts", "stss", "sdtp", "stsc", "stsz", "stz2", "stco", "co64"}) {
        FourCC type = 0;
        // Packs four characters with the first in the highest byte, so "stts" gives 0x73747473.
        for (int i = 0; i < 4; ++i)
            type = (type << 8) | uint8_t(name[i]);
        stbl->removeChildren(type);
    }
    auto stts = std::make_unique<TableBox>(fourCC("stts"));
    stts->reserve(durationRuns.size());
    for (const auto &[count, delta] : durationRuns)
        stts->append({count, delta});
    stbl->addChild(std::move(stts));
    if (hasRenderingOffsets) {
        auto ctts = std::make_unique<TableBox>(fourCC("ctts"));
        bool negative = false;
        for (const auto &run : offsetRuns)
            negative = negative || run.second < 0;
        // Version 0 offsets are unsigned; one negative offset makes the whole table version 1,
        // which is signed.
        if (negative)
            ctts->setVersion(1);
        ctts->reserve(offsetRuns.size());
        for (const auto &[count, offset] : offsetRuns)
            ctts->append({count, offset});
        stbl->addChild(std::move(ctts));
    }
    // A track without stss has only sync samples, so the table is left out while allSync holds.
    if (!allSync) {
        auto stss = std::make_unique<TableBox>(fourCC("stss"));
        stss->reserve(syncSamples.size());
        for (uint32_t number : syncSamples)
            stss->append({number});
        stbl->addChild(std::move(stss));
    }
    if (hasDependencyFlags) {
        auto sdtp = std::make_unique<TableBox>(fourCC("sdtp"));
        sdtp->reserve(dependencyFlags.size());
        for (uint8_t flags : dependencyFlags)
            sdtp->append({flags});
        stbl->addChild(std::move(sdtp));
    }
    auto stsc = std::make_unique<TableBox>(fourCC("stsc"));
    // The last column is the sample description index: all chunks use the first entry of stsd.
    for (const auto &[first, count] : chunkRuns)
        stsc->append({first, count, 1});
    stbl->addChild(std::move(stsc));
    auto stsz = std::make_unique<StszBox>();
    stsz->setSizes(sizes);
    stbl->addChild(std::move(stsz));
    auto offsets = std::make_unique<TableBox>(use64BitOffsets ? fourCC("co64") : fourCC("stco"));
    offsets->reserve(chunkOffsets.size());
    for (uint64_t offset : chunkOffsets)
        offsets->append({int64_t(offset)});
    stbl->addChild(std::move(offsets));
    // An index read earlier describes the tables just removed; the next index() call reads the new
    // ones.
    m_index.reset();
}

SampleInfo TrackIndex::sample(uint32_t index) const
{
    SampleInfo info;
    if (uniformSize) {
        // Finds the first chunk that starts after the sample; the one before it holds the sample.
        // With chunks starting at samples 0, 10 and 20, sample 12 lies in the second, two sample
        // sizes past its offset.
        const auto chunk = std::upper_bound(chunks.begin(), chunks.end(), index,
                                            [](uint32_t i, const TrackChunk &c) { return i < c.firstSample; });
        info.size = uniformSize;
        if (chunk != chunks.begin())
            info.fileOffset = std::prev(chunk)->offset + uint64_t(index - std::prev(chunk)->firstSample) * uniformSize;
    } else {
        info.size = sizes[index];
        info.fileOffset = offsets[index];
    }
    const auto time = std::upper_bound(timeRuns.begin(), timeRuns.end(), index,
                                       [](uint32_t i, const TimeRun &run) { return i < run.firstSample; });
    if (time != timeRuns.begin()) {
        const TimeRun &run = *std::prev(time);
        // Start of the run plus whole deltas: in a run from sample 4 with start 400 and delta 50,
        // sample 6 decodes at 500.
        info.decodeTime = run.start + uint64_t(index - run.firstSample) * run.delta;
        info.duration = run.delta;
    }
    const auto rendering = std::upper_bound(renderingRuns.begin(), renderingRuns.end(), index,
                                            [](uint32_t i, const OffsetRun &run) { return i < run.firstSample; });
    if (rendering != renderingRuns.begin())
        info.renderingOffset = std::prev(rendering)->offset;
    // No table means every sample is sync, while a table without entries means none is;
    // hasSyncTable keeps the two apart.
    info.isSync = !hasSyncTable || std::binary_search(syncSamples.begin(), syncSamples.end(), index);
    info.dependencyFlags = index < dependencyFlags.size() ? dependencyFlags[index] : 0;
    return info;
}

const Track::Index &Track::index() const
{
    if (m_index)
        return *m_index;
    // The cache is filled before reading begins, so a track with missing tables keeps its empty
    // index until dropIndex or writeTables resets it.
    m_index.emplace();
    Index &index = *m_index;
    ContainerBox *stbl = trak ? trak->childContainer(fourCC("mdia")) : nullptr;
    stbl = stbl ? stbl->childContainer(fourCC("minf")) : nullptr;
    stbl = stbl ? stbl->childContainer(fourCC("stbl")) : nullptr;
    if (!stbl)
        return index;
    auto *stsz = dynamic_cast<StszBox *>(stbl->child(fourCC("stsz")));
    auto *stts = dynamic_cast<TableBox *>(stbl->child(fourCC("stts")));
    auto *ctts = dynamic_cast<TableBox *>(stbl->child(fourCC("ctts")));
    auto *stss = dynamic_cast<TableBox *>(stbl->child(fourCC("stss")));
    auto *stsc = dynamic_cast<TableBox *>(stbl->child(fourCC("stsc")));
    auto *sdtp = dynamic_cast<TableBox *>(stbl->child(fourCC("sdtp")));
    auto *stco = dynamic_cast<TableBox *>(stbl->child(fourCC("co64")));
    if (!stco)
        stco = dynamic_cast<TableBox *>(stbl->child(fourCC("stco")));
    if (!stsz || !stts || !stsc || !stco)
        return index;
    const uint32_t count = stsz->sampleCount();
    // A stsz with a fixed size can claim any count; the time table bounds it.
    uint64_t timed = 0;
    for (size_t i = 0; i < stts->entryCount(); ++i)
        timed += uint64_t(stts->value(i, 0));
    uint64_t bounded = std::min<uint64_t>(count, timed);
    // With one size for all, the file itself sets a limit: 1000 bytes hold at most 10 samples of
    // 100.
    if (stsz->isFixed())
        bounded = std::min<uint64_t>(bounded, sourceFileSize / stsz->sampleSize(0));
    const uint32_t samples = uint32_t(bounded);
    if (stsz->isFixed()) {
        index.uniformSize = stsz->sampleSize(0);
    } else {
        index.sizes.resize(samples);
        index.offsets.assign(samples, 0);
        for (uint32_t i = 0; i < samples; ++i)
            index.sizes[i] = stsz->sampleSize(i);
    }
    uint32_t n = 0;
    uint64_t time = 0;
    for (size_t e = 0; e < stts->entryCount() && n < samples; ++e) {
        // Cuts the run to the samples left. With 10 samples, entries {4, 100}, {20, 50} give a run
        // of 4 from time 0 and one of 6 from time 400.
        const uint32_t runCount = uint32_t(std::min<uint64_t>(uint64_t(stts->value(e, 0)), samples - n));
        if (runCount == 0)
            continue;
        const uint32_t delta = uint32_t(stts->value(e, 1));
        index.timeRuns.push_back({n, runCount, delta, time});
        n += runCount;
        time += uint64_t(runCount) * delta;
    }
    if (ctts) {
        n = 0;
        for (size_t e = 0; e < ctts->entryCount() && n < samples; ++e) {
            const uint32_t runCount = uint32_t(std::min<uint64_t>(uint64_t(ctts->value(e, 0)), samples - n));
            if (runCount == 0)
                continue;
            int64_t offset = ctts->value(e, 1);
            // Reads the 32 bits as unsigned for version 0, so a value of -1 becomes 4294967295.
            if (ctts->version() == 0)
                offset = int64_t(uint32_t(offset));
            index.renderingRuns.push_back({n, offset});
            n += runCount;
        }
    }
    if (stss) {
        index.hasSyncTable = true;
        for (size_t e = 0; e < stss->entryCount(); ++e) {
            const uint64_t number = uint64_t(stss->value(e, 0));
            // Table numbers are 1-based and the index is 0-based; numbers outside the samples are
            // dropped.
            if (number >= 1 && number <= samples)
                index.syncSamples.push_back(uint32_t(number - 1));
        }
        // sample() uses a binary search, which needs this order whatever order the file has.
        std::sort(index.syncSamples.begin(), index.syncSamples.end());
        index.syncSamples.erase(std::unique(index.syncSamples.begin(), index.syncSamples.end()), index.syncSamples.end());
    }
    if (sdtp) {
        index.dependencyFlags.resize(std::min<size_t>(sdtp->entryCount(), samples));
        for (size_t e = 0; e < index.dependencyFlags.size(); ++e)
            index.dependencyFlags[e] = uint8_t(sdtp->value(e, 0));
    }
    const size_t chunkCount = stco->entryCount();
    n = 0;
    for (size_t e = 0; e < stsc->entryCount() && n < samples; ++e) {
        const uint64_t first = uint64_t(stsc->value(e, 0));
        const uint64_t perChunk = uint64_t(stsc->value(e, 1));
        // An entry holds up to the first chunk of the next one, the last entry up to the final
        // chunk. With 4 chunks, {1, 10}, {3, 4} puts 10 samples in chunks 1 and 2 and 4 in chunks
        // 3 and 4.
        const uint64_t last = e + 1 < stsc->entryCount() ? uint64_t(stsc->value(e + 1, 0)) : chunkCount + 1;
        if (first < 1 || perChunk == 0)
            continue;
        for (uint64_t chunk = first; chunk < last && chunk <= chunkCount && n < samples; ++chunk) {
            Chunk c;
            c.offset = uint64_t(stco->value(size_t(chunk - 1), 0));
            c.number = uint32_t(chunk - 1);
            c.firstSample = n;
            c.sampleCount = uint32_t(std::min<uint64_t>(perChunk, samples - n));
            if (index.uniformSize) {
                c.size = uint64_t(c.sampleCount) * index.uniformSize;
            } else {
                // Samples lie back to back in a chunk, so each offset is the previous one plus the
                // previous size.
                uint64_t offset = c.offset;
                for (uint32_t k = 0; k < c.sampleCount; ++k) {
                    index.offsets[n + k] = offset;
                    offset += index.sizes[n + k];
                }
                c.size = offset - c.offset;
            }
            n += c.sampleCount;
            index.chunks.push_back(c);
        }
    }
    // Samples no chunk covers cannot be read: cut the index there.
    index.sampleCount = n;
    if (!index.uniformSize) {
        index.sizes.resize(n);
        index.offsets.resize(n);
    }
    if (index.dependencyFlags.size() > n)
        index.dependencyFlags.resize(n);
    // Comes last because sample() searches the finished time runs and chunks.
    for (Chunk &chunk : index.chunks)
        chunk.decodeTime = index.sample(chunk.firstSample).decodeTime;
    return index;
}

} // namespace vl::mp4
