#pragma once

#include "DamageReport.h"
#include "ItmfItem.h"
#include "Result.h"
#include "Types.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace vl::mp4 {

class ContainerBox;

// Where a file already opened by its reader is read from: a descriptor
// (duplicated, the caller keeps its own) and the budget the file's other
// readers charge too. Without a descriptor the path is opened; without a
// budget the file gets one of its own.
struct FileSource {
    int descriptor = -1;
    std::shared_ptr<CostBudget> budget;
};

// An MP4, M4V or QuickTime file opened with read(), modify() or create().
// Its operations follow the libmp4v2 calls one to one. A File is used from
// one thread at a time; it owns its file descriptor and box tree.
//
// read() parses the whole box tree; damage (bad sizes, suspect types, no
// moov) is recorded in damage() and makes read() fail for sizes and a
// missing moov, as libmp4v2's reader does. modify() also accepts edits, new
// tracks and new samples: new media goes into a new mdat appended to the
// file, the existing mdat never moves. close() never overwrites the moov
// readers find: the new moov goes into the free space beside the old one
// when it fits there, else into space appended after a moov that ends the
// file (with room for the next edits), else after everything; it is synced
// and then one small header write (the old moov becoming free space, or the
// new moov's own header) switches over, so that a kill at any moment leaves
// the old moov or the new one. A fragmented file without room beside its
// moov is rewritten through a temporary copy with moov in front of its
// fragments. A save that fails leaves the file as it was. create() writes a
// new file; close() finishes it; a file that cannot be started (a full
// disk) is removed at once. Nothing throws; failures are Results or
// false/0 returns, with lastResult() telling why.
class File {
public:
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    static std::unique_ptr<File> read(const QString &path, Result *result = nullptr, const FileSource &source = {});
    // With a descriptor open for reading and writing in `source`, the file
    // is parsed and written through (a duplicate of) that descriptor alone,
    // so the file written is the file read, whatever its name has become.
    static std::unique_ptr<File> modify(const QString &path, Result *result = nullptr, const FileSource &source = {});
    static std::unique_ptr<File> create(const QString &path, const CreateOptions &options = {}, Result *result = nullptr);
    // The damage of a file, without keeping it open; an unreadable file is damaged.
    // With `readable`, a file read() would not refuse is handed back there,
    // parsed once for both.
    static DamageReport checkDamage(const QString &path, const FileSource &source = {},
                                    std::unique_ptr<File> *readable = nullptr);
    // Rewrites `source` with ftyp and moov first and the chunks of all tracks
    // interleaved by time, dropping bytes no table references; a fragmented
    // file keeps its fragments, with moov moved in front of them. With an empty
    // destination the result goes to a temporary file in the same folder
    // that then replaces the source atomically; on failure the source is
    // untouched.
    static Result optimize(const QString &source, const QString &destination = {}, const ProgressCallback &progress = {});

    // Finishes and saves (modify, create) and closes the file. flags:
    // closeDoNotComputeBitrate. A File is unusable after close().
    Result close(uint32_t flags = 0);
    // Closes without saving: a file opened for modification is put back
    // byte for byte as it was opened. A File is unusable after discard().
    Result discard();

    QString path() const;
    bool isWritable() const;
    const DamageReport &damage() const;
    // What reading this file may still cost (shared with its other readers).
    const std::shared_ptr<CostBudget> &budget() const;
    const Result &lastResult() const;
    // The root of the box tree (type 0); its children are the top-level boxes.
    ContainerBox *root() const;

    // Movie.
    uint32_t timeScale() const;
    bool setTimeScale(uint32_t timeScale);
    uint64_t duration() const; // movie time scale
    bool setVideoProfileLevel(uint8_t level);
    bool setAudioProfileLevel(uint8_t level);
    // Properties from the root: "moov.mvhd.nextTrackId", "ftyp.majorBrand".
    bool getIntegerProperty(const QString &path, int64_t *value) const;
    bool setIntegerProperty(const QString &path, int64_t value);

    // Tracks.
    uint32_t trackCount() const;
    // The id of the index-th track (of that handler type when given), or 0.
    TrackId findTrackId(uint16_t index, const QByteArray &type = {}) const;
    // Handler type ("vide", "soun", "text", "sbtl"); empty when no such track.
    QByteArray trackType(TrackId id) const;
    // Type of the first sample entry ("avc1", "mp4a"); empty when none.
    QByteArray trackMediaDataName(TrackId id) const;
    uint32_t trackTimeScale(TrackId id) const;
    uint64_t trackDuration(TrackId id) const; // media time scale
    uint32_t trackSampleCount(TrackId id) const;
    uint64_t convertFromTrackDuration(TrackId id, uint64_t duration, uint32_t timeScale) const;
    TrackId nextTrackId() const;

    // Track properties by path from the trak ("tkhd.flags",
    // "mdia.minf.stbl.stsd.*.pasp.hSpacing", "tref.chap.entries.trackId").
    bool haveTrackAtom(TrackId id, const QString &path) const;
    bool getTrackIntegerProperty(TrackId id, const QString &path, int64_t *value) const;
    bool setTrackIntegerProperty(TrackId id, const QString &path, int64_t value);
    bool getTrackFloatProperty(TrackId id, const QString &path, double *value) const;
    bool setTrackFloatProperty(TrackId id, const QString &path, double value);
    bool getTrackStringProperty(TrackId id, const QString &path, QByteArray *value) const;
    bool setTrackStringProperty(TrackId id, const QString &path, const QByteArray &value);
    bool getTrackBytesProperty(TrackId id, const QString &path, QByteArray *value) const;
    bool setTrackBytesProperty(TrackId id, const QString &path, const QByteArray &value);

    // udta.name, raw bytes; set creates udta/name when missing.
    QByteArray trackName(TrackId id) const;
    bool setTrackName(TrackId id, const QByteArray &name);
    // mdhd language as ISO 639-2/T ("und" when unset).
    QString trackLanguage(TrackId id) const;
    bool setTrackLanguage(TrackId id, const QString &code);
    bool addPixelAspectRatio(TrackId id, uint32_t hSpacing, uint32_t vSpacing);
    // colr of type nclx with the full-range flag.
    bool addColr(TrackId id, uint16_t primaries, uint16_t transfer, uint16_t matrix, bool fullRange);

    // References, `referencePath` being "tref.TYPE" (any four-character type).
    std::vector<TrackId> trackReferences(TrackId id, const QByteArray &type) const;
    bool addTrackReference(const QString &referencePath, TrackId target, TrackId owner);
    // Removes the type box (and tref when it becomes empty).
    bool removeAllTrackReferences(const QString &referencePath, TrackId owner);

    // New tracks; each returns the new id or 0.
    TrackId addH264VideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                              uint8_t profile, uint8_t profileCompatibility, uint8_t level, uint8_t lengthSizeMinusOne);
    bool addH264SequenceParameterSet(TrackId id, const QByteArray &nal);
    bool addH264PictureParameterSet(TrackId id, const QByteArray &nal);
    // hvc1 + hvcC; the record is set with setTrackBytesProperty(
    // "mdia.minf.stbl.stsd.hvc1.hvcC.content") or passed here.
    TrackId addHEVCVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                              const QByteArray &hvcC = {});
    TrackId addAudioTrack(uint32_t timeScale, uint64_t sampleDuration, uint8_t audioType = mpeg4AudioType);
    bool setTrackESConfiguration(TrackId id, const QByteArray &config);
    TrackId addAC3AudioTrack(uint32_t sampleRate, uint8_t fscod, uint8_t bsid, uint8_t bsmod, uint8_t acmod,
                             uint8_t lfeon, uint8_t bitRateCode);
    TrackId addEAC3AudioTrack(uint32_t sampleRate, const QByteArray &dec3);
    TrackId addSubtitleTrack(uint32_t timeScale, uint16_t width, uint16_t height);
    TrackId addJpegVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height);
    // A disabled QuickTime text track with tref/chap from `referenceTrack`;
    // time scale 0 takes the reference track's.
    TrackId addChapterTextTrack(TrackId referenceTrack, uint32_t timeScale = 0);
    // Removes the trak; its media stays in mdat until optimize().
    bool deleteTrack(TrackId id);

    // Samples. duration invalidDuration = the track's fixed sample duration.
    bool writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration = invalidDuration,
                     int64_t renderingOffset = 0, bool isSync = true);
    bool writeSampleDependency(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration,
                               int64_t renderingOffset, bool isSync, uint8_t dependencyFlags);
    // Reads sample `sampleId` (1-based); `data` may be null.
    bool readSample(TrackId id, uint32_t sampleId, QByteArray *data, SampleInfo *info = nullptr) const;
    // Chunk flush threshold in track time; get answers false when never set.
    bool setTrackDurationPerChunk(TrackId id, uint64_t duration);
    bool getTrackDurationPerChunk(TrackId id, uint64_t *duration) const;
    // Appends an elst entry (editId invalidEditId); mediaStart -1 is an empty
    // edit; duration in the movie time scale.
    EditId addTrackEdit(TrackId id, EditId editId, int64_t mediaStart, uint64_t duration, bool dwell = false);
    uint32_t trackEditCount(TrackId id) const;
    // An edit's duration (movie time scale) and media start (-1: empty); 0
    // and -1 for an edit that does not exist. Edits count from 1.
    uint64_t trackEditDuration(TrackId id, EditId editId) const;
    int64_t trackEditMediaStart(TrackId id, EditId editId) const;

    // Chapters. chapters() prefers QuickTime chapters when `type` is Any.
    ChapterType chapters(std::vector<Chapter> *list, ChapterType type = ChapterType::Any) const;
    // Writes the list as a QuickTime chapter track (referenced from the first
    // video track) or as a Nero chpl; replaces existing chapters of that type.
    bool setChapters(const std::vector<Chapter> &list, ChapterType type);
    // Appends one chapter sample to a chapter text track (duration in its time scale).
    bool addChapter(TrackId chapterTrack, uint64_t duration, const QString &title);
    // Deletes the chapter text track (given, or found through chap
    // references) with its references, and/or the Nero list; answers what was deleted.
    ChapterType deleteChapters(ChapterType type = ChapterType::Any, TrackId chapterTrack = invalidTrackId);

    // iTunes-style items, including freeform ones.
    std::vector<ItmfItem> itmfItems() const;
    std::vector<ItmfItem> itmfItemsByCode(const QByteArray &code) const;
    std::vector<ItmfItem> itmfItemsByMeaning(const QString &mean, const QString &name = {}) const;
    bool itmfAddItem(const ItmfItem &item);
    // Removes every item equal to `item`.
    bool itmfRemoveItem(const ItmfItem &item);
    // Removes every item of that code (and, for "----", mean and name).
    bool itmfRemoveItems(const QByteArray &code, const QString &mean = {}, const QString &name = {});

    class Private;

private:
    friend class Optimizer;
    File();
    static bool refusesReading(const DamageReport &damage);
    std::unique_ptr<Private> d;
};

} // namespace vl::mp4
