/*
 * Plays the helper's side of the bus for tests, which choose through public fields whether a call
 * is answered at once, later or not at all. Slots count some of the calls and use QDBusContext's
 * delayed replies to return without sending a value. Folder-list requests held that way wait until
 * answerHeldLists() replies to them, and deliverTo() afterwards lets a test know those replies
 * were handled.
 */
#include "StandInHelper.h"

#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QTimer>
#include <QUuid>

namespace vltest {

StandInHelper::StandInHelper(const QString &address)
    : m_connectionName(QStringLiteral("stand-in-helper-") + QUuid::createUuid().toString(QUuid::Id128))
{
    // QtDBus can marshal the list GetWatchFolders() returns only if its type is registered.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    // The object is exported before the name is claimed, so a caller that sees the name finds the
    // object too.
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
    ++listCalls;
    if (!holdList)
        return folders;
    // With a delayed reply the value returned below is not sent; the stored message is what the
    // later reply is made from.
    setDelayedReply(true);
    m_heldLists.append(message());
    return {};
}

void StandInHelper::answerHeldLists()
{
    for (const QDBusMessage &request : std::as_const(m_heldLists))
        QDBusConnection(m_connectionName).send(request.createReply(QVariant::fromValue(folders)));
    m_heldLists.clear();
}

void StandInHelper::deliverTo(const QDBusConnection &link)
{
    // A stand-in that has left the bus sent everything before it went.
    const QDBusConnection own(m_connectionName);
    if (own.isConnected())
        own.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    link.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    handlePostedEvents();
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
    // The zero timer runs onAdd from the event loop after this slot has returned, so a callback
    // may leave the bus without doing so inside the call.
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
