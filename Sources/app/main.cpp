#include "VLLogger.h"
#include "VLRunningInstance.h"
#include "VLTerminationSignals.h"
#include "VLWindowSystem.h"

#include "core/application/VLApplication.h"
#include "core/application/VLQuitDeadline.h"
#include "core/controller/VLVideoController.h"
#include "core/dbus/VLDBusServer.h"
#include "core/video/VLVideo.h"
#include "core/watchfolder/VLFolderWatcherHandler.h"
#include "services/http/VLNetworkThread.h"
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/mainwindow/VLWindowPrompt.h"
#include "ui/newsletter/VLNewsletterAlert.h"
#include "ui/preferences/VLFolderWatcherHandlerLink.h"
#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/files/VLFileName.h>
#include <VLMedia/platform/VLSettings.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QDBusConnection>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// The file an argument names, as a file: URL by its bytes: a path (made
// absolute against the working folder), or a file: URI as it was given. A
// name the program cannot carry keeps its bytes, percent-encoded, so that
// the program that opens it refuses that name alone and says why, as it does
// for every other way files come in.
QUrl fileURLOfArgument(const QByteArray &argument)
{
    if (argument.startsWith("file:"))
        return QUrl::fromEncoded(argument);
    QByteArray path = argument;
    if (!path.startsWith('/')) {
        QByteArray folder(4096, '\0');
        while (!::getcwd(folder.data(), size_t(folder.size())) && errno == ERANGE && folder.size() < (1 << 20))
            folder.resize(folder.size() * 2);
        folder.truncate(qsizetype(std::strlen(folder.constData())));
        path = folder + '/' + path;
    }
    if (VLFileName::canCarry(path))
        return QUrl::fromLocalFile(QFileInfo(QFile::decodeName(path)).absoluteFilePath());
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

// The end of a launch that did not become the program: nothing of it needs
// taking down, while the bus connection's thread may still be handling a
// message (the running program's name going away as it ends), which the
// teardown at exit would meet half gone.
[[noreturn]] void endLaunch(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(VLApplication::applicationName());
    QCoreApplication::setApplicationVersion(VLApplication::versionString());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prepares video files for media libraries."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run without windows, driven over D-Bus."));
    const QCommandLineOption printOption(QStringLiteral("print"), QStringLiteral("Process the files unattended."));
    const QCommandLineOption noHelperOption(QStringLiteral("no-helper"),
                                            QStringLiteral("Leave the watch-folder helper alone."));
    parser.addOptions({headlessOption, printOption, noHelperOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Video files or folders to open."),
                                 QStringLiteral("[FILE...]"));
    QStringList arguments;
    // Decoded, such a name would come back as another file's: it is kept by
    // its bytes, apart from the options.
    QList<QByteArray> uncarriedNames;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !VLFileName::canCarry(argv[i])) {
            uncarriedNames.append(QByteArray(argv[i]));
            continue;
        }
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }

    // The command line is read before anything needs a display: a wrong
    // option, the usage, the version and headless runs never ask for one.
    const bool parsed = parser.parse(arguments);
    const bool headless = parsed && parser.isSet(headlessOption);
    const bool answersOnly = parsed && (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))
                                        || parser.isSet(versionOption));
    const bool withWindows = parsed && !headless && !answersOnly;
    std::unique_ptr<QCoreApplication> app = VLWindowSystem::makeApplication(argc, argv, withWindows);
    if (!parsed) {
        std::fprintf(stderr, "vidlore: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return 2;
    }
    if (answersOnly)
        parser.process(*app); // prints and ends the program

    // Each name is refused on its own, in the window, by the program that
    // opens the files (this one, or the one running); the others open.
    QList<QUrl> files;
    for (const QString &argument : parser.positionalArguments()) {
        if (argument.isEmpty()) {
            std::fprintf(stderr, "vidlore: an empty argument names no file; it is left out\n");
            continue;
        }
        files.append(fileURLOfArgument(QFile::encodeName(argument)));
    }
    for (const QByteArray &name : std::as_const(uncarriedNames))
        files.append(fileURLOfArgument(name));
    const bool print = parser.isSet(printOption);

    // Without a display the files can still go to a running program; this
    // one cannot become it.
    const bool displayMissing = withWindows && VLWindowSystem::displayMissing();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (displayMissing)
            std::fprintf(stderr, "vidlore: %s\n", qPrintable(VLWindowSystem::displayMissingText()));
        else
            std::fprintf(stderr, "vidlore: no D-Bus session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QString handOverError;
    switch (VLRunningInstance::takeNameOrHandOver(bus, files, print, !displayMissing, &handOverError)) {
    case VLRunningInstance::Outcome::TookName:
        break;
    case VLRunningInstance::Outcome::HandedOver:
        endLaunch(0);
    case VLRunningInstance::Outcome::NoneRunning:
        if (!handOverError.isEmpty())
            handOverError += QStringLiteral("; ");
        std::fprintf(stderr, "vidlore: %s%s\n", qPrintable(handOverError), qPrintable(VLWindowSystem::displayMissingText()));
        endLaunch(1);
    case VLRunningInstance::Outcome::StillQuitting:
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(handOverError));
        if (withWindows)
            QMessageBox::warning(nullptr, VLApplication::applicationName(), handOverError);
        endLaunch(1);
    case VLRunningInstance::Outcome::Failed:
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(handOverError));
        endLaunch(1);
    }

    // From here on this process is the instance on this bus, until it gives
    // the name back explicitly at its end (VLQuitDeadline::releaseHolds),
    // after the state folder's claim taken below.
    VLQuitDeadline::addRelease([bus](bool) { VLDBusServer::releaseService(bus); });
    // Another one may
    // run on the same files from another session (a second login, a remote
    // shell): its list, logs and crash marker are left alone.
    VLApplication *application = VLApplication::sharedApplication();
    if (QString refusal; !application->claimStateFolder(&refusal)) {
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(refusal));
        if (!headless)
            QMessageBox::critical(nullptr, VLApplication::applicationName(), refusal);
        endLaunch(1);
    }
    if (const QString problem = application->stateFolderClaimProblem(); !problem.isEmpty())
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(problem));
    VLLogger *logger = VLLogger::sharedLogger();
    logger->configure(VLLogger::defaultLogDirectory(), QStringLiteral("org.vidlore.Vidlore"),
                      [] { return VLSettings::applicationSettings(); });
    VLMedia::sharedMedia()->setLogCallback([logger](const VLLogRecord &record) {
        if (VLLogger::isLogging(record.flag))
            logger->log(record.flag, record.message);
    });

    VLApplication::registerDefaults();
    application->setHeadless(headless);
    // Calls wait in the bus connection until the event loop runs, so the
    // objects are there before the first is handled.
    VLDBusServer server(bus);
    server.registerObjects();

    VLTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &VLTerminationSignals::received, application, [application](int signalNumber) {
        VLLogger::sharedLogger()->log(VLLoggerFlagInfo, QStringLiteral("Received signal %1").arg(signalNumber));
        application->requestQuit(true);
    });

    // The windows, unless headless; the prompt shows errors on the window.
    std::unique_ptr<VLMainWindowController> mainWindow;
    VLFolderWatcherHandlerLink watchFolderLink;
    if (!headless) {
        QApplication::setQuitOnLastWindowClosed(false);
        VLMainWindowController::registerDefaults();
        VLPreferencesWindowController::setRulesPaneFactory([] { return new VLRulesPreferencesViewController; });
        mainWindow = std::make_unique<VLMainWindowController>(VLVideoController::sharedController());
        auto *windowPrompt = new VLWindowPrompt(mainWindow.get(), mainWindow.get());
        VLUserPrompt::setShared(windowPrompt);
        // The errors shown on the window reach D-Bus clients too.
        QObject::connect(windowPrompt, &VLUserPrompt::errorPresented, &server, &VLDBusServer::errorReported,
                         Qt::QueuedConnection);
        VLPreferencesContext preferences;
        preferences.watchFolderLink = &watchFolderLink;
        VLPreferencesWindowController::setSharedContext(preferences);
        QObject::connect(mainWindow.get(), &VLMainWindowController::showPreferencesRequested, mainWindow.get(),
                         [] { VLPreferencesWindowController::sharedController()->showWindow(); });
        application->setQuitQuestion([window = mainWindow.get()](const VLApplication::QuitConfirmation &confirmation,
                                                                 std::function<void(bool)> answer) {
            window->askToQuit(confirmation.messageText, confirmation.informativeText, std::move(answer),
                              confirmation.quitButton, confirmation.cancelButton);
        });
        QObject::connect(application, &VLApplication::ruleFileOpened, mainWindow.get(), [](const QString &path) {
            VLPreferencesWindowController::sharedController()->openRuleFile(path);
        });
        mainWindow->show();
        VLNewsletter::setQuestion([](const QString &address) { return VLNewsletterAlert::ask(address); });
    }

    application->finishLaunching();
    // The link to the watch-folder helper; with --no-helper it is made only
    // when a preferences pane needs it, and then leaves the helper alone.
    VLFolderWatcherHandler::setManagesHelper(!parser.isSet(noHelperOption));
    if (!parser.isSet(noHelperOption))
        VLFolderWatcherHandler::sharedHandler();
    if (print) {
        // Started for the print request alone: it ends once that is done.
        application->setQuitsWhenPrinted(headless);
        application->printFiles(files);
    } else if (!files.isEmpty()) {
        application->openFiles(files, true);
    }
    const int status = app->exec();
    // Within the quit's bound (VLQuitDeadline): what does not end in time is
    // left to the end of the process.
    // Lookups or transfers that did not stop would meet the objects they use
    // taken down, as a running opening would.
    if (!VLVideo::stopMetadataWork(1000)) {
        VLLogWarning(QStringLiteral("Online lookups still running at the end"));
        VLQuitDeadline::noteWorkLeftRunning();
    }
    if (!VLNetworkThread::sharedThread()->stop(1000)) {
        VLLogWarning(QStringLiteral("Network transfers still running at the end"));
        VLQuitDeadline::noteWorkLeftRunning();
    }
    // An opening that still waits on its drive or works on its file, or a
    // job left running, would meet the program's objects taken down: the
    // process ends without them.
    if (VLQuitDeadline::endsAbruptly())
        VLQuitDeadline::endNow(QStringLiteral("Work still runs at the end"));
    return status;
}
