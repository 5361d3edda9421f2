#pragma once

#include "ContainerBox.h"
#include "DamageReport.h"
#include "File.h"
#include "FileHandle.h"
#include "Result.h"
#include "Track.h"

#include <memory>
#include <vector>

namespace vl::mp4 {

class FieldBox;
class GenericBox;
class SampleEntryBox;

// The state behind a File, shared with the optimiser.
class File::Private {
public:
    enum class Mode { Read, Modify, Create };

    QString path;
    Mode mode = Mode::Read;
    FileHandle io;
    int64_t originalSize = 0;
    DamageReport damage;
    Result last;
    std::unique_ptr<ContainerBox> root = std::make_unique<ContainerBox>(0);
    ContainerBox *moov = nullptr;
    std::vector<std::unique_ptr<Track>> tracks;
    uint32_t createFlags = 0;
    bool mdatOpen = false;
    int64_t mdatStart = 0;
    // The track whose open chunk ends the media data written so far: its
    // samples go straight to the file instead of through its chunk buffer.
    Track *streamingTrack = nullptr;
    // Samples of this size or more take the end of the media data over.
    static constexpr uint32_t bigSampleSize = 256 << 10;
    // Samples smaller than this never start a streamed chunk: copying them
    // through their chunk buffer costs little, and it leaves the end of the
    // media data to the track of big samples (a movie's picture next to its
    // sound), whose bytes would otherwise be copied twice.
    static constexpr uint32_t streamedSampleSize = 4 << 10;
    int64_t streamingChunkStart = 0;
    bool closed = false;
    // Offsets of the size fields closeOpenEndedBox rewrote (they were 0):
    // all a modification writes inside the original file before saving.
    std::vector<int64_t> closedBoxSizes;

    // Free space left beside a moov that was moved, beyond room for another
    // moov of its size, so that the next edits fit beside it (a save never
    // writes over the moov readers find).
    static constexpr int64_t moovPadding = 2048;

    // Parses the top-level boxes from the file; moov is read and parsed whole.
    void parse();
    // parse()'s walk of the boxes, in the file's cost scope.
    void parseBoxes();
    // Checks the sample counts of the sample tables and track runs, all of
    // them together, and sets the damage report's intact length.
    void checkSampleCounts();
    // Movie fragments (moof) or their declaration (mvex).
    bool isFragmented() const;
    // The top-level indexes of moov and of the free boxes right before and after it.
    void moovRegion(size_t *first, size_t *last) const;
    void collectTracks();
    bool fail(Result::Code code, const QString &message, const QString &boxPath = {}, int64_t offset = -1);

    Track *track(TrackId id) const;
    ContainerBox *stbl(const Track *track) const;
    SampleEntryBox *firstSampleEntry(const Track *track) const;
    Box *mvhd() const;
    uint32_t movieTimeScale() const;
    TrackId allocateTrackId();
    Track *addTrack(FourCC handler, uint32_t timeScale, uint64_t sampleDuration, std::unique_ptr<Box> sampleEntry);
    ContainerBox *ilst(bool create);

    bool closeOpenEndedBox();
    // Cuts what a modification appended and reopens the boxes it closed.
    bool restoreOriginal();
    bool ensureMdat();
    bool writeChunk(Track &track);
    bool writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration, int64_t renderingOffset,
                     bool isSync, std::optional<uint8_t> dependency);
    uint64_t trackMovieDuration(const Track &track) const;
    bool flushChunks();
    void finishTracks(bool computeBitrates);
    Result finishMdat();
    Result saveInPlace();
    Result finishCreated();
};

// Helpers shared by the parts of File (one source file per job).
extern const QByteArray identityMatrix;
// value * to / from, rounded, without overflow.
uint64_t rescale(uint64_t value, uint32_t from, uint32_t to);
FieldBox *fieldBox(ContainerBox *parent, FourCC type);
std::unique_ptr<GenericBox> rawBox(FourCC type, const QByteArray &content);

} // namespace vl::mp4
