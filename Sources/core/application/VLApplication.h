#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include "core/application/VLStateFolderLock.h"

class VLFailureReport;
class VLOperationQueue;
class VLUserNotificationCenterDelegate;
class VLVideo;

// The application object: the requests the desktop sends (open, print,
// reopen, quit), the queues the whole program shares, and the launch and
// quit bookkeeping. One per process, made and driven on the main thread
// unless a member says otherwise.
class VLApplication : public QObject {
    Q_OBJECT

public:
    static VLApplication *sharedApplication();

    // Registers the defaults of new videos (preset, optimise, library, Trash).
    static void registerDefaults();

    // The Movies folder's "Vidlore" subfolder, symbolic links resolved: where
    // converted videos go by default. Any thread.
    static QString defaultDestinationFolder();
    // The user's Movies folder, symbolic links resolved. Any thread.
    static QString moviesFolder();
    static QString applicationName();
    // "<short version>.<build>", e.g. "0.1.0.1".
    static QString versionString();
    // Always true here: installed programs need no moving. The watch-folder
    // pane asks before adding a folder.
    static bool isInApplicationsFolder() { return true; }
    // $XDG_STATE_HOME/vidlore: the saved list, the crash marker and the logs.
    static QString stateDirectory();
    // While the state folder's claim has not answered: waits until it
    // answers (`answered`), is found waiting out another program's
    // (`waiting`, VLStateFolderLock::waitingProbe) or `patience` has passed;
    // true where it is waiting out another's (or was). Any thread.
    static bool claimWaitsOutAnother(const std::function<bool()> &answered, const std::function<QString()> &waiting,
                                     std::chrono::milliseconds patience);

    // The one concurrent queue every online client completes on. Any thread.
    VLOperationQueue *networkingQueue();
    // Threads of their own for print requests and scripting commands, which
    // wait for other queues' work.
    VLOperationQueue *scriptingQueue();

    void setHeadless(bool headless) { m_headless = headless; }
    bool isHeadless() const { return m_headless; }

    // Claims the state folder for this program (VLStateFolderLock), before
    // anything in it is touched, on a thread of its own: the folder's drive
    // may not answer. Waits a moment for the answer. False, with the reason
    // to tell the user, when another program runs on the same folder: this
    // one must end. Answered later, the claim is applied then (and another
    // program's makes this one quit), and until it is, nothing is written
    // into the folder.
    bool claimStateFolder(QString *refusal);
    // After the claim: why no claim outside the folder could be made (the
    // program then runs, and presents this once launched); "" when it was.
    QString stateFolderClaimProblem() const;
    // The launch: the launch line, the launch count, the crash marker and
    // the saved list. Called once by main after the logger is set up.
    void finishLaunching();
    bool previousSessionCrashed() const { return m_previousSessionCrashed; }

    // Open-files request: every path goes to the video controller, which
    // keeps the supported ones; `activate` raises the main window. Returns at
    // once, without looking at the files; `answered` gets how many paths may
    // be opened (VLVideoController::openVideosWithURLs; a missing one is
    // presented as an error).
    // `failures`, when given, is the report of the request the paths belong
    // to (VLVideoController::openVideosWithURLs).
    int openFiles(const QStringList &paths, bool activate, std::function<void(int taken)> answered = {},
                  std::shared_ptr<VLFailureReport> failures = {});
    // The same for file: URLs by their bytes (the command line): one whose
    // name the program cannot carry is refused and told with the others.
    int openFiles(const QList<QUrl> &files, bool activate);
    // Print request: opens the files, waits for each one's metadata work and
    // queues it for processing unattended. Returns at once; false while
    // quitting. The files that cannot be opened are told in one message.
    bool printFiles(const QStringList &paths, std::shared_ptr<VLFailureReport> failures = {});
    bool printFiles(const QList<QUrl> &files);
    // A program started for a print request alone (headless): it quits once
    // every printed file has been opened or refused and nothing is queued or
    // converting any more.
    void setQuitsWhenPrinted(bool quits) { m_quitsWhenPrinted = quits; }
    void reopen();
    // The feedback mail with the application log attached (menu action and
    // the D-Bus action "send-feedback").
    void sendFeedback();

    // The Help menu's web pages, opened in the default browser.
    enum class WebPage { Help, Website, TheMovieDB, TheTVDB, SquaredTVArt };
    static QUrl webPageURL(WebPage page);
    void openHelp() { openWebPage(WebPage::Help); }
    void openWebsite() { openWebPage(WebPage::Website); }
    void openTMDB() { openWebPage(WebPage::TheMovieDB); }
    void openTVDB() { openWebPage(WebPage::TheTVDB); }
    void openSquaredTVArt() { openWebPage(WebPage::SquaredTVArt); }
    // Where the pages go; by default the desktop's browser. Tests put a
    // recorder here.
    using URLOpener = std::function<bool(const QUrl &url)>;
    void setURLOpener(URLOpener opener) { m_urlOpener = std::move(opener); }
    // False when the quit is refused: a headless Quit(false) while the
    // confirmation would show, or "Don't Quit", or not yet decided: the
    // windowed program's question is on screen and quits on "Quit". On true
    // the program ends once the running job has stopped and the list is saved.
    //
    // The list is saved before anything stops. When that fails the quit is
    // refused ("Quit Anyway" or "Cancel" in the window) unless forced;
    // `saveError` (naming the list and the reason) is set either way, and
    // the caller reports it; without `saveError` it is logged.
    bool requestQuit(bool force, QString *saveError = nullptr);
    bool isQuitting() const { return m_quitting; }

    // The confirmation a quit needs now; empty when none.
    struct QuitConfirmation {
        QString messageText;
        QString informativeText;
        // The buttons' titles; empty: "Quit" and "Don't Quit".
        QString quitButton;
        QString cancelButton;
    };
    QuitConfirmation quitConfirmation() const;
    // How the windowed program asks: `question` shows the confirmation and
    // returns at once; its answer (true: quit) comes later through `answer`.
    // Without one, the installed user prompt is asked and answers at once.
    using QuitQuestion = std::function<void(const QuitConfirmation &confirmation, std::function<void(bool quit)> answer)>;
    void setQuitQuestion(QuitQuestion question) { m_quitQuestion = std::move(question); }

signals:
    void quitRefused(const QString &message);
    // An open request that activates, or a reopen: the main window comes forward.
    void mainWindowRequested();
    // A rule file in an open request, with windows: the window shell asks
    // whether to import it.
    void ruleFileOpened(const QString &path);

protected:
    explicit VLApplication(QObject *parent = nullptr);
    ~VLApplication() override;

private:
    void openWebPage(WebPage page);
    // Main thread: the state folder's claim answered; applied once the
    // launch has come so far (applyStateFolderClaim).
    void stateFolderClaimed(VLStateFolderLock::Result result, const QString &problem);
    // What hangs on the claim: the saved list's writes into the folder, the
    // crash marker's reading, the clean-up of an earlier session's leftovers
    // (not after a late claim: files may have opened).
    void applyStateFolderClaim(bool late);
    // One file of a print request (scripting queue); `failures` is the
    // request's report.
    void printFile(const QString &path, std::shared_ptr<VLFailureReport> failures);
    bool printFiles(const QStringList &paths, const QList<QUrl> &refused, std::shared_ptr<VLFailureReport> failures);
    // The local paths of `files`; those whose name no path can carry go to `refused`.
    static QStringList carriedPaths(const QList<QUrl> &files, QList<QUrl> *refused);
    // The print request's destination: the default folder for "beside the
    // source", the Movies folder for one inside the printed item.
    static void fixPrintDestination(VLVideo &video, const QString &path);
    void finishPrinting(const std::shared_ptr<VLVideo> &video, const QString &path);
    bool quitAfterSaving(bool force, QString *saveError);
    void terminate();
    void finishTerminating();
    // Tells, at quit, what the save of the list said (kept elsewhere, or
    // lost): on the standard error, as the desktop's notification and as
    // the D-Bus Error signal. Any thread: from another, the signal goes out
    // ahead of what the main thread was asked to do after the call.
    void tellAtQuit(const QString &message);
    // Main thread: a file of a print request has been handled.
    void printEnded();
    void quitIfPrintingDone();

    bool m_headless = false;
    bool m_quitting = false;
    bool m_quitsWhenPrinted = false;
    // Files of print requests not yet handled; main thread.
    int m_printsRunning = 0;
    VLUserNotificationCenterDelegate *m_notifications = nullptr;
    bool m_previousSessionCrashed = false;
    qint64 m_previousLaunchCount = 0;
    bool m_claimAnswered = false;
    // Any thread: whether the claim's own thread has answered.
    std::function<bool()> m_claimAnsweredProbe;
    bool m_launched = false;
    std::unique_ptr<VLStateFolderLock> m_stateLock;
    // Why the state folder could not be locked, when the program runs anyway.
    QString m_stateLockProblem;
    QuitQuestion m_quitQuestion;
    URLOpener m_urlOpener;
};
