#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <VLMedia/VLTrack.h>
#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLTime.h>
#endif

#include <atomic>
#include <cstdint>
#include <memory>

struct AVFormatContext;
class QTemporaryFile;
class VLSemaphore;
class VLChapterTrack;
class VLMetaData;
class VLVideoTrack;
class VLMovieReader;
class VLOpenedFile;
class VLFileFingerprint;
namespace vl::mp4 {
class CostBudget;
}
class VLProgress;
class VLTrackReader;

struct AVStream;

enum VLMovieStatus : int64_t {
    VLMovieStatusNew = 0,
    VLMovieStatusReading = 1,
    VLMovieStatusFinished = 2,
    VLMovieStatusFailed = 3,
    VLMovieStatusCancelled = 4,
};

// One opened media file, or several files read as one stream. Opening probes
// the input through FFmpeg and builds the track list (one VLTrack subclass
// per stream), the track relations, the file size and hash, and whether the
// file's tags may be edited in place; the probing context is closed before
// initWithURLs returns. Opening runs on the caller's thread. A movie is held
// by std::shared_ptr (its tracks point back to it weakly).
class VLMovie : public QObject, public std::enable_shared_from_this<VLMovie> {
    Q_OBJECT
    Q_PROPERTY(QUrl fileURL READ fileURL WRITE setFileURL NOTIFY fileURLChanged)
    Q_PROPERTY(QList<QUrl> fileURLs READ fileURLs CONSTANT)
    Q_PROPERTY(QString avPath READ avPath CONSTANT)
    Q_PROPERTY(QString format READ format CONSTANT)
    Q_PROPERTY(quint64 fileSize READ fileSize CONSTANT)
    Q_PROPERTY(QString fileHash READ fileHash CONSTANT)
    Q_PROPERTY(qint64 bitrate READ bitrate CONSTANT)
    Q_PROPERTY(VLTime duration READ duration CONSTANT)
    Q_PROPERTY(bool isUpdateable READ isUpdateable CONSTANT)
    Q_PROPERTY(bool isEncodeable READ isEncodeable)
    Q_PROPERTY(bool isMuxable READ isMuxable)
    Q_PROPERTY(bool hasProtectedContent READ hasProtectedContent)
    Q_PROPERTY(qint32 videoCodec READ videoCodec)
    Q_PROPERTY(quint64 width READ width)
    Q_PROPERTY(quint64 height READ height)
    Q_PROPERTY(qint64 status READ status NOTIFY statusChanged)

public:
    // Opens the files (at least one) as one movie. Null only when FFmpeg
    // cannot open the input or read its stream information; the error is
    // then FFmpeg's code and text, with the first file's URL. Other problems
    // are logged, stored in error() (a damaged MP4) or, for a file size that
    // cannot be read, also given to `error` while the movie is returned.
    static std::shared_ptr<VLMovie> initWithURLs(const QList<QUrl> &urls, VLError *error);
    static std::shared_ptr<VLMovie> initWithURL(const QUrl &url, VLError *error);

    ~VLMovie() override;

    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl &url);
    QList<QUrl> fileURLs() const { return m_fileURLs; }
    QString avPath() const { return m_avPath; }
    // What the opening relied on in each local input file, in the order of
    // fileURLs: the tracks, durations and tags the movie knows hold for
    // those files in that state (VLFileFingerprint is the rule that decides
    // whether a file still is that).
    QList<std::shared_ptr<VLFileFingerprint>> fingerprints() const { return m_fingerprints; }
    // The movie's files opened again for a reader that comes after the
    // opening (its conversion, its chapter pictures, the in-place update,
    // `forWriting`): the files the opening checked, in the state it read
    // them, one per input path. Empty, with the change as `error`, where
    // another file stands at a name or a file's bytes changed since; empty
    // without an error for a movie of files that are not local.
    QList<std::shared_ptr<VLOpenedFile>> reopenedFiles(VLError *error, bool forWriting = false) const;
    // The error of the first input file that is no longer what was opened
    // (checked at its name, by VLFileFingerprint); null when all still are.
    VLError sourceChangeError() const;
    // The error of a source that changed (`change`, as
    // VLFileFingerprint::describe tells it) after it was opened; it carries
    // VLSourceChangedErrorKey.
    static VLError changedSourceError(const QString &path, const QString &change);
    // Why `path` cannot be opened (errno `code`; EINVAL: it is no regular file).
    static VLError unopenableFileError(const QString &path, int code);
    // The local paths FFmpeg reads: the files, or for a UTF-16/UTF-32
    // subtitle file its UTF-8 copy (alive as long as the movie).
    QStringList inputPaths() const { return m_inputPaths; }
    // The bytes of the input FFmpeg reads: -1 for all of it, else the part
    // of an MP4 file before its first damaged fragment.
    int64_t readableLength() const { return m_readableLength; }
    QString format() const { return m_format; }
    uint64_t fileSize() const { return m_fileSize; }
    QString fileHash() const { return m_fileHash; }
    int64_t bitrate() const { return m_bitrate; }
    // The container duration; else the longest valid track duration.
    VLTime duration() const;
    // Whether FFmpeg could only guess the container duration from the bit
    // rate (raw streams, files without an index).
    bool isDurationEstimated() const { return m_durationEstimated; }
    // How long the file says it plays: the longest of the container's and
    // the tracks' durations, as their headers give them. Invalid where the
    // container only estimates it (from the bit rate, or from the first and
    // last times of a stream whose clock may restart, as in MPEG program and
    // transport streams) or gives none. What a conversion writes is held to
    // it (see VLTimelineBound).
    VLTime declaredDuration() const;
    bool isUpdateable() const { return m_isUpdateable; }
    // The latest time a cue of this text subtitle file may take, the end of
    // the movie it is shown with plus a margin: the reading pass drops the
    // cues after it and cuts the ones that last past it (and those before
    // the start). Invalid (the default): only the start bounds the cues. Set
    // before reading.
    VLTime subtitleTimeLimit() const { return m_subtitleTimeLimit; }
    void setSubtitleTimeLimit(const VLTime &limit) { m_subtitleTimeLimit = limit; }

    QList<VLTrackRef> tracks() const { return m_tracks; }
    // Entry i belongs to stream i; empty for streams without a track.
    QList<std::weak_ptr<VLTrack>> streams() const { return m_streams; }
    std::shared_ptr<VLVideoTrack> videoTrack() const { return m_videoTrack; }
    std::shared_ptr<VLVideoTrack> chapterImageTrack() const { return m_chapterImageTrack; }
    // The tag record read from the container; never null.
    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }
    // The chapter list, or null.
    std::shared_ptr<VLChapterTrack> chapters() const { return m_chapters; }

    VLTrackRef trackWithStreamIndex(int32_t streamIndex) const;
    VLTrackRef trackWithID(int32_t trackID) const;

    bool hasProtectedContent() const;
    bool isEncodeable() const;
    bool isMuxable() const;
    int32_t videoCodec() const;
    uint64_t width() const;
    uint64_t height() const;

    int64_t status() const { return m_status.load(); }
    // The first failure of opening or reading.
    VLError error() const { return m_error; }

    // The reading pass (VLMovieReading.cpp). startReading opens the input
    // again on the caller's thread and, when that worked, reads every packet
    // on a background thread, handing the samples through the movie reader
    // and the track readers to the tracks; it returns without waiting. A
    // failed open sets status 3 and still sends every track its end of
    // stream. The loop ends at the end of the file (status 2), on a read
    // failure (status 3, error set before the status) or after
    // cancelReading (status 4); then every track gets its end of stream.
    // Pausing and cancelReading act only in status 1, resuming a paused movie
    // in any status; both may be called from any thread. A paused loop stops
    // before its next packet, and a loop that ends while paused gives its
    // tracks their end of stream only once resumed.
    bool startReading();
    void togglePause();
    void cancelReading();
    bool isPaused() const;
    // The router of the reading pass; null for a movie of text subtitles only.
    std::shared_ptr<VLMovieReader> reader() const;
    // The timing reader of one of this movie's tracks, or null.
    std::shared_ptr<VLTrackReader> trackReader(const VLTrack *track) const;
    // Bytes of the first file read so far; null before the first pass.
    std::shared_ptr<VLProgress> readingProgress() const;

    // The 64-bit checksum subtitle services identify a file by, as 16
    // lower-case hex digits: the size plus the little-endian 64-bit words of
    // the first and the last 64 KiB. Null for files under 64 KiB or on a
    // read failure.
    QString calculateHash() const;

    // The first file's URL, then a line per track.
    QString description() const;

signals:
    void fileURLChanged();
    void statusChanged();

private:
    VLMovie();
    bool open(const QList<QUrl> &urls, VLError *error);
    // The opening's reading of `readFiles` (inputFiles()), in their cost
    // scope.
    bool openInputs(const QList<std::shared_ptr<VLOpenedFile>> &readFiles, VLError *error);
    // The budget of input files that are not local, read by their names.
    std::shared_ptr<vl::mp4::CostBudget> inputsBudget() const;
    // The files FFmpeg reads for `files` (the user's files): those, or the
    // UTF-8 copy of a text subtitle file.
    QList<std::shared_ptr<VLOpenedFile>> inputFiles(const QList<std::shared_ptr<VLOpenedFile>> &files) const;
    // The first file while the movie opens, else opened again; null when it
    // cannot be read as it was opened.
    std::shared_ptr<VLOpenedFile> firstFile() const;
    void prepareTextSubtitleFile(VLError *error);
    void buildTracks(AVFormatContext *context, VLError *error);
    void addArtwork(const AVStream *stream);
    void applyDefaultLanguage();
    void applyTrackRelations(AVFormatContext *context);
    void detectSubtitleLanguageAndEncoding();
    void readFileSizes(VLError *error);
    // An input file that is empty, as the error to tell (FFmpeg calls it
    // invalid data); null when none is.
    VLError emptyInputError() const;
    // The file is damaged: `reason` says how.
    VLError damagedFileError(const QString &reason) const;
    // The file is refused for what reading it would cost, which says nothing
    // of damage: `reason` says what it would take.
    VLError overBudgetError(const QString &reason) const;
    void storeError(const VLError &error);
    struct ReadingState;
    ReadingState &readingState() const;
    // Reads every packet of `files` (the reopened files, held to what the
    // opening read); a file found changed fails the pass with that change.
    // Runs in the reading's cost scope suspended by `charging`: FFmpeg's
    // reading is charged to `budget`, the loop's own work is not.
    void readPackets(AVFormatContext *context, unsigned streamCount, const QList<std::shared_ptr<VLOpenedFile>> &files,
                     const vl::mp4::CostBudget &budget, vl::mp4::CostScope::Suspension &charging);
    void finishReading();

    QUrl m_fileURL;
    QList<QUrl> m_fileURLs;
    QList<std::shared_ptr<VLFileFingerprint>> m_fingerprints;
    QString m_avPath;
    QStringList m_inputPaths;
    int64_t m_readableLength = -1;
    std::unique_ptr<QTemporaryFile> m_utf8Copy;
    // The local files being opened, for every reader of them while the
    // movie opens (empty once it has opened, so that its drive can go).
    QList<std::shared_ptr<VLOpenedFile>> m_openedFiles;
    // What reading the movie's files may cost, for every reader of them.
    std::shared_ptr<vl::mp4::CostBudget> m_budget;
    // A file of the movie changed while the movie opened: opening is taken again.
    bool m_changedWhileOpening = false;
    QString m_format;
    uint64_t m_fileSize = 0;
    QString m_fileHash;
    int64_t m_bitrate = 0;
    VLTime m_duration;
    bool m_durationEstimated = false;
    // The container's clock may restart (AVFMT_TS_DISCONT): its duration is
    // an estimate.
    bool m_durationFromRestartingClock = false;
    bool m_isUpdateable = false;
    VLTime m_subtitleTimeLimit;
    QList<VLTrackRef> m_tracks;
    QList<std::weak_ptr<VLTrack>> m_streams;
    std::shared_ptr<VLVideoTrack> m_videoTrack;
    std::shared_ptr<VLVideoTrack> m_chapterImageTrack;
    std::shared_ptr<VLChapterTrack> m_chapters;
    std::shared_ptr<VLMetaData> m_metadata;
    bool m_coversRead = false;
    std::atomic<int64_t> m_status{VLMovieStatusNew};
    VLError m_error;
    std::unique_ptr<VLSemaphore> m_progressSemaphore;
    mutable std::shared_ptr<ReadingState> m_reading;
    // m_reading once made, read without the lock: every sample asks for it.
    mutable std::atomic<ReadingState *> m_readingMade{nullptr};
};

using VLMovieRef = std::shared_ptr<VLMovie>;
