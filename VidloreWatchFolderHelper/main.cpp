// vidlore-watchfolder-helper: watches folders for Vidlore and hands new
// videos to it. Serves org.vidlore.WatchFolderHelper1 on the session bus.
#include "VLHelperSettings.h"
#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLWatchFolderHelperAppDelegate.h"
#include "VLWatchFolderHelperProtocol.h"

#include <VLMedia/files/VLWrittenFileRecord.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>

#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(VLHelperSettings::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(VLHelperSettings::Domain));

    // 1. The logger, with the helper's own files and level.
    VLLogger *logger = VLLogger::sharedLogger();
    logger->configure(VLHelperSettings::logDirectory(), QString::fromLatin1(VLWatchFolderHelperProtocol::ServiceName),
                      [] { return VLHelperSettings::settings(); });

    // 2. The application. Started without a display (from a terminal or
    // activated in a session without one) it watches all the same; only the
    // chooser is missing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    VLSandboxHelper::setSharedSettingsDomain([] { return VLHelperSettings::settings(); });
    VLWrittenFileRecord::setShared(std::make_shared<VLWrittenFileRecord>(VLHelperSettings::applicationWrittenFileRecord()));
    qDBusRegisterMetaType<QList<QVariantMap>>();

    // 3. The object, then the name: calls wait in the connection until the
    // loop runs.
    VLWatchFolderHelperAppDelegate delegate;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VLLogError(QStringLiteral("No D-Bus session bus: %1").arg(bus.lastError().message()));
        logger->flush();
        return 1;
    }
    if (!bus.registerObject(QString::fromLatin1(VLWatchFolderHelperProtocol::ObjectPath), &delegate,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QString::fromLatin1(VLWatchFolderHelperProtocol::ServiceName))) {
        VLLogError(QStringLiteral("Could not take the bus name %1: %2")
                       .arg(QString::fromLatin1(VLWatchFolderHelperProtocol::ServiceName), bus.lastError().message()));
        logger->flush();
        return 1;
    }

    // 4. The main loop, with launching finished from inside it.
    QMetaObject::invokeMethod(&delegate, &VLWatchFolderHelperAppDelegate::applicationDidFinishLaunching,
                              Qt::QueuedConnection);
    const int status = app.exec();
    logger->flush();
    return status;
}
