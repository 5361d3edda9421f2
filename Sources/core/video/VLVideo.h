#pragma once

#include <QCborMap>
#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLError.h>

#include "core/video/VLVideoStart.h"
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VLChapterTrack;
class VLDispatchQueue;
class VLFolderListing;
class VLJob;
class VLMediaManagerTrack;
class VLMetaData;
class VLMetadataOperation;
class VLMovie;
class VLOperation;
class VLOperationQueue;
class VLPreset;
class VLTrack;

// One video of the application's list: the source file, the framework's job
// (which owns the movie), three tag records (working, read from the file,
// read from the library track), the chapters, the preset and the output
// options. The video controller makes videos on its open queue and owns them.
//
// Threads: the initialisers run on the caller's thread. Changes the user
// interface observes (status, destination, file name, file URL, track,
// preset, editability) are made and signalled on the main thread; status and
// progress follow the job and are signalled on the main thread after the
// job's change. Every getter may be called from any thread.
//
// Metadata work (editor commands, rule runs, the online lookup, chapter and
// subtitle downloads) is counted by blockingGroup; the video is not editable
// while the group is not empty (VLVideoMetadata.cpp).
class VLVideo : public QObject, public std::enable_shared_from_this<VLVideo> {
    Q_OBJECT
    Q_PROPERTY(QString imageUID READ imageUID CONSTANT)
    Q_PROPERTY(qint64 status READ status NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString presetIdentifier READ presetIdentifier NOTIFY presetChanged)
    Q_PROPERTY(QUrl fileURL READ fileURL NOTIFY fileURLChanged)
    Q_PROPERTY(QUrl outputURL READ outputURL NOTIFY outputURLChanged)
    Q_PROPERTY(QUrl destination READ destination WRITE setDestination NOTIFY destinationChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(bool optimize READ optimize WRITE setOptimize NOTIFY optimizeChanged)
    Q_PROPERTY(bool moveToTrash READ moveToTrash WRITE setMoveToTrash NOTIFY moveToTrashChanged)
    Q_PROPERTY(bool addToiTunes READ addToiTunes WRITE setAddToiTunes NOTIFY addToiTunesChanged)
    Q_PROPERTY(bool use64BitData READ use64BitData WRITE setUse64BitData NOTIFY use64BitDataChanged)
    Q_PROPERTY(bool autostart READ autostart WRITE setAutostart NOTIFY autostartChanged)
    Q_PROPERTY(bool automaticMetaDataLookup READ automaticMetaDataLookup WRITE setAutomaticMetaDataLookup
                   NOTIFY automaticMetaDataLookupChanged)
    Q_PROPERTY(bool isEditable READ isEditable NOTIFY isEditableChanged)
    Q_PROPERTY(bool metadataFound READ metadataFound NOTIFY metadataFoundChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // Computed values for rules, scripting and display (VLVideoProperties.cpp).
    Q_PROPERTY(QString originalFilename READ originalFilename NOTIFY fileURLChanged)
    Q_PROPERTY(QString originalPath READ originalPath NOTIFY fileURLChanged)
    Q_PROPERTY(quint64 fileSize READ fileSize)
    Q_PROPERTY(double bitrate READ bitrate)
    Q_PROPERTY(double videoWidth READ videoWidth)
    Q_PROPERTY(double videoHeight READ videoHeight)
    Q_PROPERTY(QSizeF naturalSize READ naturalSize)
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY trackChanged)
    Q_PROPERTY(bool isTVShow READ isTVShow NOTIFY titleChanged)
    Q_PROPERTY(QStringList audioTrackLanguages READ audioTrackLanguages)
    Q_PROPERTY(QStringList surroundAudioTrackLanguages READ surroundAudioTrackLanguages)
    Q_PROPERTY(QStringList subtitleTrackLanguages READ subtitleTrackLanguages)
    Q_PROPERTY(QString versionNumber READ versionNumber CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString imageTitle READ imageTitle NOTIFY imageTitleChanged)
    Q_PROPERTY(QString imageSubtitle READ imageSubtitle NOTIFY imageSubtitleChanged)
    Q_PROPERTY(QImage imageRepresentation READ imageRepresentation NOTIFY imageRepresentationChanged)
    Q_PROPERTY(QString uniqueID READ uniqueID CONSTANT)

    struct Private {};

public:
    // Whether the controller still lists the video; the processing operation
    // starts a job only for a listed video whose status is 1 (queued). Unset,
    // every video counts as listed. Set once by the controller at start-up.
    using ListedCheck = std::function<bool(const std::shared_ptr<VLVideo> &video)>;
    static void setListedCheck(ListedCheck check);

    // The record with its defaults (destination, options and preset from the
    // user defaults). Public for make_shared only; use init().
    explicit VLVideo(Private);
    ~VLVideo() override;
    static std::shared_ptr<VLVideo> init();

    // A file, or the first VOB of a DVD title set (the set's parts are then
    // joined in name order). nullptr with the framework's error when the
    // movie does not open. `listing`, when given, serves the side-file search
    // of every video of one request from one listing per folder.
    static std::shared_ptr<VLVideo> initWithContentsOfURL(const QUrl &url, VLError *error,
                                                          VLFolderListing *listing = nullptr);
    // The same in two steps: the file's movie, then the video around it (a
    // folder walk opens the next file's movie while the video of the last
    // one is being made).
    static std::shared_ptr<VLMovie> openMovieAtURL(const QUrl &url, VLError *error);
    static std::shared_ptr<VLVideo> initWithMovie(const QUrl &url, const std::shared_ptr<VLMovie> &movie,
                                                  VLFolderListing *listing = nullptr);
    // A track of a media library application; nullptr when it has no
    // location (error untouched) or its file does not open.
    static std::shared_ptr<VLVideo> initWithTrack(const std::shared_ptr<VLMediaManagerTrack> &track, VLError *error);
    // A video of the saved list, with its options and track edits, and the
    // file's own tags read again; always pending. nullptr with why when its
    // file cannot be opened any more (a named pipe or a device at its place
    // is never opened).
    static std::shared_ptr<VLVideo> initWithCoder(const QCborMap &archive, VLError *error,
                                                  VLFolderListing *listing = nullptr);
    QCborMap encodeWithCoder() const;

    // Reading the video's file again, in place: the same video (the same
    // tile, the same D-Bus object) takes a new movie and job for the file as
    // it is now, and keeps the user's edits wherever they still apply (the
    // working record's difference from the tags read before, laid over the
    // tags read now; the chapters where the user changed them; the options,
    // preset and track edits), pending again. For a file another program
    // changed on disk, and for a failed or stopped video started again.
    //
    // The state to read again from (encodeWithCoder), taken on the main
    // thread; the video takes no changes until the read ends.
    QCborMap beginReadingAgain();
    // The video made from `state` around `movie` (the file opened again), on
    // a background thread; `lostTrackEdits` names the edited tracks the file
    // no longer has.
    static std::shared_ptr<VLVideo> readAgainFrom(const QCborMap &state, const std::shared_ptr<VLMovie> &movie,
                                                  QStringList *lostTrackEdits);
    // Main thread: takes over what `read` holds; `note` is told on the video
    // (its error text) until it is started. A null `read` ends the reading
    // with `failure` told instead.
    void finishReadingAgain(const std::shared_ptr<VLVideo> &read, const QString &note, const QString &failure = {});
    // Whether the video is being read again.
    bool isReadingAgain() const { return m_readingAgain; }
    // Why a restored video was read with the edits laid over the tags read
    // anew (its file changed while the program was not running); "" when it
    // was not. Set by initWithCoder.
    QString restoredChangeNote() const { return locked(m_restoredChangeNote); }
    // Whether that change was the program's own: a write-back an earlier
    // session left half-written, finished at this launch.
    bool restoredChangeIsOwn() const { return m_restoredChangeIsOwn; }

    static QStringList supportedSubtitleExtensions();
    static QStringList supportedChapterExtensions();
    static QStringList supportedArtworkExtensions();

    QString imageUID() const { return m_imageUID; }
    // The job's status; a job that finished while the video still checks
    // its output reads as processing (2), and one whose output failed that
    // check as failed (6).
    int64_t status() const;
    double progress() const;
    // Why the video could not be queued or its processing failed; "" when
    // nothing went wrong. Main thread changes, any thread reads.
    QString errorText() const;
    std::shared_ptr<VLJob> job() const;
    std::shared_ptr<VLMediaManagerTrack> track() const;
    std::shared_ptr<VLMetaData> metaData() const;
    std::shared_ptr<VLMetaData> movieMetadata() const;
    std::shared_ptr<VLMetaData> trackMetadata() const;
    std::shared_ptr<VLChapterTrack> chapters() const;
    std::shared_ptr<VLPreset> preset() const;
    QString presetIdentifier() const;
    // Looks the preset up in the presets controller and applies it; false
    // (nothing changed) for an unknown identifier.
    bool setPresetWithIdentifier(const QString &identifier);
    // Applies the preset to the job on the main thread; `preset` becomes the
    // job's resulting preset.
    void applyPreset(const std::shared_ptr<VLPreset> &preset);

    QUrl fileURL() const;
    QUrl securityScopeURL() const;
    // The output file: the source itself for an in-place update, else the
    // destination folder (the source's when empty), the base name and the
    // first free number ("Movie-1.m4v"). Fixed once the job is processing.
    QUrl outputURL() const;
    // On the main thread it never waits: it answers from the last look (see
    // m_outputLook) and tells a different answer by outputURLChanged;
    // outputURLWithin waits up to `patience` for a look there (a D-Bus
    // property, whose reader takes the first answer).
    QUrl outputURLWithin(std::chrono::milliseconds patience) const;
    // outputURL's look at the destination's files and file system; waits on
    // the destination's drive.
    QUrl lookUpOutputURL() const;
    QUrl outputURLForProcessing() const { return outputURL(); }
    // The output when it is settled without a look at the disk (an in-place
    // update, a job past the queue); nothing otherwise.
    std::optional<QUrl> settledOutputURL() const;
    // The output as the user chose it, the folder and the name as they are
    // set, without a look at the disk (outputURL numbers the name against
    // the files there and asks the destination's file system which names it
    // takes, which waits as long as a network mount does): what the saved
    // list keeps, taken on the main thread at every save.
    QUrl chosenOutputURL() const;
    QUrl destination() const;
    void setDestination(const QUrl &folder);
    // The folder the kernel names for `folder` (the source's or the
    // destination's as the user names it, links resolved), as the look at
    // the destination of the last Start found it while the drives answered;
    // "" when that look did not see this folder. Any thread; never waits on
    // a drive.
    QString realFolderOf(const QString &folder) const;
    // The source file as the kernel names it, as far as the last Start's
    // bounded look followed its links; "" when that look did not see the
    // file it has now. Any thread; never waits on a drive.
    QString realSourceFile() const;
    QString fileName() const;
    // Stores the name as cleanFileName makes it: what is shown is what is
    // written. A DVD title set's output is named after the title the window
    // shows, and follows it until a name is set here.
    void setFileName(const QString &name);
    // A name that stays a plain, visible file in the destination: every ":"
    // and "/" removed (no folder can be named through it), then the dots
    // that would start it ("../x" or ".x" would make a hidden file).
    static QString cleanFileName(const QString &name);

    bool optimize() const { return m_optimize; }
    void setOptimize(bool value);
    bool moveToTrash() const { return m_moveToTrash; }
    void setMoveToTrash(bool value);
    bool addToiTunes() const { return m_addToiTunes; }
    void setAddToiTunes(bool value);
    bool use64BitData() const { return m_use64BitData; }
    void setUse64BitData(bool value);
    bool autostart() const { return m_autostart; }
    void setAutostart(bool value);
    // Whether the end of the metadata work being told now (metadataWorkEnded)
    // starts the video: autostart is on and was not turned on after that
    // work had ended. The end is told a moment after the work drained, and
    // whoever saw the drain (a D-Bus wait, a refused edit let through) may
    // turn autostart on meanwhile: that asks for the next end, not this one.
    // Main thread.
    bool autostartsAtWorkEnd() const { return m_autostart && !m_autostartAfterWorkEnded; }
    bool automaticMetaDataLookup() const { return m_automaticMetaDataLookup; }
    void setAutomaticMetaDataLookup(bool value);
    QStringList wantedSubtitleLanguages() const;
    void setWantedSubtitleLanguages(const QStringList &languages);

    // Metadata work.
    bool isEditable() const { return m_isEditable && !m_readingAgain; }
    // Why a change to the video cannot reach its output now, in words that
    // follow "it cannot be changed: "; "" when it can. The one rule for every
    // route that changes a video: the window greys its editors by it, D-Bus
    // refuses by it, and dropped files are applied or told by it. No change
    // reaches the output once the video has left the pending state (queued,
    // converting, done). A change of what the metadata work writes as it
    // goes (loading, rules, lookups: the record, tracks, chapters, artwork)
    // also waits for that work to end; an option of the conversion
    // (destination, name, preset, flags) is taken meanwhile.
    enum class Change {
        Contents,
        Options,
    };
    QString changeRefusal(Change change = Change::Contents) const;
    bool takesChanges() const { return changeRefusal().isEmpty(); }
    // Whether the last lookup found the video; false before any and after a
    // cancelled one. Does not wait.
    bool metadataFound() const;
    // Why the last lookup found nothing when its service failed, in plain
    // words for the user; "" otherwise. Does not wait.
    QString lookupFailure() const;
    VLDispatchGroup *blockingGroup() { return &m_blockingGroup; }
    std::shared_ptr<VLDispatchQueue> metadataQueue() const { return m_metadataQueue; }
    // Runs the block on the main thread as the next metadata action.
    void executeMetadataActionWithBlock(std::function<void()> block);
    void enterMetadataGroup();
    void leaveMetadataGroup();
    // Runs the rules of the state ("VideoLoaded", "VideoMetadataDidChange",
    // "VideoProcessingFinished") on the calling thread. A failure with a
    // message is logged and presented to the user; the completion, if any,
    // gets the outcome and that message as an error of code 100.
    void executeRulesForState(const QString &state,
                              std::function<void(bool ok, const VLError &error)> completion = {});
    // An online lookup of a copy of the working record.
    void updateMetaData();
    // An online lookup of `metadata` on the "Metadata Download Queue". Its
    // result is merged into the working record on the main thread and the
    // "VideoMetadataDidChange" rules run; the completion then runs on the
    // main thread, also after a cancellation. Returns at once.
    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata, std::function<void()> completion);
    // A lookup that identifies the video anew (without its identifiers); the
    // completion as with updateMetaData.
    void reloadMetaData();
    void reloadMetaData(std::function<void()> completion);
    // Cancels the running lookup; its completion still runs.
    void stopLoadingMetadata();
    std::shared_ptr<VLMetadataOperation> metadataOperation() const;
    // The editors' commands, each a metadata action: replace the working
    // record (load) or merge into it (merge) from the file name (through the
    // "VideoLoaded" rules), the file's tags or the library track's tags.
    void loadMetadataFromFilename();
    void mergeMetadataFromFilename();
    void loadMetadataFromFile();
    void mergeMetadataFromFile();
    void loadMetadataFromTrack();
    void mergeMetadataFromTrack();
    void executeMetadataChangeRules();
    // Blocks until the metadata work has ended; whether the last lookup found
    // the video. Never on the main thread, nor on a thread of the queues the
    // lookups need; callers that can should wait on blockingGroup's
    // notification instead.
    bool waitUntilMetadataUpdateComplete();

    // Chapter names for a movie without chapters, and subtitles for each
    // wanted language the job does not carry yet, on the "Subtitle Download
    // Queue".
    void downloadChapters();
    void downloadMissingSubtitles();
    void downloadSubtitlesForLanguage(const QString &language);
    std::shared_ptr<VLOperation> chapterOperation() const;
    // The subtitle downloads in flight (the tracks editor shows and cancels them).
    QList<std::shared_ptr<VLOperation>> subtitleOperations() const;

    // The process-wide queues of the lookups (at most 5 at once) and of the
    // chapter and subtitle downloads (at most 10), made on first use.
    static VLOperationQueue *metadataDownloadQueue();
    static VLOperationQueue *subtitleDownloadQueue();
    // Main thread, before the program ends: cancels every lookup and download
    // and waits for them (handling the main thread's events meanwhile, which
    // their endings need) at most `timeoutMs`. Work still running after the
    // application object is gone would read settings that no longer exist.
    // The loading steps still on their way end too, without starting a
    // lookup. False when some did not end in time.
    static bool stopMetadataWork(int timeoutMs);
    // Cancels every lookup and download, queued or running, without waiting
    // (the quit's stopper; the quit then waits for their ends).
    static void cancelMetadataWork();
    // Makers of the chapter and subtitle operations; tests replace them.
    using ChapterOperationFactory = std::function<std::shared_ptr<VLOperation>(const std::shared_ptr<VLVideo> &video)>;
    using SubtitleOperationFactory =
        std::function<std::shared_ptr<VLOperation>(const std::shared_ptr<VLVideo> &video, const QString &language)>;
    static void setChapterOperationFactory(ChapterOperationFactory factory);
    static void setSubtitleOperationFactory(SubtitleOperationFactory factory);

    // Processing. Settles the destination, obtains access to it and queues
    // the job; false leaves the video pending. Waits on the destination's
    // drive: the program calls it off the main thread only (see
    // obtainDestinationAccessInBackground).
    bool prepareForProcessing(VLError *error = nullptr);
    // The part of the preparation that settles the destination and obtains
    // access to it, without queuing; false with the reason, which is also
    // logged and becomes the error text. Waits on the destination's drive.
    bool obtainDestinationAccess(VLError *error = nullptr);

    // What a look at the destination found: the folder asked for, resolved
    // through links where it exists, the folder access was granted to (""
    // when none) and why none was.
    struct DestinationAccess {
        QString destinationPath;
        QString requested;
        QString granted;
        QString accessError;
        bool declined = false;          // the user cancelled the folder chooser
        bool suppressionChosen = false; // "do not ask again" for folders that differ
        bool fellBack = false;          // no folder was there: the fallback was taken
        // The destination's and the source's folders as given and resolved
        // through links ("" when not there), for realFolderOf.
        QString realDestination;
        QString sourceFolder;
        QString realSourceFolder;
        // The source file as given, and as the kernel names it, as far as
        // a bounded look led (a link to a file leads to another drive).
        QString sourceFile;
        QString realSourceFile;
    };
    // Main thread: the destination's path, the source's folder when none is set.
    QString settledDestinationPath();
    // Makes the folder where it is missing and obtains access to it, asking
    // the user where needed; a `fallback` is taken instead of a destination
    // that is no folder (the stored default, which may have gone). Every
    // call on the folder's drive is made here: any thread, never the main
    // one, as the drive may not answer.
    static DestinationAccess lookAtDestination(const QString &destinationPath, bool suppressAlert,
                                               const QString &fallback = QString(),
                                               const QString &sourceFolder = QString());
    // Any thread, never the main one: follows the source file's links into
    // `access`, for at most half a second.
    static void lookAtSourceFile(DestinationAccess &access, const QString &sourceFile);
    // Main thread: takes over what the look found, as obtainDestinationAccess.
    bool applyDestinationAccess(const DestinationAccess &access, VLError *error = nullptr);
    // Main thread: queues the job once access is obtained; false leaves the
    // video pending.
    bool queueForProcessing(VLError *error = nullptr);
    // Main thread: begins a Start (see VLVideoStart), which the video holds
    // until it ends: obtainDestinationAccess with the look on the shared
    // pool, its answer taken on the main thread. A Start still under way is
    // replaced (it ends so). Once the look has waited `patience`, the video
    // says (in its log and error text) that it waits for the destination's
    // drive, and `waiting` runs.
    std::shared_ptr<VLVideoStart> beginStart(VLVideoStart::Ended ended, std::function<void()> waiting = {},
                                             std::chrono::milliseconds patience = std::chrono::seconds(2));
    // Main thread: ends the Start under way as cancelled (`ending`: stopped,
    // removed, quitting), and the note that the video waits for its
    // destination's drive goes; false when none was under way.
    bool cancelStart(VLVideoStart::Ending ending);
    // Main thread: a Start has begun and not ended.
    bool isStartUnderWay() const;
    // Main thread: the Start under way waits for its destination's drive,
    // the running conversion has been held past its patience writing to it
    // or reading its source (then the drive is the source's), or the queue
    // passes over the queued video for the drive of one of them.
    bool isWaitingForDestination() const;
    // Main thread: the Start under way waits past its patience for the
    // user's answer to a question its look put (access to the folder), not
    // for the drive.
    bool isStartAwaitingAnswer() const;
    // Main thread: what the video says while it waits for the drive or for
    // the user's answer; "" when it does not.
    QString destinationWaitingNote() const;
    // Main thread: the folder whose drive the video waits for; "" when none.
    QString destinationWaitedFor() const;
    // Its source's or its destination's folder (as the user names it) that
    // is on the drive of one of `held` (VLHeldDrives::folders), by the
    // folders its Start's look resolved; "" when none. Any thread; never
    // waits on a drive.
    QString folderOnHeldDrive(const QStringList &held) const;
    // Main thread, by the queue: the queued video waits for the drive of
    // `folder` (folderOnHeldDrive), or ("") no longer does, and says so.
    // Told no more once it leaves the queue.
    void setQueueWaitingFor(const QString &folder);
    // Main thread: the folder whose drive files dropped on the video have
    // waited for past their patience; "" when none does (set by
    // VLDroppedFiles, which holds the drops under way).
    QString dropWaitedFor() const { return m_dropWaitedFor; }
    void setDropWaitingFor(const QString &folder);
    // A new processing operation for the encoding queue; it holds the video
    // weakly and does nothing once the video is gone, unlisted or no longer
    // queued.
    std::shared_ptr<VLOperation> operation();

    // Attaches subtitle files beside the video to its job; without a listing
    // the folder is listed for this video alone.
    void loadRelatedSubtitleFiles(VLFolderListing *listing = nullptr);

signals:
    void statusChanged();
    void progressChanged();
    void presetChanged();
    void fileURLChanged();
    void outputURLChanged();
    void destinationChanged();
    // Main thread: the Start under way began or stopped waiting for its
    // destination's drive.
    void destinationWaitingChanged();
    // Main thread: dropped files began or stopped waiting for their drive.
    void dropWaitingChanged();
    void fileNameChanged();
    void optimizeChanged();
    void moveToTrashChanged();
    void addToiTunesChanged();
    void use64BitDataChanged();
    void autostartChanged();
    void automaticMetaDataLookupChanged();
    void isEditableChanged();
    // The metadata work has ended (blockingGroup drained); on the main thread.
    void metadataWorkEnded();
    void metadataFoundChanged();
    void errorTextChanged();
    void subtitleOperationsChanged();
    // A change the saved list keeps: of the working record (any key, its
    // replacement, a merged lookup), the chapters or the tracks. May be
    // emitted on any thread.
    void restorableStateChanged();
    void trackChanged();
    // The working record was replaced.
    void metaDataChanged();
    // Dependent values of the working record's name, show, kind, dates,
    // numbers and artwork.
    void titleChanged();
    void imageTitleChanged();
    void imageSubtitleChanged();
    void imageRepresentationChanged();
    // Loading has ended: the "VideoLoaded" rules ran and the lookup is queued.
    // Emitted from a background thread.
    void loaded();
    // The job has ended, whatever its outcome; emitted from the processing
    // operation's thread.
    void processed();
    // The job was refused because the source's content is no longer what was
    // read (another program wrote it, or another file stands at its name):
    // the video is to be read again. Emitted from the processing
    // operation's thread, after processed().
    void sourceChanged(const QString &path, const QString &change);

public:
    // Computed values (derived on each read, from any thread).
    QString originalFilename() const;
    QString originalPath() const;
    // Whole MiB, rounded down.
    quint64 fileSize() const;
    // Mbit/s.
    double bitrate() const;
    double videoWidth() const { return naturalSize().width(); }
    double videoHeight() const { return naturalSize().height(); }
    QSizeF naturalSize() const;
    bool hasTrack() const { return track() != nullptr; }
    bool isTVShow() const;
    // Each list ends with "und" unless it is empty.
    QStringList audioTrackLanguages() const;
    QStringList surroundAudioTrackLanguages() const;
    QStringList subtitleTrackLanguages() const;
    static QString versionNumber();
    QString title() const;
    QString imageTitle() const;
    QString imageSubtitle() const;
    QImage imageRepresentation() const;
    QString uniqueID() const { return m_imageUID; }
    void setArtwork(const QImage &image);

    // Scripting codes: four-character texts ("kQue"); a code's number is its
    // big-endian 32-bit reading.
    static quint32 fourCharCode(const QString &code);
    QString scriptStatus() const;
    quint32 scriptProgress() const;
    // The setters take only the codes the getters answer ("kITC" is the
    // pass-through preset); any other changes nothing and answers false.
    QString scriptPreset() const;
    bool setScriptPreset(const QString &code);
    QString scriptAdvisoryRating() const;
    bool setScriptAdvisoryRating(const QString &code);
    QString scriptDefinition() const;
    bool setScriptDefinition(const QString &code);

    // Rule action targets. The removals change the job on the main thread.
    void limitArtworkSize(int size);
    void runScript(const QString &source);
    void removeSubtitles();
    void removeSubtitleTracks(const QString &language);
    void removeSurroundAudio();
    void removeAudioTracks(const QString &language);
    void removeSurroundAudioTracks(const QString &language);
    void downloadSubtitles(const QString &language);
    void removeChapters();

private:
    void observeMetaData();
    // A DVD title set's output name: the shown title, with the episode for a
    // TV show; empty while there is no title.
    QString titleFileName() const;
    void nameOutputAfterTitle();
    // Connects what the saved list keeps to restorableStateChanged, again
    // whenever the working record or the chapter list is replaced.
    void observeRestorableState();
    void observeChapters();
    // The tracks' edits, again whenever the job's track list changes.
    void observeTracks();
    void removeTrackJobsMatching(const std::function<bool(const VLTrack &destination)> &matches);
    bool loadFromURLs(const QList<QUrl> &urls, VLError *error);
    void makeJob(const std::shared_ptr<VLMovie> &movie, const std::shared_ptr<VLPreset> &preset);
    // Follows the job's status and progress.
    void bindJob(const std::shared_ptr<VLJob> &job);
    // The video of a saved or read-again `state` around `movie`, with the
    // archived working record (or, with `edits`, the edits laid over the
    // tags read now) and the track edits; `lostTrackEdits` as readAgainFrom.
    static std::shared_ptr<VLVideo> restoredWithMovie(const QCborMap &state, const std::shared_ptr<VLMovie> &movie,
                                                      VLFolderListing *listing, const QCborMap *edits,
                                                      QStringList *lostTrackEdits);
    // The working record's edits (VLMetaDataEdits) against the tags read
    // from the file, from the working record's archived form.
    QCborMap metaDataEdits(const QCborMap &workingArchive) const;
    void finishLoading();
    // Every loading step and metadata action in flight, of every video: the
    // program waits for them before it ends.
    static const VLDispatchGroup &backgroundWork();
    static inline std::atomic<bool> s_metadataWorkStopped{false};
    void attachSubtitleFile(const QUrl &url);
    void readFileSystemMetadata(const QString &path);
    void setStatusFromJob();
    void scheduleProgressChanged();
    void setEditable(bool editable);
    void notifyWhenIdle();
    // What a run on a thread of its own tells the queue's thread that waits
    // for it.
    struct ProcessingRun;
    // On the queue's thread: runs runProcessing beside it, and sets a stopped
    // run held by a drive aside.
    void processBeside();
    void runProcessing(ProcessingRun &run);
    // Watches the run until it ends or is set aside (false), showing the
    // drive that holds it; true when it is held on its source's or its
    // destination's drive and the queue goes on without it, the watch to go
    // on beside it.
    bool watchRun(ProcessingRun &run);
    // After a finished job with "move to the Trash": the output is read back
    // first; the sources go only when it is whole. Operation's thread.
    void settleSources(const std::shared_ptr<VLJob> &job, const QUrl &output);
    void failProcessing(const QString &text);
    void setErrorText(const QString &text);
    void reportPreparationFailure(const VLError &failure);
    void takeOverJobResult();
    void setMetaData(const std::shared_ptr<VLMetaData> &metadata);
    void finishLookup(const VLMetadataOperation &operation);
    bool jobHasSubtitleTrack(const QString &language) const;

    // A field read under the record's lock.
    template <typename T>
    T locked(const T &field) const
    {
        std::lock_guard lock(m_lock);
        return field;
    }

    const QString m_imageUID;
    mutable std::mutex m_lock;
    QUrl m_fileURL;
    QUrl m_securityScopeURL;
    QUrl m_destination;
    // realFolderOf's answers, by the folder as the user names it.
    QHash<QString, QString> m_realFolders;
    // realSourceFile's answer, and the file as given then.
    QString m_sourceFileLookedAt;
    QString m_realSourceFile;
    // The destination is the stored default, not yet seen to be a folder
    // (the Start takes the program's own folder when it is not).
    bool m_destinationUnchecked = false;
    QString m_fileName;
    // The output name follows the shown title (a DVD title set, whose files
    // are all named "VTS_nn_n.VOB").
    std::atomic<bool> m_fileNameFollowsTitle{false};
    std::shared_ptr<VLJob> m_job;
    std::shared_ptr<VLMediaManagerTrack> m_track;
    std::shared_ptr<VLMetaData> m_metaData;
    std::shared_ptr<VLMetaData> m_movieMetadata;
    std::shared_ptr<VLMetaData> m_trackMetadata;
    std::shared_ptr<VLChapterTrack> m_chapters;
    std::shared_ptr<VLPreset> m_preset;
    QStringList m_wantedSubtitleLanguages;
    QList<QUrl> m_attachedSubtitleURLs;
    // Where the running job writes, for outputURL until the result is taken over.
    QUrl m_runningOutputURL;

    std::atomic<bool> m_optimize{false};
    std::atomic<bool> m_use64BitData{true};
    std::atomic<bool> m_addToiTunes{false};
    std::atomic<bool> m_automaticMetaDataLookup{true};
    std::atomic<bool> m_moveToTrash{false};
    std::atomic<bool> m_autostart{false};
    // Autostart turned on after the metadata work drained, before its end
    // was told (see autostartsAtWorkEnd); cleared when new work begins.
    std::atomic<bool> m_autostartAfterWorkEnded{false};
    std::atomic<bool> m_isEditable{false};
    std::atomic<int64_t> m_status{0};
    // The video's own end of processing after the job's (see status()): the
    // sources settled and the job's result taken over.
    std::atomic<bool> m_checkingOutput{false};
    // Main thread: the Start under way.
    std::shared_ptr<VLVideoStart> m_start;
    std::chrono::milliseconds m_startPatience{0};
    // Main thread: the folder the running conversion has been held on past
    // its patience (writing to its destination, or reading its source); ""
    // when it is not.
    QString m_runWaitedFor;
    // Main thread: the folder whose drive the queue passes the queued video
    // over for; "" when it does not.
    QString m_queueWaitedFor;
    QString m_dropWaitedFor;
    // Main thread: shows or ends the running conversion's wait for `folder`.
    void setRunWaitingFor(const QString &folder);
    QMetaObject::Connection m_startFollowsDestination;
    // Main thread: the Start under way looks at the destination now set, if
    // it changed since it began.
    void redirectStart();
    // Main thread: looks at the destination of `start` on the shared pool,
    // and says the video waits once its patience has run out.
    void lookAtDestinationOf(const std::shared_ptr<VLVideoStart> &start, const QString &fallback);
    void clearDestinationWaitingNote(const VLVideoStart &start);
    // Main thread: the look of `start` waits for the user's answer to
    // `question`, or (empty) no longer does; the note follows.
    void setStartQuestion(VLVideoStart &start, const QString &question);
    // Main thread: `change` changes what `start` waits for; the note follows.
    void retellStart(VLVideoStart &start, const std::function<void()> &change);
    // The main thread's outputURL looks: one at a time, and the last answer
    // with the output as it was chosen then.
    struct OutputLook {
        std::mutex mutex;
        std::condition_variable ended;
        bool pending = false;
        // The caller waited for it and took its answer.
        bool taken = false;
        bool answered = false;
        QUrl chosen;
        QUrl answer;
    };
    const std::shared_ptr<OutputLook> m_outputLook = std::make_shared<OutputLook>();
    std::atomic<bool> m_outputFailed{false};
    std::atomic<bool> m_readingAgain{false};
    QString m_restoredChangeNote;
    std::atomic<bool> m_restoredChangeIsOwn{false};
    // The archived form of m_movieMetadata (it is not changed once read),
    // for the edits the saved list keeps.
    mutable QCborMap m_movieMetadataArchive;
    mutable std::weak_ptr<VLMetaData> m_archivedMovieMetadata;
    QString m_errorText;
    std::atomic<bool> m_progressPending{false};

    VLDispatchGroup m_blockingGroup;
    std::shared_ptr<VLDispatchQueue> m_metadataQueue;
    std::shared_ptr<VLMetadataOperation> m_metadataOperation;
    std::shared_ptr<VLOperation> m_chapterOperation;
    QList<std::shared_ptr<VLOperation>> m_subtitleOperations;
    QList<QMetaObject::Connection> m_metaDataConnections;
    // Guards the lists below: chapter lists may change on other threads.
    std::mutex m_observationLock;
    QList<QMetaObject::Connection> m_restorableConnections;
    QList<QMetaObject::Connection> m_chapterConnections;
    QList<QMetaObject::Connection> m_trackConnections;
};

Q_DECLARE_METATYPE(std::shared_ptr<VLVideo>)
