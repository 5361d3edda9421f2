#include <VLMedia/VLMedia.h>

#include "VLLogger.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(QStringLiteral("Vidlore"));
    QCoreApplication app(argc, argv);

    VLLogger *logger = VLLogger::sharedLogger();
    VLMedia::sharedMedia()->setLogCallback([logger](const VLLogRecord &record) {
        logger->log(record.flag, record.message);
    });
    logger->log(4, QStringLiteral("%1 %2 started").arg(QCoreApplication::applicationName(), QStringLiteral(VIDLORE_VERSION)));
    return 0;
}
