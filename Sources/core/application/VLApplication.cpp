#include "core/application/VLApplication.h"

#include <QStandardPaths>

VLApplication::VLApplication(QObject *parent)
    : QObject(parent)
{
}

VLApplication *VLApplication::sharedApplication()
{
    static VLApplication *application = new VLApplication();
    return application;
}

QString VLApplication::defaultDestinationFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Vidlore");
}

QString VLApplication::applicationName()
{
    return QStringLiteral("Vidlore");
}

VLOperationQueue *VLApplication::networkingQueue()
{
    return nullptr;
}

bool VLApplication::isHeadless() const
{
    return true;
}

void VLApplication::openFiles(const QStringList &paths, bool activate)
{
    Q_UNUSED(paths);
    Q_UNUSED(activate);
}

void VLApplication::printFile(const QString &path)
{
    Q_UNUSED(path);
}

void VLApplication::reopen()
{
}

bool VLApplication::requestQuit(bool force)
{
    Q_UNUSED(force);
    return true;
}
