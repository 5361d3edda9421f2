#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLFileState.h>
#include <VLMedia/platform/VLSemaphore.h>
#endif

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VLChapterPictures;
class VLFileFingerprint;
class VLChapterTrack;
class VLMediaManagerTrack;
class VLMetaData;
class VLMovie;
class VLMuxerInput;
class VLPauseGate;
class VLPreset;
class VLProgress;
class VLSync;
class VLSubtitleTrack;
class VLTrack;
class VLVideoTrack;
class VLWritingInPlace;

namespace vl::mp4 {
class File;
}

using VLTrackJobList = QList<std::shared_ptr<VLTrackJob>>;

enum VLJobStatus : int64_t {
    VLJobStatusNew = 0,
    VLJobStatusQueued = 1,
    VLJobStatusProcessing = 2,
    VLJobStatusOptimizing = 3,
    VLJobStatusAddingToLibrary = 4,
    VLJobStatusFinished = 5,
    VLJobStatusFailed = 6,
    VLJobStatusCancelled = 7,
};

// One conversion of an opened movie under a preset: the preset actually
// applied and the plan, an ordered list of track jobs. Planning runs on the
// caller's thread and takes no lock; the plan is published by replacing
// `tracks` as a whole (tracksChanged), never by changing it in place, and
// must not be replaced while the job runs.
//
// Running: start (on the application's worker) wires every track job into a
// reader output, a sample channel and a muxer input, starts the source movies
// and the writer, and returns; waitUntilFinished blocks until the run has
// ended. Every run ends with exactly one signal of the end semaphore, on
// success (status 5), failure (6, `error` set where known), cancellation (7)
// and a failed start alike. A run fails (6) when its writer fails, a source
// stops reading on an error, or a reader output could not open its decoder.
// The completion runs on a global queue, removes an
// output this run created when the job failed or was cancelled, and moves the
// sources to the Trash on success when `moveToTrash` is set (a source that
// cannot be trashed is kept). A pause holds the source's reading and every
// stage of the pipeline (nothing is decoded, encoded or written while
// paused), also after the source has been read whole; one asked for before
// the source reads holds the run as soon as it does. A cancel drops what the
// stages still hold. cancel, togglePause and estimatedTimeLeft may
// be called from any thread. `status` and `progress` are written from several
// threads; statusChanged and the progress's signals are emitted on the thread
// that made the change (observers connect with a queued connection).
class VLSampleBufferChannel;

class VLJob : public QObject {
    Q_OBJECT
    Q_PROPERTY(VLTrackJobList tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(bool use64BitData READ use64BitData WRITE setUse64BitData)
    Q_PROPERTY(bool optimize READ optimize WRITE setOptimize)
    Q_PROPERTY(bool addToiTunes READ addToiTunes WRITE setAddToiTunes)
    Q_PROPERTY(bool moveToTrash READ moveToTrash WRITE setMoveToTrash)
    Q_PROPERTY(QUrl destination READ destination WRITE setDestination)
    Q_PROPERTY(qint64 status READ status NOTIFY statusChanged)

public:
    // The writer a processing run drives: the MP4 muxer, or a stand-in.
    // startWritingWithCompletionHandler calls the completion exactly once,
    // also when it fails (then before returning false).
    class Writer {
    public:
        virtual ~Writer() = default;
        virtual void addInput(const std::shared_ptr<VLMuxerInput> &input) = 0;
        virtual bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error) = 0;
        virtual bool hasFailed() const = 0;
        virtual VLError error() const = 0;
        // Whether any sample reached the file; asked once writing has ended.
        virtual bool hasWrittenSamples() const { return true; }
        // Whether a sample of this input reached the file; asked likewise.
        virtual bool hasWrittenSamples(const VLMuxerInput &input) const
        {
            (void)input;
            return true;
        }
        // The run was cancelled: what is not written yet is never written
        // (its output is removed), and the inputs stop being fed.
        virtual void cancelWriting() {}
    };
    using WriterFactory = std::function<std::shared_ptr<Writer>(const VLJob &job)>;

    VLJob();
    ~VLJob() override;

    // A new job (status 0) with its plan made. use64BitData is chosen from
    // the movie's size: above 1 GiB, or 512 MiB with HEVC or VP9 video.
    static std::shared_ptr<VLJob> initWithMovie(const std::shared_ptr<VLMovie> &movie,
                                                const std::shared_ptr<VLPreset> &preset);

    // Replaces the plan. An update preset on a movie that cannot be updated
    // falls back to the pass-through preset, any other preset on a movie that
    // cannot be encoded to the update preset; `preset` is the one applied.
    // Unusable tracks are skipped with a warning; planning never fails.
    void applyPreset(const std::shared_ptr<VLPreset> &preset);

    // A job converting a subtitle track (text or pictures) to 3GPP timed
    // text fitted to the destination video track.
    static std::shared_ptr<VLTrackJob> subtitleTrackJob(const std::shared_ptr<VLTrack> &subtitleTrack,
                                                        const std::shared_ptr<VLVideoTrack> &videoTrack);

    VLTrackJobList tracks() const { return m_tracks; }
    std::shared_ptr<VLPreset> preset() const { return m_preset; }
    std::shared_ptr<VLMovie> movie() const { return m_movie; }
    QList<std::shared_ptr<VLMovie>> attachedMovies() const { return m_attachedMovies; }
    QList<std::shared_ptr<VLTrack>> attachedTracks() const { return m_attachedTracks; }
    // Source tracks whose track jobs the user removed since the last plan.
    QList<std::shared_ptr<VLTrack>> removedTracks() const { return m_removedTracks; }

    bool use64BitData() const { return m_use64BitData; }
    void setUse64BitData(bool value) { m_use64BitData = value; }
    bool optimize() const { return m_optimize; }
    void setOptimize(bool value) { m_optimize = value; }
    bool addToiTunes() const { return m_addToiTunes; }
    void setAddToiTunes(bool value) { m_addToiTunes = value; }
    bool moveToTrash() const { return m_moveToTrash; }
    void setMoveToTrash(bool value) { m_moveToTrash = value; }
    QUrl destination() const { return m_destination; }
    void setDestination(const QUrl &destination) { m_destination = destination; }
    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }
    void setMetadata(const std::shared_ptr<VLMetaData> &metadata) { m_metadata = metadata; }
    std::shared_ptr<VLChapterTrack> chapters() const { return m_chapters; }
    void setChapters(const std::shared_ptr<VLChapterTrack> &chapters) { m_chapters = chapters; }
    int64_t status() const { return m_status.load(); }
    VLError error() const;
    // What the last run left out of its output and did not fail for, one
    // line per source track: tracks the plan could not use, subtitle tracks
    // that held no sample.
    QStringList warnings() const;
    // The warnings of the last run the user must be told (they are among
    // warnings() too): a source track whose timing jumped further than the
    // file declares, joined across the jumps, or whose samples lasted longer
    // than the file, cut.
    QStringList timingWarnings() const;
    std::shared_ptr<VLProgress> progress() const { return m_progress; }
    // The source movie whose reading drives the progress, while a run has one.
    std::shared_ptr<VLMovie> progressMovie() const;

    // Life cycle.
    bool queue(VLError *error = nullptr);
    // Starts a run and returns without waiting for it. A job that is already
    // cancelled, failed or finished only signals its end and answers false.
    bool start(VLError *error = nullptr);
    void togglePause();
    // Paused, or a pause is waiting for the source to read.
    bool isPaused() const;
    void cancel();
    // Blocks until the run has ended; true when it finished (status 5).
    // Every waiter present when the run ends is released.
    bool waitUntilFinished();
    // As above, waiting at most `timeoutMs` milliseconds (negative: forever);
    // `timedOut` tells a run still going from one that ended unfinished.
    bool waitUntilFinished(int64_t timeoutMs, bool *timedOut);
    // Threads in waitUntilFinished waiting for the run's end right now.
    int64_t endWaiters() const { return m_endWaiters.load(); }
    // Seconds left, or 978307200.0 while unknown.
    double estimatedTimeLeft() const;
    // A conversion that finished stands for its sources as they were when
    // their movies were opened. When one was written since (a copy that went
    // on after the run: its bytes changed, not only its times, permissions or
    // names), the run is reported failed (6) with the reason, and its output
    // is left where it is; true then. Nothing changes, and false, for a job
    // that did not finish or whose sources were not written (a source moved
    // away or replaced by another file is not one written).
    bool reportSourceChangedSinceRun();
    // Replaces the MP4 muxer, for runs that write elsewhere (tests).
    void setWriterFactory(WriterFactory factory) { m_writerFactory = std::move(factory); }

    // Moves the item to the Trash, else deletes it; the Trash location goes
    // to `trashURL` when the move worked.
    static bool trashItemAtURL(const QUrl &url, QUrl *trashURL, VLError *error);
    // Moves the item to the Trash; false, and the item stays where it is,
    // when the Trash refuses it. For sources, which are never deleted.
    static bool moveToTrash(const QString &path);

    // A conversion writes its output under a hidden temporary name beside
    // the destination (temporaryOutputPrefix, a random part, "-" and the
    // final name), syncs it and renames it into place only once it was read
    // back whole, without replacing anything: when a file took the name
    // meanwhile, the output takes the next free one of the usual numbering
    // ("Film-1.m4v"), and `destination` says which. A failed or cancelled run
    // removes it, also from a destination folder moved meanwhile. Optimising
    // works in a hidden folder beside the file (optimizingCopyPrefix and a
    // random part). Each is recorded in the shared temporary-file journal
    // before it is made, so that what a killed run left can be removed.
    static QString temporaryOutputPrefix();
    static QString optimizingCopyPrefix();
    static QUrl temporaryOutputURL(const QUrl &destination);
    static bool isTemporaryOutputName(const QString &fileName);
    // Every file a job writes is recorded as this program's own write at
    // `place` before a rename gives it that name (VLWrittenFileMark): a
    // watched folder holding the place never sees it there unrecorded. Names
    // of the program's own temporaries, and what lies in its optimising
    // folder, are not recorded: nothing hands them over. Every rename into a
    // final name goes through this, the replacements of the MP4 library too
    // (set up by the first job).
    static void markBeforeNaming(const QString &file, const QString &place);
    // Reads a written output back without decoding it: the file exists, it
    // is a whole MP4 file, every track opens (sample description and sample
    // tables that lie inside the file), and its longest video or audio
    // track plays `expectedSeconds` (its edits included) within one second
    // (not checked when `expectedSeconds` is 0 or less). False with the
    // reason in `error`.
    static bool checkOutputFile(const QUrl &url, double expectedSeconds, VLError *error = nullptr);
    // Reads this job's output back as checkOutputFile does, and checks each
    // video and audio track it wrote against what the run read of its source
    // track after the source's own edits: the track ends where the source
    // track ends on the output's timeline, within one second (a track that
    // starts later is written later, audio that starts later may get silence
    // in front). False with an error that names the source file and the
    // cause; the output's own name, a hidden temporary one while the job
    // runs, goes to the log only.
    bool checkOutput(const QUrl &url, VLError *error = nullptr) const;

    // Keyed archive: only the status. A decoded job has no movie and no plan.
    VLArchive encodeWithCoder() const;
    static std::shared_ptr<VLJob> initWithCoder(const VLArchive &archive);

    // Track list editing, for a job in status 0 (not checked here).
    bool canEditChapters() const { return status() == VLJobStatusNew; }
    bool canAttachSubtitles() const { return status() == VLJobStatusNew; }
    void removeTrackJob(const std::shared_ptr<VLTrackJob> &trackJob);
    // Opens each file and attaches its text subtitle tracks; files that do
    // not open are skipped. Reads the files on the caller's thread.
    void attachSubtitleTracksWithURLs(const QList<QUrl> &urls);
    // The same in two steps, so that the files are read off the thread that
    // edits the job: readSubtitleFiles (any thread; it waits on the files'
    // drive) opens the files, adding each that does not open or holds no
    // subtitles to `refused` with the reason; attachSubtitleTracks
    // attaches the tracks of the files it read.
    struct RefusedFile {
        QUrl url;
        QString reason;
    };
    static QList<std::shared_ptr<VLMovie>> readSubtitleFiles(const QList<QUrl> &urls,
                                                             QList<RefusedFile> *refused = nullptr);
    void attachSubtitleTracks(const QList<std::shared_ptr<VLMovie>> &files);
    void attachTrack(const std::shared_ptr<VLTrack> &track);

    // Finishing steps (VLJobLibrary.cpp), run on the job's completion thread
    // after the file was written. Each blocks until its work on the global
    // queue is done while it moves a progress made under the thread's
    // current progress.
    // optimize: rewrites the file for streaming with moov first; status 3,
    // or 6 with `error` on failure, which names the cause (a full disk as
    // such); the file then stays as it was. The file's extended attributes
    // are kept. Through a symbolic link the file it points to is optimised
    // and the link stays; a file with other hard links gets the optimised
    // copy written back into its own inode, so that they stay its links.
    bool optimize(const QUrl &url);
    // addToiTunes: adds the file to the library application of the tag
    // record's video kind, writes the record to the track and returns it;
    // status 4, or 6 with `error`. A track the library already held keeps
    // the status and sets `error` to -13005. No track and no error when
    // there is no library application.
    std::shared_ptr<VLMediaManagerTrack> addToiTunes(const QUrl &url);
    // A library request of this descriptor type (four characters) that
    // failed on the way; kept as iTunesError (not for the platform status
    // -54) and logged.
    void eventDidFail(uint32_t descriptorType, const VLError &error);
    VLError iTunesError() const;
    // The library track the file of an update came from: refreshed and
    // retagged after the update, its location then being the file's.
    std::shared_ptr<VLMediaManagerTrack> originalTrack() const { return m_originalTrack; }
    void setOriginalTrack(const std::shared_ptr<VLMediaManagerTrack> &track) { m_originalTrack = track; }
    // The library track the finished file was added as, or none.
    std::shared_ptr<VLMediaManagerTrack> track() const;

signals:
    void tracksChanged();
    void statusChanged();

private:
    // The steps after a conversion or an update: each runs under the whole
    // progress, counted again from zero.
    void runStepUnderProgress(const std::function<void()> &step);
    // Adds the destination to the library; the destination becomes the library's copy.
    void addDestinationToLibrary();
    void setTracks(const VLTrackJobList &tracks);
    void setStatus(int64_t status);
    // Sets a status of a running job (below 5, or 5 itself) unless the job
    // has finished, failed or been cancelled; false when it had.
    bool advanceStatus(int64_t status);
    void setError(const VLError &error);
    // Fails a run that has not failed or been cancelled already.
    void failRun(const VLError &failure);
    bool startProcessing(VLError *error);
    // Readies the run's chapter pictures (m_chapterPictures), made as the
    // chapters are written; none past VLChapterPictures::MaximumChapters.
    void generateChapterImages();
    bool startMuxing(const std::shared_ptr<Writer> &writer, const std::shared_ptr<VLSync> &sync,
                     std::function<void(const VLError &)> completionHandler, VLError *error);
    void completeProcessing(const std::shared_ptr<Writer> &writer, const VLError &writerStartError);
    // Takes the source files as their movies were opened: the run converts
    // what the movies describe, so a file whose content changed since then
    // (a copy that went on after its movie was opened) fails the run as one
    // changed while it was read does; a change of its metadata alone does not.
    void recordSourceFiles();
    // An error naming the first source file whose content changed, or that
    // was replaced or removed, since its movie was opened (it carries
    // VLSourceChangedErrorKey), or null.
    VLError changedSourceError() const;
    // Syncs the temporary output and renames it to the destination, or to
    // the next free numbered name; `destination` becomes the name used.
    bool moveOutputIntoPlace(VLError *error);
    // A destination name longer than its file system takes, refused before
    // anything is read or written; null when the name fits.
    VLError outputNameError() const;
    // Names the run's temporary output beside a destination with a file
    // name and records it as a temporary; the refusal when it cannot be
    // recorded (a crash would leave it unknown for good).
    VLError recordTemporaryOutput();
    // Opens the destination folder (made when missing) for the run.
    void openDestinationFolder();
    void closeDestinationFolder();
    // Null while the destination folder is the one the run opened.
    VLError movedDestinationFolderError() const;
    // Removes the temporary output, through the folder the run opened.
    void removeTemporaryOutput();
    void signalEnd();
    // The first error of a reader output of this run whose decoder could not
    // be opened, or null.
    VLError decoderError() const;
    VLError nothingToWriteError() const;
    // A run never succeeds without a track it was meant to write: the error
    // names the first video or audio track that cannot be written (an
    // enabled video track the plan left out, a track job without a reader
    // output or muxer input). Left-out tracks of other kinds become warnings.
    VLError missingTrackError();
    // After writing: fails the run for a video or audio track job that wrote
    // no sample; a subtitle track without any becomes a warning.
    void checkWrittenTracks(const Writer &writer);
    void addWarning(const QString &warning);
    // After reading: a warning for each source track the movie reader joined
    // or cut (see VLTimelineBound).
    void tellTimelineCorrections();
    // How messages name a source track: its name, stream and format.
    static QString trackName(const VLTrack &track);
    QList<std::shared_ptr<VLMovie>> sourceMovies() const;

    // In-place update of an MP4 file (VLJobUpdate.cpp).
    bool updateMetadata(VLError *error);
    void completeUpdate(const std::shared_ptr<vl::mp4::File> &file, const std::shared_ptr<Writer> &writer,
                        const VLError &muxingError, const std::shared_ptr<std::atomic<bool>> &result,
                        const std::shared_ptr<std::optional<VLWritingInPlace>> &writing);
    void writeChapters(vl::mp4::File *file, const std::shared_ptr<std::atomic<bool>> &result);
    bool moveToDestination(const std::shared_ptr<std::atomic<bool>> &result);
    // Marks the updated file as this program's own write (VLWrittenFileMark).
    void markWrittenFile();
    void setTrack(const std::shared_ptr<VLMediaManagerTrack> &track);
    static void removeAllChapterTrackReferences(vl::mp4::File *file);
    static bool updateTracksCount(vl::mp4::File *file);
    // Holds or releases the run's stages and pauses or resumes the movie
    // while it reads; called under m_pauseMutex.
    void setRunPaused(VLMovie &movie, bool paused);
    void takeUpRequestedPause(VLMovie &movie);

    WriterFactory m_writerFactory;
    std::shared_ptr<VLProgress> m_progress;
    std::atomic<double> m_startTime{0.0};
    mutable std::mutex m_runMutex;
    std::weak_ptr<VLMovie> m_progressMovie;
    // A pause asked for before the progress movie reads.
    mutable std::mutex m_pauseMutex;
    bool m_pauseRequested = false;
    // Closed while the run is paused, cancelled with the run; every reader
    // output and muxer input of the run waits at it.
    const std::shared_ptr<VLPauseGate> m_pauseGate;
    // The channels of the running conversion; the muxer inputs only hold
    // them weakly, so the job keeps them until its completion.
    QList<std::shared_ptr<VLSampleBufferChannel>> m_channels;
    // The writer of the running conversion once it writes, for a cancel.
    std::shared_ptr<Writer> m_writer;
    // The synchroniser of the last run, for the gaps of sound it joined.
    std::shared_ptr<VLSync> m_sync;
    VLDispatchGroup m_group;
    // The end of a run releases every waiter present at once; with none
    // waiting it is kept for the next one.
    std::mutex m_endMutex;
    std::condition_variable m_endCondition;
    uint64_t m_endGeneration = 0;
    uint64_t m_keptEnds = 0;
    // Changed under m_endMutex; read without it by endWaiters().
    std::atomic<int64_t> m_endWaiters{0};
    bool m_outputCreated = false;
    // The output being written under its temporary name, while a conversion runs.
    QUrl m_temporaryOutput;
    // The destination folder held open while a conversion runs, and what
    // it was then (device and inode), to tell it was moved or replaced.
    int m_destinationFolder = -1;
    uint64_t m_destinationFolderDevice = 0;
    uint64_t m_destinationFolderInode = 0;
    QList<std::shared_ptr<VLFileFingerprint>> m_sourceFiles;

    bool m_use64BitData = false;
    bool m_optimize = false;
    bool m_addToiTunes = false;
    bool m_moveToTrash = false;
    std::shared_ptr<VLPreset> m_preset;
    std::shared_ptr<VLMovie> m_movie;
    QList<std::shared_ptr<VLMovie>> m_attachedMovies;
    QList<std::shared_ptr<VLTrack>> m_attachedTracks;
    QUrl m_destination;
    std::shared_ptr<VLMetaData> m_metadata;
    std::shared_ptr<VLChapterTrack> m_chapters;
    // The running run's chapter pictures, or none.
    std::shared_ptr<VLChapterPictures> m_chapterPictures;
    VLTrackJobList m_tracks;
    std::atomic<int64_t> m_status{VLJobStatusNew};
    VLError m_error;
    QStringList m_warnings;
    QStringList m_timingWarnings;
    QList<std::shared_ptr<VLTrack>> m_removedTracks;
    mutable std::mutex m_iTunesErrorMutex;
    VLError m_iTunesError;
    std::shared_ptr<VLMediaManagerTrack> m_originalTrack;
    std::shared_ptr<VLMediaManagerTrack> m_track;
};
