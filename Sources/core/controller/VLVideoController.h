#pragma once

#include "core/video/VLVideo.h"

#include <QCborMap>
#include <QList>
#include <QObject>
#include <QString>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QItemSelectionModel;
class QMimeData;
class VLFailureReport;
class VLFolderListing;
class VLIdleInhibitor;
class VLOperation;
class VLOperationQueue;
class VLSavedVideoList;
class VLVideoListModel;

// The one list of videos and the processing queue.
//
// The list keeps the pending videos (job status 0) at its front in the user's
// order; a video that is queued moves to the end, so queued, running and
// finished videos follow in the order they were queued. The list may be read
// from any thread; it changes on the main thread only. The model shows either
// the pending list or the queue view and its selection model is the
// selection every list action works on.
//
// Files open one at a time on a serial open queue. addVideo, removeVideo and
// openVideoWithURL enter the main thread synchronously (inline when already
// on it); the opening ones are meant for background threads. A folder walk
// waits for the open queue only: its videos are made and listed behind it, in
// opening order.
//
// The encoding queue runs one processing operation at a time; the next queued
// video starts when the previous operation has left the queue.
class VLVideoController : public QObject {
    Q_OBJECT
public:
    // Index meaning "at the end of the pending videos".
    static constexpr int EndIndex = -1;

    // Made on first use, which must be on the main thread.
    static VLVideoController *sharedController();
    // A controller of its own, with its saved list at `savedListPath` (empty:
    // nothing is saved). The shared controller uses VLSavedVideoList::defaultPath().
    explicit VLVideoController(const QString &savedListPath, QObject *parent = nullptr);
    ~VLVideoController() override;

    // Lists by job status, each in list order (any thread).
    QList<std::shared_ptr<VLVideo>> videos() const;
    QList<std::shared_ptr<VLVideo>> pendingVideos() const;     // 0
    QList<std::shared_ptr<VLVideo>> queueVideos() const;       // no job, above 0, or starting (the queue view; main thread)
    QList<std::shared_ptr<VLVideo>> queuedVideos() const;      // 1
    QList<std::shared_ptr<VLVideo>> processingVideos() const;  // 1 to 4
    QList<std::shared_ptr<VLVideo>> completedVideos() const;   // 5
    std::shared_ptr<VLVideo> processingVideo() const;          // first of 2 to 4
    std::shared_ptr<VLVideo> videoWithUID(const QString &imageUID) const;
    bool containsVideo(const VLVideo *video) const;

    // The files one request named (an Add, a drop, a D-Bus call, a command
    // line) that were not opened, whichever step refused them, told in one
    // message once the last part of the request holding the report lets go
    // of it (any thread). A part set aside because its drive does not answer
    // lets go at once; what it refuses later is told on its own. A request
    // the user did not make (a watched folder's hand-over) is told in a
    // notice.
    static std::shared_ptr<VLFailureReport> makeOpenFailures(bool askedByTheUser = true);

    // Opening. openVideoWithURL blocks until the file has opened on the open
    // queue and the video is listed; call it from background threads only.
    // A failure answers nullptr and goes into `failures`, the report of the
    // request the file belongs to (null: a report of its own).
    std::shared_ptr<VLVideo> openVideoWithURL(const QUrl &url, VLError *error);
    std::shared_ptr<VLVideo> openVideoWithURL(const QUrl &url, int index, VLError *error,
                                              std::shared_ptr<VLFailureReport> failures = {});
    // Returns at once, never waiting on a file; the files and folders are
    // looked at, walked and opened in the background, at the end or from
    // `insertionIndex` on. Requests open in the order they were made. Every
    // item that is not opened (missing, neither a file nor a folder, no
    // video, or failing to open) is told in `failures` (null: a report of the
    // request's own). `answered`, when given, runs once on the main thread
    // with the number of items that may be opened (countOpenable); the
    // return is the number of items taken for the background, 0 once opening
    // has stopped.
    int openVideosWithURLs(const QList<QUrl> &urls, int insertionIndex = EndIndex,
                           std::function<void(int taken)> answered = {},
                           std::shared_ptr<VLFailureReport> failures = {});
    // Counts, off the main thread, the items that name a file or a folder
    // (VLOpenablePath); `answered` runs once on the main thread with the
    // count, or with every item counted once `patience` has passed without
    // an answer: a file whose drive does not answer opens once it does.
    static void countOpenable(const QList<QUrl> &urls, std::function<void(int taken)> answered,
                              std::chrono::milliseconds patience = std::chrono::seconds(3));
    // One media library track (background threads only).
    std::shared_ptr<VLVideo> openVideoWithApp(const QString &bundleIdentifier, const QString &persistentID,
                                              int index = EndIndex);
    // A drop: file URLs ("text/uri-list") or the media library applications'
    // pasteboard types. True when something started to open.
    bool openVideosFromMimeData(const QMimeData *mimeData, int insertionIndex = EndIndex);
    // The video files reachable from these files and folders: the folders'
    // videos first, then the given files that are videos. A DVD folder
    // without any title adds itself and the reason to `failures`.
    static QList<QUrl> supportedURLsFromArray(const QList<QUrl> &urls, QList<QPair<QUrl, QString>> *failures = nullptr);

    // The list.
    void addVideo(const std::shared_ptr<VLVideo> &video, int index = EndIndex);
    void removeVideo(const std::shared_ptr<VLVideo> &video);
    void removeSelectedVideos();
    void clear();
    bool canClear() const;
    void clearQueue();
    bool moveObjectAtArrangedObjectIndex(int from, int to);
    bool moveObjectsAtArrangedObjectIndexes(const QList<int> &indexes, int to);

    // Processing (main thread); why videos started together fail is told in one alert.
    // Queues the video once its destination has answered (in the background).
    // A video whose conversion failed or was stopped is read again first
    // (readVideoAgain), and then started.
    void processVideo(const std::shared_ptr<VLVideo> &video);
    // How a reading again ended: read (with the track edits that no longer
    // apply), or not, with the reason.
    struct ReadAgain {
        bool read = false;
        QStringList lostTrackEdits;
        QString failure;
    };
    // Main thread: reads the video's file again in place, in the opening
    // lane, keeping the user's edits (VLVideo::beginReadingAgain); the video
    // then waits in the pending list. With a `change` (how another program
    // changed the file), the video's note says that it changed on disk and
    // was read again, and which track edits no longer apply. `then` runs on
    // the main thread once the reading has ended while the video is listed,
    // and tells what needs telling. False when no reading began.
    bool readVideoAgain(const std::shared_ptr<VLVideo> &video, const QString &change = {},
                        std::function<void(const std::shared_ptr<VLVideo> &video, const ReadAgain &outcome)> then = {});
    // Starts whose destination has not answered yet.
    int waitingStarts() const;
    // Stops a Start that waits for its destination's drive: the video stays
    // pending and is not queued when the drive answers. False when it had
    // none waiting.
    bool stopWaitingStart(const std::shared_ptr<VLVideo> &video);
    bool isStartWaiting(const VLVideo *video) const;
    void processPendingVideos();
    void processNextVideo();
    // Pauses the queue and every running job (those a held drive let the
    // queue go on without too), or resumes them all. A pause taken while a
    // job runs is theirs: it ends when the last paused one ends, however.
    void togglePause();
    bool isPaused() const;
    // Reorders `videos` so that the videos of one content ID that go to the
    // media library come in ascending definition; others keep their places.
    static void orderByDefinition(QList<std::shared_ptr<VLVideo>> &videos);

    // The running (or last started) video's status and progress.
    int64_t status() const { return m_status; }
    double progress() const { return m_progress; }

    // The visible list (main thread).
    void showQueue();
    void showVideos();
    void toggleQueue();
    int queueVisible() const { return m_queueVisible; }

    // Saved state, under "videos": the pending videos, then the queued ones
    // and the one being converted (a conversion that did not finish comes
    // back pending), then the saved entries a restore has yet to decide,
    // then those whose folder or volume is missing.
    QCborMap encodeRestorableState() const;
    // Adds the saved videos at the end, in the background, in their order.
    // Each video comes back pending. An entry is dropped, and told, when its
    // folder is there and the file is gone from it, or its folder is gone
    // from the folder above it on the same volume; when its volume is
    // missing (or the file does not open) it stays in the saved list
    // unlisted, to come back at a later launch.
    void restoreState(const QCborMap &state);
    // Reads the saved lists (VLSavedVideoList::loadAtLaunch: the newest of
    // the state folder's and the copies kept locally, a damaged one kept
    // aside, with the videos that sessions which could not read it saved
    // beside it) and restores the newest, in the background, ahead of the
    // openings asked for meanwhile. What the user must hear of it (a list
    // restored from a kept copy, lists set aside, a list that cannot be read,
    // a state folder that does not answer) is presented.
    void restoreSavedVideos();
    // Writes the saved list now (quit). False with the error, which names
    // the file and the reason.
    bool saveVideos(QString *error = nullptr);
    // The same at quit, waiting for the list's drive at most a moment
    // (VLSavedVideoList::saveBeforeQuit): where it does not answer, the list
    // is kept locally for the next launch and `kept` says so.
    bool saveVideosBeforeQuit(QString *error, QString *kept);
    // Main thread: the caller (a D-Bus call) made an edit: the list is saved
    // at once, whatever the video was doing, and `done` runs on the main
    // thread once it is (or its save went nowhere, which the user is told);
    // not when `context` is gone first.
    void whenEditSaved(QObject *context, std::function<void()> done);
    // The quit stops this video's conversion: it is saved as pending.
    void keepInterruptedVideo(const std::shared_ptr<VLVideo> &video);
    VLSavedVideoList *savedVideoList() const { return m_savedList; }

    VLVideoListModel *model();
    QItemSelectionModel *selectionModel();
    VLOperationQueue *encodingQueue();
    VLIdleInhibitor *idleInhibitor();

    // Runs `work` in the background ahead of every opening: the files of
    // open requests, restores and drops made meanwhile, and those opened
    // one by one from background threads, open once it has ended (the
    // launch finishes interrupted write-backs into files that may be among
    // them). waitUntilIdle waits for it.
    void runBeforeOpening(std::function<void()> work);
    // Runs `work` in the background once the work run before opening has
    // ended, holding no opening (it may wait on a drive that another film's
    // opening does not need). waitUntilIdle waits for it.
    void runBesideOpening(std::function<void()> work);
    // Waits until every open request made so far has ended, and every
    // opening in progress. On the main thread events are processed meanwhile
    // (the openings enter it).
    void waitUntilIdle();
    // The same, at most until `deadline` (not on the main thread); false when
    // requests were still running then.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);
    // The program is quitting: from now on nothing opens. Every opening
    // answers an error (presented to nobody), a request in progress ends
    // after its current step, an opening in progress goes on alone, and the
    // saved entries a restore has yet to decide stay saved.
    void stopOpening();
    bool isOpeningStopped() const;
    // The files whose openings have begun and not ended (running, or set
    // aside because their drive does not answer).
    QStringList unfinishedOpenings() const;
    // A look at a file before it opens (any thread), named among the
    // unfinished openings while the token lives.
    std::shared_ptr<void> noteLook(const QString &file);

signals:
    void videoAdded(const std::shared_ptr<VLVideo> &video);
    void videoRemoved(const std::shared_ptr<VLVideo> &video);
    void videoLoaded(const std::shared_ptr<VLVideo> &video);
    // A Start of the video has ended, with its status then: finished,
    // failed, cancelled, or new when its file changed and, read again, it
    // waits for the user. A run refused for a change of its file that is
    // read again and goes on is not an end.
    void videoProcessed(const std::shared_ptr<VLVideo> &video, int64_t status);
    void queueVisibleChanged();
    void pausedChanged();
    void statusChanged();
    void progressChanged();
    void completedVideosChanged();
    // A Start that waited for its destination has ended: queued, refused or stopped.
    void waitingStartsChanged();

private:
    // Main thread: the video read again goes back among the pending ones.
    void returnToPending(const std::shared_ptr<VLVideo> &video);
    // Main thread: a run refused because another program changed the
    // video's file (`change`): read again with the edits and started again,
    // once per Start, unless an edit no longer applies.
    void startAgainAfterChange(const std::shared_ptr<VLVideo> &video, const QString &change);
    // Main thread: tells what the files found changed since the queue last
    // stood idle have become, in one notice.
    void tellSourceChange(const QString &name, const QString &outcome);
    // Main thread: once the queue stands idle (nothing queued, running,
    // starting or read again), the next change found begins a notice of
    // its own.
    void endChangeRunIfIdle();
    static QList<QUrl> supportedURLs(const QList<QUrl> &urls, bool given, QList<QPair<QUrl, QString>> *failures);
    void openVideoInBackground(const QUrl &url, int index, const std::shared_ptr<VLFolderListing> &listing,
                               const std::shared_ptr<VLFailureReport> &failures);
    // The request's look at its items and walk of its folders, in the lane;
    // one set aside opens what it found once it answers.
    void openRequestedURLs(const QList<QUrl> &urls, int insertionIndex, const std::shared_ptr<VLFailureReport> &failures);
    // Looks at one item of a request in the lane: the videos it holds, or
    // nothing when it was set aside (then named in `failures`) or stopped.
    std::optional<QList<QUrl>> lookAtRequestedURL(const QUrl &url, int insertionIndex,
                                                  const std::shared_ptr<VLFailureReport> &failures);
    // Why an item set aside is not listed yet, as the request's message says.
    static QString notAnsweringReason();
    void openFoundURLs(const QList<QUrl> &found, int insertionIndex, const std::shared_ptr<VLFailureReport> &failures);
    void openFound(const QList<QUrl> &found, int insertionIndex, const std::shared_ptr<VLFailureReport> &failures);
    // A file of a request that was not opened, told in the request's message.
    static void addOpenFailure(VLFailureReport &failures, const QUrl &url, const QString &reason);
    // The same from a part of the request that was set aside and ended
    // later (any thread): told with the request's other files while its
    // report still gathers, else on its own, unless the program is quitting.
    static void addLateOpenFailure(const QPointer<VLVideoController> &controller,
                                   const std::weak_ptr<VLFailureReport> &failures, const QUrl &url, const QString &reason);
    // Shows the gathered start failures in one alert.
    void schedulePresentingFailures();
    void presentFailures();
    void insertVideo(const std::shared_ptr<VLVideo> &video, int index);
    static QString describe(const QVariantMap &propertyList);
    void cancelForRemoval(const std::shared_ptr<VLVideo> &video);
    void removeVideos(const QList<std::shared_ptr<VLVideo>> &videos);
    void setQueueVisible(int visible);
    // Resumes the queue once the user stopped or removed every job that was
    // running as it paused.
    void endPauseOfEndedJob();
    // The videos whose conversion runs: the one the queue started last, and
    // those it went on without while a drive held them.
    QList<std::shared_ptr<VLVideo>> runningVideos() const;
    void bind(const std::shared_ptr<VLVideo> &video);
    void queueStartedVideo(const std::shared_ptr<VLVideo> &video, bool granted, const VLError &accessFailure);
    // The list changed: saved within the saves' interval (a status, the
    // volumes read, a video added).
    void invalidateRestorableState();
    // The user edited the list: saved at once.
    void restorableStateEdited();
    void restoreEntries(const QList<QCborMap> &entries);
    // Main thread: lists a restored entry's video, or keeps the entry saved
    // unless its file is gone for good (with `missingFolder`, the topmost of
    // its folders not there, told while it stays saved).
    void decideRestoredEntry(const QCborMap &entry, const std::shared_ptr<VLVideo> &video, const VLError &error,
                             bool gone, const QString &missingFolder = {});
    // Waits until the work run before opening has ended (not on the main thread).
    void waitForWorkBeforeOpening();
    // Runs a request on the request queue; waitUntilIdle waits for it.
    // False (nothing runs) once opening has stopped.
    bool runRequest(std::function<void()> request);
    // Counts an opening outside the requests, so that waitUntilIdle waits
    // for it; false once opening has stopped.
    bool beginOpening();
    void endOpening();

    struct Private;
    std::unique_ptr<Private> d;
    VLSavedVideoList *m_savedList = nullptr;
    // The last save failed; the next failure is only logged.
    bool m_saveFailing = false;
    int m_queueVisible = 0;
    int64_t m_status = 0;
    double m_progress = 0;
};
