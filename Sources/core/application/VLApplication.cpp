#include "core/application/VLApplication.h"

#include "core/application/VLFeedbackMail.h"
#include "core/application/VLMachineBoots.h"
#include "core/application/VLNewsletter.h"
#include "core/application/VLQuitDeadline.h"
#include "core/application/VLStateFolderLock.h"
#include "core/application/VLWorkLifecycle.h"

#include "base/files/VLOpenablePath.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperationQueue.h"
#include "base/platform/VLSharedQueues.h"
#include "base/platform/VLUserDefaults.h"
#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListTakeIn.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLTemporaryOutputCleanup.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLVideoController.h"
#include "core/launcher/VLDockTileController.h"
#include "core/notifications/VLUserNotificationCenterDelegate.h"
#include "core/video/VLDroppedFiles.h"
#include "core/video/VLVideo.h"
#include "core/watchfolder/VLFolderWatcherHandler.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/files/VLFileName.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/files/VLWrittenFileRecord.h>
#include <VLMedia/platform/VLProgress.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#ifndef VIDLORE_BUILD_NUMBER
#define VIDLORE_BUILD_NUMBER "1"
#endif

namespace {

constexpr const char *LaunchCountKey = "VLLaunchCount";
// The orderly end (the running conversion stopping, the openings and
// requests in progress answering) is waited for this long; whatever still
// runs then is left to the end of the process.
constexpr auto OrderlyEndPatience = std::chrono::milliseconds(2500);
// An in-place update cannot be stopped half way (it puts the file back as
// it was only when it fails): it is waited for as long as it goes on, and
// left to the end of the process (its journal finishes it at the next
// launch) once it has not moved for this long.
constexpr auto StalledUpdateLimit = std::chrono::seconds(3);
// How long the launch waits for the state folder's claim before it goes on
// without: a moment, so that a second program on the same folder is
// refused before it shows anything, never the drive's silence.
constexpr auto ClaimPatience = std::chrono::milliseconds(300);
// How long a launch whose claim has not answered looks for it to be waiting
// out another program's, which holds it for a while, before it tells the
// films left incomplete from their records.
constexpr auto WaitedClaimPatience = std::chrono::seconds(2);
// How long the quit waits for the marker's removal from the state folder.
constexpr auto MarkerRemovalPatience = std::chrono::milliseconds(500);

QString resolvedFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool isInPlaceUpdate(const std::shared_ptr<VLJob> &job)
{
    const std::shared_ptr<VLPreset> preset = job ? job->preset() : nullptr;
    if (!preset)
        return false;
    const QString identifier = preset->identifier();
    return identifier == QLatin1String(VLPresetUpdate) || identifier == QLatin1String(VLPresetUpdateRename);
}

} // namespace

VLApplication::VLApplication(QObject *parent)
    : QObject(parent)
{
}

VLApplication::~VLApplication() = default;

VLApplication *VLApplication::sharedApplication()
{
    static VLApplication *application = new VLApplication();
    return application;
}

void VLApplication::registerDefaults()
{
    VLUserDefaults::standardUserDefaults()->registerDefaults({
        {QStringLiteral("VLVideoPreset"), QString::fromLatin1(VLPresetPassthrough)},
        {QStringLiteral("VLVideoOptimize"), false},
        {QStringLiteral("VLVideoAddToITunes"), false},
        {QStringLiteral("VLVideoDeleteSource"), false},
    });
}

QString VLApplication::moviesFolder()
{
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!VLMainThread::isMainThread()) {
        // Resolved once for each place the Movies folder is set to, as on the
        // main thread: every video made asks for it.
        static std::mutex lock;
        static QString location;
        static QString folder;
        std::lock_guard guard(lock);
        if (folder.isEmpty() || location != movies) {
            folder = resolvedFolder(movies);
            location = movies;
        }
        return folder;
    }
    // The home may sit on a drive that does not answer: the folder is
    // resolved (through its links) on the shared pool, once for each place
    // the Movies folder is set to; the main thread takes the path as set
    // until then.
    struct Resolved {
        QString location;
        std::mutex mutex;
        QString folder;
    };
    static std::shared_ptr<Resolved> resolved; // main thread only
    if (!resolved || resolved->location != movies) {
        const auto made = std::make_shared<Resolved>();
        made->location = movies;
        made->folder = QDir::cleanPath(movies);
        VLDispatchQueue::global()->async([made, movies] {
            const QString folder = resolvedFolder(movies);
            std::lock_guard lock(made->mutex);
            made->folder = folder;
        });
        resolved = made;
    }
    std::lock_guard lock(resolved->mutex);
    return resolved->folder;
}

QString VLApplication::defaultDestinationFolder()
{
    return moviesFolder() + QLatin1Char('/') + applicationName();
}

QString VLApplication::applicationName()
{
    return QStringLiteral("Vidlore");
}

QString VLApplication::versionString()
{
    return QStringLiteral(VIDLORE_VERSION "." VIDLORE_BUILD_NUMBER);
}

QString VLApplication::stateDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vidlore");
}

VLOperationQueue *VLApplication::networkingQueue()
{
    return VLSharedQueues::networkingQueue();
}

VLOperationQueue *VLApplication::scriptingQueue()
{
    static VLOperationQueue *queue = new VLOperationQueue(QStringLiteral("org.vidlore.Vidlore.scripting"), 16);
    return queue;
}

bool VLApplication::claimStateFolder(QString *refusal)
{
    // Before any owner is judged: which boots are this machine's own
    // (the local disk only).
    if (QString problem; !VLMachineBoots::noteThisBoot(VLKeptListFolder::systemRoot(), &problem)) {
        VLLogWarning(QStringLiteral("Vidlore's record of the programs that ended on this computer: %1. What a Vidlore "
                                    "of an earlier start left unfinished is kept after a restart, and told")
                         .arg(problem));
    }
    m_stateLock = std::make_unique<VLStateFolderLock>(stateDirectory());
    // The quit's end of the session: the marker removed (waited for
    // briefly: its drive may not answer), then the claims let go of.
    VLQuitDeadline::addRelease([lock = m_stateLock.get()](bool orderly) {
        if (orderly)
            lock->endSession(MarkerRemovalPatience);
        else
            lock->releaseLocks();
        // The proof, after a restart, that what this program recorded is
        // no longer in use (the local disk only): never while work of it
        // still runs, held in a call on a drive, which the process's end
        // waits for.
        if (!orderly || VLQuitDeadline::endsAbruptly())
            VLLogInfo(QStringLiteral("This program's end is not recorded: work of it still runs"));
        else if (QString problem; !VLMachineBoots::noteThisProcessEnded(&problem))
            VLLogWarning(QStringLiteral("This program's end cannot be recorded (%1)").arg(problem));
    });
    // Taken on a thread of its own: the state folder's drive may not
    // answer, and the launch does not wait for it beyond a moment.
    struct Claiming {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        VLStateFolderLock::Result result = VLStateFolderLock::Result::Unavailable;
        QString problem;
    };
    const auto claiming = std::make_shared<Claiming>();
    m_claimAnsweredProbe = [claiming] {
        std::lock_guard guard(claiming->mutex);
        return claiming->done;
    };
    const QPointer<VLApplication> self(this);
    std::thread([lock = m_stateLock.get(), claiming, self] {
        QString problem;
        const VLStateFolderLock::Result result = lock->lock(&problem);
        {
            std::lock_guard guard(claiming->mutex);
            claiming->done = true;
            claiming->result = result;
            claiming->problem = problem;
            claiming->answered.notify_all();
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, result, problem] {
                if (self)
                    self->stateFolderClaimed(result, problem);
            },
            Qt::QueuedConnection);
    }).detach();
    std::unique_lock guard(claiming->mutex);
    if (!claiming->answered.wait_for(guard, ClaimPatience, [&] { return claiming->done; })) {
        // A claim waited out is no drive that did not answer.
        if (const QString waiting = m_stateLock->waitingProbe()(); !waiting.isEmpty())
            VLLogWarning(QStringLiteral("The state folder %1: %2; Vidlore starts meanwhile").arg(stateDirectory(), waiting));
        else
            VLLogWarning(QStringLiteral("The state folder %1 does not answer; Vidlore starts without waiting for it")
                             .arg(stateDirectory()));
        return true;
    }
    const VLStateFolderLock::Result result = claiming->result;
    const QString problem = claiming->problem;
    guard.unlock();
    if (result == VLStateFolderLock::Result::HeldByAnother) {
        m_claimAnswered = true;
        *refusal = problem;
        return false;
    }
    stateFolderClaimed(result, problem);
    return true;
}

void VLApplication::stateFolderClaimed(VLStateFolderLock::Result result, const QString &problem)
{
    if (m_claimAnswered)
        return;
    m_claimAnswered = true;
    if (result == VLStateFolderLock::Result::HeldByAnother) {
        // Answered after the launch: another program runs on the folder.
        // This one ends; its list is kept locally meanwhile.
        VLLogError(problem);
        VLUserPrompt::shared()->presentError(problem + tr(". Vidlore quits; its videos are kept where the next launch "
                                                          "finds them."));
        requestQuit(true);
        return;
    }
    m_stateLockProblem = problem;
    // Another computer's program held the folder and stopped renewing its
    // claim: whose it was, and that its unfinished work is left for it.
    if (const QString takeover = m_stateLock->takeoverNote(); !takeover.isEmpty())
        QTimer::singleShot(0, this, [takeover] { VLUserPrompt::shared()->presentNotice(takeover); });
    // The program runs, but nothing outside the folder keeps a second one
    // off: the user must know, once the window (if any) is there.
    if (const QString claimProblem = stateFolderClaimProblem(); !claimProblem.isEmpty())
        QTimer::singleShot(0, this, [claimProblem] { VLUserPrompt::shared()->presentNotice(claimProblem); });
    if (m_launched)
        applyStateFolderClaim(true);
}

void VLApplication::applyStateFolderClaim(bool late)
{
    // The marker lives while the program runs; one that nobody holds means
    // the previous session ended without quitting. Without the lock nothing
    // tells a crashed session from one still running elsewhere: what a
    // crash leaves is then left alone.
    const bool locked = m_stateLock->isLocked();
    if (!m_stateLockProblem.isEmpty())
        VLLogWarning(locked ? m_stateLockProblem
                            : m_stateLockProblem + QStringLiteral("; what an abnormal end left is not cleaned up"));
    VLVideoController *controller = VLVideoController::sharedController();
    // Each save checks that the folder is still this program's.
    if (VLSavedVideoList *list = controller->savedVideoList()) {
        if (locked)
            list->setStateFolderLock(m_stateLock.get());
        list->setFolderWritesHeld(false);
    }
    m_previousSessionCrashed = locked && m_stateLock->previousSessionEndedAbnormally();
    if (m_previousSessionCrashed)
        VLLogWarning(QStringLiteral("The previous session did not end normally."));

    // Asked once the launch is over, never headless.
    if (!m_headless && VLNewsletter::hasQuestion() && VLNewsletter::shouldAsk(m_previousLaunchCount, m_previousSessionCrashed))
        QTimer::singleShot(0, this, [] { VLNewsletter::askForNewsletter(); });

    // What the jobs of an earlier session left beside their destinations
    // goes, cleaned up only by the program holding the state folder, in the
    // background (it may finish writing a whole file) and before any file
    // opens. Claimed late, it runs before the files not yet opened: a film
    // opened meanwhile met the same proof as it opened (VLWriteBackEvidence),
    // and one finished under it is read again as any changed source is.
    // Left to the next launch, a slow claim would leave the film half-written
    // launch after launch.
    if (!locked)
        return;
    if (late)
        VLLogWarning(QStringLiteral("The state folder answered after the launch; what an earlier session's jobs left "
                                    "beside their outputs is cleaned up now"));
    controller->runBeforeOpening([state = stateDirectory(), controller] {
        VLTemporaryOutputCleanup::removeLeftovers(state, [controller] { return controller->isOpeningStopped(); });
    });
    // The films it left incomplete are told after it: proving one whole may
    // wait on a drive that stalls, which no other film's opening needs.
    // What that telling has not told by the end of this run (a drive holds
    // it, or the program quits first) is told from the records as it ends.
    VLTemporaryOutputCleanup::willTellIncompleteFilms(stateDirectory());
    controller->runBesideOpening([state = stateDirectory()] { VLTemporaryOutputCleanup::tellIncompleteFilms(state); });
}

QString VLApplication::stateFolderClaimProblem() const
{
    // Read only once the claim has answered: its thread writes it until then.
    if (!m_stateLock || !m_claimAnswered || m_stateLock->claimProblem().isEmpty())
        return {};
    return tr("%1. Vidlore cannot make sure that it runs only once on this folder: do not start it again, in another "
              "login or session, while it runs.")
        .arg(m_stateLock->claimProblem());
}

void VLApplication::finishLaunching()
{
    VLLogInfo(QStringLiteral("%1 %2 (%3)").arg(applicationName(), versionString(), QLocale().name()));

    VLUserDefaults *defaults = VLUserDefaults::standardUserDefaults();
    // The program then runs on its defaults (the services' real addresses
    // among them): the user must hear of it.
    if (const QString problem = defaults->readProblem(); !problem.isEmpty())
        VLLogError(problem + QStringLiteral(" Running on the defaults; the file is left as it is."));
    m_previousLaunchCount = defaults->integerForKey(QString::fromLatin1(LaunchCountKey));
    defaults->setObject(m_previousLaunchCount + 1, QString::fromLatin1(LaunchCountKey));

    // Desktop notices of loaded and processed videos; headless counts as
    // never frontmost.
    m_notifications = new VLUserNotificationCenterDelegate(VLVideoController::sharedController(), QDBusConnection::sessionBus(),
                                         [this] {
                                             const auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
                                             return !m_headless && gui && gui->applicationState() == Qt::ApplicationActive;
                                         },
                                         this);

    new VLDockTileController(VLVideoController::sharedController(), QDBusConnection::sessionBus(), this);

    // Outputs on file systems without user attributes carry no mark; the
    // watch-folder helper finds them in this record instead. Set before the
    // clean-up, which may keep an optimised copy beside its file.
    const auto writtenFiles = std::make_shared<VLWrittenFileRecord>(stateDirectory() + QLatin1Char('/')
                                                                    + QLatin1String(VLWrittenFileRecord::FileName));
    // Unwritten, the record holds this session's outputs in memory, and the
    // application itself keeps them from coming back (VLHandOverFilter).
    writtenFiles->setFailureHandler([](const QString &error) {
        VLUserPrompt::shared()->presentNotice(
            QStringLiteral("Vidlore cannot keep its record of the files it wrote: %1. Until it quits, a watched folder "
                           "does not give it back its own outputs on drives that keep no file attributes (exFAT, FAT); "
                           "after that, such an output may come back as a new video.")
                .arg(error));
    });
    VLWrittenFileRecord::setShared(writtenFiles);
    // What the jobs of an earlier session left beside their destinations
    // goes, cleaned up only by the program holding the state folder, in the
    // background (it may finish writing a whole file) and before any file
    // opens; this session's jobs record theirs from here on.
    VLVideoController *controller = VLVideoController::sharedController();
    // How the quit stops the work it closes the lifecycle on: nothing opens,
    // the queue holds the next video, lookups and downloads are cancelled.
    VLWorkLifecycle &lifecycle = VLWorkLifecycle::shared();
    lifecycle.addStopper([controller] {
        controller->stopOpening();
        controller->encodingQueue()->setSuspended(true);
    });
    lifecycle.addStopper([] { VLVideo::cancelMetadataWork(); });
    // Dropped files a drive still holds are answered, not waited for.
    lifecycle.addStopper([] {
        VLMainThread::runAsync([] { VLDroppedFiles::cancelAll(QStringLiteral("Vidlore is quitting.")); });
    });
    connect(controller, &VLVideoController::completedVideosChanged, this, &VLApplication::quitIfPrintingDone,
            Qt::QueuedConnection);
    connect(controller, &VLVideoController::waitingStartsChanged, this, &VLApplication::quitIfPrintingDone,
            Qt::QueuedConnection);
    VLTemporaryOutputCleanup::startRecording(stateDirectory());
    if (VLSavedVideoList *list = controller->savedVideoList()) {
        // Lists set aside are told at every launch until taken in or
        // dismissed; one another program saved while this one ran, when
        // it is kept aside.
        connect(list, &VLSavedVideoList::listsSetAside, this,
                [this, controller](const QStringList &paths, const QString &message) {
                    VLSavedListTakeIn::ask(controller, paths, message, !m_headless);
                });
        connect(list, &VLSavedVideoList::otherListKeptAside, this,
                [](const QString &message) { VLUserPrompt::shared()->presentNotice(message); });
        // Where this session's videos are saved beside the list, and why.
        connect(list, &VLSavedVideoList::folderClaimLost, this,
                [](const QString &message) { VLUserPrompt::shared()->presentNotice(message); });
    }
    m_launched = true;
    if (m_claimAnswered) {
        applyStateFolderClaim(false);
    } else {
        // Where the claim waits out another program's (another machine's
        // left behind, for a while), the films left incomplete are told
        // from their records at once: the claim decides only whether the
        // program may act on them. A claim merely slow (a loaded machine)
        // is let be: its look tells them. A quit before either tells what
        // is not told yet.
        VLTemporaryOutputCleanup::willTellIncompleteFilms(stateDirectory());
        controller->runBesideOpening([state = stateDirectory(), answered = m_claimAnsweredProbe,
                                      waiting = m_stateLock->waitingProbe()] {
            if (claimWaitsOutAnother(answered, waiting, WaitedClaimPatience))
                VLTemporaryOutputCleanup::tellIncompleteFilmsBeforeClaim(state);
        });
        // Nothing goes into the state folder before it is known to be this
        // program's: the list is kept locally meanwhile.
        if (VLSavedVideoList *list = controller->savedVideoList())
            list->setFolderWritesHeld(true, m_stateLock->waitingProbe());
    }
    controller->restoreSavedVideos();
}

bool VLApplication::claimWaitsOutAnother(const std::function<bool()> &answered, const std::function<QString()> &waiting,
                                         std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!(answered && answered()) && waiting().isEmpty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !waiting().isEmpty();
}

QStringList VLApplication::carriedPaths(const QList<QUrl> &files, QList<QUrl> *refused)
{
    QStringList paths;
    for (const QUrl &file : files) {
        if (const std::optional<QString> path = VLFileName::pathFromURL(file))
            paths.append(*path);
        else
            refused->append(file);
    }
    return paths;
}

int VLApplication::openFiles(const QList<QUrl> &files, bool activate)
{
    QList<QUrl> refused;
    const QStringList paths = carriedPaths(files, &refused);
    if (refused.isEmpty())
        return openFiles(paths, activate);
    if (activate)
        emit mainWindowRequested();
    // The controller refuses each name it cannot carry, in the request's one
    // message with whatever else it cannot open, and opens the rest.
    QList<QUrl> urls = refused;
    for (const QString &path : std::as_const(paths))
        urls.append(QUrl::fromLocalFile(path));
    return VLVideoController::sharedController()->openVideosWithURLs(urls, VLVideoController::EndIndex);
}

int VLApplication::openFiles(const QStringList &paths, bool activate, std::function<void(int taken)> answered,
                             std::shared_ptr<VLFailureReport> failures)
{
    if (activate)
        emit mainWindowRequested();
    QList<QUrl> urls;
    for (const QString &path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        if (QFileInfo(path).suffix().compare(QLatin1String("rule"), Qt::CaseInsensitive) != 0)
            continue;
        if (m_headless)
            VLLogWarning(QStringLiteral("Rule file not imported, there is no window to confirm it in: %1").arg(path));
        else
            emit ruleFileOpened(path);
    }
    return VLVideoController::sharedController()->openVideosWithURLs(urls, VLVideoController::EndIndex,
                                                                      std::move(answered), std::move(failures));
}

void VLApplication::reopen()
{
    emit mainWindowRequested();
}

void VLApplication::sendFeedback()
{
    VLFeedbackMail::send();
}

QUrl VLApplication::webPageURL(WebPage page)
{
    switch (page) {
    case WebPage::Help:
        return VLFeedbackMail::supportSite();
    case WebPage::Website:
        return QUrl(QStringLiteral("https://vidlore.org/"));
    case WebPage::TheMovieDB:
        return QUrl(QStringLiteral("https://www.themoviedb.org/"));
    case WebPage::TheTVDB:
        return QUrl(QStringLiteral("https://thetvdb.com/"));
    case WebPage::SquaredTVArt:
        return QUrl(QStringLiteral("https://squaredtvart.tumblr.com/"));
    }
    return {};
}

void VLApplication::openWebPage(WebPage page)
{
    const QUrl url = webPageURL(page);
    const bool opened = m_urlOpener ? m_urlOpener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        VLLogWarning(QStringLiteral("Could not open %1").arg(url.toString()));
}

VLApplication::QuitConfirmation VLApplication::quitConfirmation() const
{
    const VLVideoController *controller = VLVideoController::sharedController();
    if (!controller->queuedVideos().isEmpty() || !controller->processingVideos().isEmpty())
        return {tr("Vidlore is processing videos."),
                tr("All unfinished operations will stop and unsaved changes will be lost.") + QLatin1Char('\n') +
                    tr("Do you still want to quit?")};
    if (!controller->pendingVideos().isEmpty())
        return {tr("Vidlore has unsaved videos."),
                tr("All unsaved changes will be lost.") + QLatin1Char('\n') + tr("Do you still want to quit?")};
    return {};
}

bool VLApplication::requestQuit(bool force, QString *saveError)
{
    if (m_quitting)
        return true;
    if (!force) {
        const QuitConfirmation confirmation = quitConfirmation();
        if (!confirmation.messageText.isEmpty()) {
            // Headless, nothing modal may open: the caller asks again with force.
            if (m_headless) {
                const QString message = QStringLiteral("Quit refused: %1").arg(confirmation.messageText);
                VLLogInfo(message);
                emit quitRefused(message);
                return false;
            }
            if (m_quitQuestion) {
                // The core keeps running while the question is on screen.
                m_quitQuestion(confirmation, [this](bool quit) {
                    if (quit)
                        quitAfterSaving(false, nullptr);
                });
                return false;
            }
            VLAlert alert;
            alert.messageText = confirmation.messageText;
            alert.informativeText = confirmation.informativeText;
            alert.buttons = {tr("Don't Quit"), tr("Quit")};
            if (VLUserPrompt::shared()->alert(alert).button != 1)
                return false;
        }
    }
    return quitAfterSaving(force, saveError);
}

bool VLApplication::quitAfterSaving(bool force, QString *saveError)
{
    // Saved before anything stops, so that a refused quit leaves the
    // program as it was. A state folder that does not take the list holds
    // the quit only briefly: the list is then kept locally.
    QString error;
    QString kept;
    if (VLVideoController::sharedController()->saveVideosBeforeQuit(&error, &kept)) {
        VLQuitDeadline::setExitStatus(0);
        terminate();
        return true;
    }
    if (saveError)
        *saveError = error;
    else
        VLLogError(error);
    if (force) {
        terminate();
        return true;
    }
    if (m_headless) {
        emit quitRefused(error);
        return false;
    }
    QuitConfirmation question{tr("The list of videos could not be saved."),
                              error + QLatin1Char('\n') + tr("Videos and changes since the last save will be lost."),
                              tr("Quit Anyway"), tr("Cancel")};
    if (m_quitQuestion) {
        m_quitQuestion(question, [this](bool quit) {
            if (quit)
                terminate();
        });
        return false;
    }
    VLAlert alert;
    alert.messageText = question.messageText;
    alert.informativeText = question.informativeText;
    alert.buttons = {question.quitButton, question.cancelButton};
    if (VLUserPrompt::shared()->alert(alert).button != 0)
        return false;
    terminate();
    return true;
}

void VLApplication::terminate()
{
    m_quitting = true;
    VLLogInfo(QStringLiteral("Quitting"));
    VLVideoController *controller = VLVideoController::sharedController();
    // From here on the process ends within the limit whatever its threads
    // wait in; the list was saved before.
    VLQuitDeadline::setLeftBehind([controller] { return controller->unfinishedOpenings(); });
    VLQuitDeadline::arm();
    // Nothing new begins from here on, wherever it is asked for: the queue's
    // next video or a resume, a start by a rule, over D-Bus or by a print
    // request, a lookup, a drop, an opening (a file opening while the
    // program ends would build its objects on a thread of its own while the
    // program's are taken down; those in progress go on alone, and the end
    // does not wait for them). The queued videos stay queued and are saved.
    VLWorkLifecycle::shared().close();
    VLOperationQueue *encodingQueue = controller->encodingQueue();

    // Only the running job stops; queued videos (status 1) stay queued.
    std::shared_ptr<VLJob> update;
    for (const std::shared_ptr<VLVideo> &video : controller->processingVideos()) {
        const std::shared_ptr<VLJob> job = video->job();
        // One taken from the queue just before the quit, its job not yet
        // started, is stopped by its own operation (VLVideo::runProcessing)
        // and comes back pending like one stopped here.
        if (job && job->status() == VLJobStatusQueued)
            controller->keepInterruptedVideo(video);
        if (!job || job->status() < VLJobStatusProcessing)
            continue;
        if (isInPlaceUpdate(job)) {
            update = job;
        } else {
            // Its conversion did not finish: it comes back pending.
            controller->keepInterruptedVideo(video);
            job->cancel();
        }
    }

    // Wait off the main thread: the ending job and the open queue still
    // need it.
    QList<std::shared_ptr<VLOperation>> running;
    for (const std::shared_ptr<VLOperation> &operation : encodingQueue->operations()) {
        if (operation->isExecuting())
            running.append(operation);
    }
    QThread *waiter = QThread::create([this, running, update, controller] {
        const auto deadline = std::chrono::steady_clock::now() + OrderlyEndPatience;
        const auto progressOf = [](const std::shared_ptr<VLJob> &job) {
            return job->progress() ? job->progress()->fractionCompleted() : 0.0;
        };
        double lastProgress = update ? progressOf(update) : 0;
        auto lastMove = std::chrono::steady_clock::now();
        for (const std::shared_ptr<VLOperation> &operation : running) {
            while (!operation->isFinished()) {
                const auto now = std::chrono::steady_clock::now();
                if (update && progressOf(update) != lastProgress) {
                    lastProgress = progressOf(update);
                    lastMove = now;
                }
                if (update && now - lastMove < StalledUpdateLimit) {
                    VLQuitDeadline::postpone(now + VLQuitDeadline::Limit);
                } else if (now > deadline) {
                    VLLogWarning(update ? QStringLiteral("The running update of a file in place has not moved for "
                                                         "%1 s; it is left to the next launch")
                                              .arg(StalledUpdateLimit.count())
                                        : QStringLiteral("The running conversion did not stop in time"));
                    VLQuitDeadline::noteWorkLeftRunning();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // The open and print requests answered before the quit (no new one
        // is taken while quitting), each at most until the deadline: one may
        // wait on a drive that does not answer.
        const auto until = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        bool idle = controller->waitUntilIdle(until);
        while (idle && scriptingQueue()->operationCount() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle = idle && scriptingQueue()->operationCount() == 0;
        if (!idle) {
            VLLogWarning(QStringLiteral("Requests that wait on a drive are left behind"));
            VLQuitDeadline::noteWorkLeftRunning();
        }
        // The work begun before the quit: the ending conversion, lookups,
        // drops being read and applied.
        if (!VLWorkLifecycle::shared().waitUntilIdle(until)) {
            VLLogWarning(QStringLiteral("Still running at the end: %1")
                             .arg(VLWorkLifecycle::shared().runningWork().join(QStringLiteral(", "))));
            VLQuitDeadline::noteWorkLeftRunning();
        }
        // The films left incomplete whose look did not end in time are told
        // from their records, before the end.
        VLTemporaryOutputCleanup::tellIncompleteFilmsNotTold(stateDirectory(),
                                                             [this](const QString &message) { tellAtQuit(message); });
        VLMainThread::runAsync([this] { finishTerminating(); });
    });
    connect(waiter, &QThread::finished, waiter, &QObject::deleteLater);
    waiter->start();
}

void VLApplication::tellAtQuit(const QString &message)
{
    std::fprintf(stderr, "vidlore: %s\n", qPrintable(message));
    std::fflush(stderr);
    // Logged and sent as the Error signal; the window is closing, so no
    // dialog (the base prompt's own behaviour).
    VLUserPrompt::shared()->VLUserPrompt::presentError(message);
    if (!VLMainThread::isMainThread()) {
        VLMainThread::runAsync([this, message] {
            if (m_notifications)
                m_notifications->deliverNoticeBeforeEnd(applicationName(), message);
        });
        return;
    }
    if (m_notifications)
        m_notifications->deliverNoticeBeforeEnd(applicationName(), message);
}

void VLApplication::finishTerminating()
{
    QString error;
    QString kept;
    const bool saved = VLVideoController::sharedController()->saveVideosBeforeQuit(&error, &kept);
    if (!saved)
        tellAtQuit(error);
    else if (!kept.isEmpty())
        tellAtQuit(kept);
    // A save given up, or the claim, still waits in a call on the state
    // folder's drive: the process ends without taking down what it uses.
    if (!kept.isEmpty() || !error.isEmpty() || !m_claimAnswered)
        VLQuitDeadline::noteWorkLeftRunning();
    VLQuitDeadline::setExitStatus(saved ? 0 : 1);
    if (const QString left = VLQuitDeadline::leftBehindText(VLQuitDeadline::leftBehind()); !left.isEmpty())
        VLUserPrompt::shared()->VLUserPrompt::presentError(left);
    // Nothing outside the process is held from here on: the marker removed
    // (for a while at most), the state folder's claim and the bus name let
    // go of, so that a launch may take them while this one ends.
    VLQuitDeadline::releaseHolds(true);
    VLFeedbackMail::removeAttachment();
    // A list that could not be saved is a failed end.
    const auto exit = [saved] {
        // The log may be on that drive too: its writer is then left as it is.
        if (!VLLogger::sharedLogger()->flush(std::chrono::seconds(1)))
            VLQuitDeadline::noteWorkLeftRunning();
        QCoreApplication::exit(saved ? 0 : 1);
    };
    // The helper keeps running after the application only while it watches.
    if (VLFolderWatcherHandler *handler = VLFolderWatcherHandler::existingHandler())
        handler->disconnectHelperIfNotNeeded(exit);
    else
        exit();
}
