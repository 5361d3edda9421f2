#include "VLLogger.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(QStringLiteral("VidloreWatchFolderHelper"));
    QCoreApplication app(argc, argv);
    VLLogger::sharedLogger()->log(4, QStringLiteral("%1 started").arg(QCoreApplication::applicationName()));
    return 0;
}
