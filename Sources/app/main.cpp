#include "VLLogger.h"
#include "VLTerminationSignals.h"

#include "core/application/VLApplication.h"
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
#include <VLMedia/platform/VLSettings.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

bool hasOption(int argc, char *argv[], std::initializer_list<const char *> names)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        for (const char *name : names) {
            if (std::strcmp(argv[i], name) == 0)
                return true;
        }
    }
    return false;
}

QString absolutePath(const QString &argument)
{
    if (argument.startsWith(QLatin1String("file:"))) {
        const QUrl url(argument);
        if (url.isLocalFile())
            return QFileInfo(url.toLocalFile()).absoluteFilePath();
    }
    return QFileInfo(argument).absoluteFilePath();
}

// The second instance's whole job: hand the files to the running one.
int forwardToRunningInstance(const QDBusConnection &bus, const QStringList &paths, bool print)
{
    QVariantMap platformData;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        platformData.insert(QStringLiteral("activation-token"), token);
    const QString startupID = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupID.isEmpty())
        platformData.insert(QStringLiteral("desktop-startup-id"), startupID);
    if (print)
        platformData.insert(QStringLiteral("vidlore-print"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(VLDBusServer::ServiceName), QString::fromLatin1(VLDBusServer::ObjectPath),
        QStringLiteral("org.freedesktop.Application"), paths.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (paths.isEmpty()) {
        call << platformData;
    } else {
        QStringList uris;
        for (const QString &path : paths)
            uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        call << uris << platformData;
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(VLApplication::applicationName());
    QCoreApplication::setApplicationVersion(VLApplication::versionString());

    // Headless runs need no display, nor do the usage and the version, which
    // are printed before anything else happens; otherwise the windows'
    // application object (there is no main window yet).
    const bool headless = hasOption(argc, argv, {"--headless"});
    const bool answersOnly = hasOption(argc, argv, {"-h", "-?", "--help", "--help-all", "-v", "--version"});
    std::unique_ptr<QCoreApplication> app;
    if (headless || answersOnly) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        QGuiApplication::setDesktopFileName(QStringLiteral("org.vidlore.Vidlore"));
        app = std::make_unique<QApplication>(argc, argv);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prepares video files for media libraries."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run without windows, driven over D-Bus."));
    const QCommandLineOption printOption(QStringLiteral("print"), QStringLiteral("Process the files unattended."));
    const QCommandLineOption noHelperOption(QStringLiteral("no-helper"),
                                            QStringLiteral("Leave the watch-folder helper alone."));
    parser.addOptions({headlessOption, printOption, noHelperOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Video files or folders to open."),
                                 QStringLiteral("[FILE...]"));
    parser.process(*app);

    QStringList paths;
    for (const QString &argument : parser.positionalArguments())
        paths.append(absolutePath(argument));
    const bool print = parser.isSet(printOption);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "vidlore: no D-Bus session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!VLDBusServer::registerService(bus))
        return forwardToRunningInstance(bus, paths, print);

    // From here on this process is the instance on this bus. Another one may
    // run on the same files from another session (a second login, a remote
    // shell): its list, logs and crash marker are left alone.
    VLApplication *application = VLApplication::sharedApplication();
    if (QString refusal; !application->claimStateFolder(&refusal)) {
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(refusal));
        if (!headless)
            QMessageBox::critical(nullptr, VLApplication::applicationName(), refusal);
        return 1;
    }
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
        for (const QString &path : paths)
            application->printFile(path);
    } else if (!paths.isEmpty()) {
        application->openFiles(paths, true);
    }
    const int status = app->exec();
    if (!VLVideo::stopMetadataWork(5000))
        VLLogWarning(QStringLiteral("Online lookups still running at the end"));
    if (!VLNetworkThread::sharedThread()->stop(5000))
        VLLogWarning(QStringLiteral("Network transfers still running at the end"));
    return status;
}
