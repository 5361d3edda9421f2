#include "StandInHelper.h"

#include <QDBusMetaType>
#include <QTimer>
#include <QUuid>

namespace vltest {

StandInHelper::StandInHelper(const QString &address)
    : m_connectionName(QStringLiteral("stand-in-helper-") + QUuid::createUuid().toString(QUuid::Id128))
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    m_registered = bus.registerObject(QStringLiteral("/org/vidlore/VidloreWatchFolderHelper"), this,
                                      QDBusConnection::ExportAllSlots) &&
                   bus.registerService(QStringLiteral("org.vidlore.VidloreWatchFolderHelper"));
}

StandInHelper::~StandInHelper()
{
    leave();
}

void StandInHelper::leave()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StandInHelper::VersionCheck(qlonglong required)
{
    Q_UNUSED(required);
    return true;
}

QList<QVariantMap> StandInHelper::GetWatchFolders()
{
    if (listDelayMs <= 0)
        return folders;
    setDelayedReply(true);
    const QDBusMessage request = message();
    const QString name = m_connectionName;
    const QList<QVariantMap> answer = folders;
    QTimer::singleShot(listDelayMs, this, [request, name, answer] {
        QDBusConnection(name).send(request.createReply(QVariant::fromValue(answer)));
    });
    return {};
}

QString StandInHelper::GetLogString()
{
    if (silentLog)
        setDelayedReply(true); // and never answered
    return QStringLiteral("helper log");
}

QVariantMap StandInHelper::AddWatchFolder()
{
    ++addCalls;
    setDelayedReply(true);
    if (onAdd)
        QTimer::singleShot(0, this, onAdd);
    return {};
}

void StandInHelper::RemoveWatchFolder(const QString &uuid)
{
    Q_UNUSED(uuid);
}

void StandInHelper::SetAutostart(bool autostart, const QString &uuid)
{
    Q_UNUSED(autostart);
    Q_UNUSED(uuid);
}

void StandInHelper::Quit()
{
    ++quitCalls;
}

} // namespace vltest
