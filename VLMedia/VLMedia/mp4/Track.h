#pragma once

#include "Types.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vl::mp4 {

class ContainerBox;

// A chunk of an existing track, as its tables place it.
struct TrackChunk {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t firstSample = 0; // 0-based
    uint32_t number = 0;      // 0-based entry in stco/co64
    uint32_t sampleCount = 0;
    uint64_t decodeTime = 0; // of its first sample
};

// The samples of an existing track, read from stts, ctts, stss, stsz, stsc,
// stco/co64 and sdtp; tables that disagree are cut to the shortest. It takes
// memory in proportion to the tables, never to the samples they count:
// samples of one size (sound in PCM, a sample per audio frame) are indexed
// by chunk, as the tables hold them; times, rendering offsets and sync
// samples are kept as the runs the tables give.
struct TrackIndex {
    struct TimeRun {
        uint32_t firstSample = 0;
        uint32_t count = 0;
        uint32_t delta = 0;
        uint64_t start = 0;
    };
    struct OffsetRun {
        uint32_t firstSample = 0;
        int64_t offset = 0;
    };

    uint32_t sampleCount = 0;
    // The size of every sample when stsz gives one; sizes and offsets are
    // then empty.
    uint32_t uniformSize = 0;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;
    std::vector<TimeRun> timeRuns;
    std::vector<OffsetRun> renderingRuns; // empty without ctts
    bool hasSyncTable = false;
    std::vector<uint32_t> syncSamples;    // 0-based, in order
    std::vector<uint8_t> dependencyFlags; // empty without sdtp
    std::vector<TrackChunk> chunks;

    // Sample `index` (0-based, below sampleCount).
    SampleInfo sample(uint32_t index) const;
};

// One trak of an open file: where its box is, the sample tables being
// written for a track made in this session, and an index of an existing
// track read from its tables on demand.
class Track {
public:
    using Chunk = TrackChunk;
    using Index = TrackIndex;

    ContainerBox *trak = nullptr;
    TrackId id = 0;
    // Bounds the sample count that a fixed-size stsz may claim.
    uint64_t sourceFileSize = UINT64_MAX;
    bool isNew = false;

    // Writing state of a new track.
    uint32_t timeScale = 0;
    uint64_t fixedSampleDuration = 0;
    uint64_t durationPerChunk = 0;
    bool durationPerChunkSet = false;
    std::vector<uint8_t> chunkBuffer;
    uint32_t chunkSamples = 0;
    uint64_t chunkDuration = 0;
    std::vector<uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> durationRuns; // count, delta
    std::vector<std::pair<uint32_t, int64_t>> offsetRuns;    // count, offset
    bool hasRenderingOffsets = false;
    std::vector<uint32_t> syncSamples; // 1-based
    bool allSync = true;
    std::vector<uint8_t> dependencyFlags;
    bool hasDependencyFlags = false;
    std::vector<uint64_t> chunkOffsets;
    std::vector<std::pair<uint32_t, uint32_t>> chunkRuns; // first chunk (1-based), samples per chunk
    uint64_t mediaDuration = 0;
    uint64_t totalBytes = 0;
    uint32_t largestSample = 0;
    // The bytes of the media second being written and the most of any second
    // so far (for the peak bit rate). Samples come in decode order, so one
    // running second is enough whatever times a sample claims.
    uint64_t currentSecond = 0;
    uint64_t currentSecondBytes = 0;
    uint64_t peakSecondBytes = 0;

    // Records one sample in the tables (the file writes its bytes). A
    // duration beyond the 32 bits of a time-to-sample entry is cut to the
    // largest one, in the tables and in the track's duration alike.
    void recordSample(uint32_t size, uint64_t duration, int64_t renderingOffset, bool isSync,
                      std::optional<uint8_t> dependency);
    // Records a written chunk at `offset` of `chunkSamples` samples.
    void recordChunk(uint64_t offset);
    // Replaces the stbl tables by the ones written (all but stsd).
    void writeTables(bool use64BitOffsets) const;
    bool needs64BitOffsets() const;

    // The per-sample index of the track's current tables (cached).
    const Index &index() const;
    void dropIndex() const { m_index.reset(); }

private:
    mutable std::optional<Index> m_index;
};

} // namespace vl::mp4
