/*
 * Puts the program's objects on the session bus and carries what it sends there: replies, errors
 * and property changes. Two adaptors sit on one root object, which registerObjects exports, while
 * taking and giving back the bus name are static steps that need only a connection. Slots hand
 * their call message to the reply methods, which send over the connection the server keeps. Both
 * error replies log their text, but only replyError also emits errorReported.
 */
#include "core/dbus/VLDBusServer.h"

#include "core/dbus/VLApplicationAdaptor.h"
#include "core/dbus/VLVideoObjectRegistry.h"
#include "core/dbus/VLVidloreAdaptor.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {
VLDBusServer *sharedServer = nullptr;
}

VLDBusServer::VLDBusServer(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_root(new QObject(this))
    , m_registry(new VLVideoObjectRegistry(this))
{
    sharedServer = this;
    // Signals with object paths are relayed before any call has registered
    // the type.
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusVariant>();
    // Both adaptors are children of m_root: ExportAdaptors looks for them there, and they are
    // deleted with it.
    new VLApplicationAdaptor(m_root, this);
    new VLVidloreAdaptor(m_root, this);
    // Errors the program presents reach D-Bus clients as the Error signal.
    connect(VLUserPrompt::shared(), &VLUserPrompt::errorPresented, this, &VLDBusServer::errorReported,
            Qt::QueuedConnection);
}

VLDBusServer::~VLDBusServer()
{
    // Clears the pointer only if it still names this object, so the end of an older server does
    // not hide a newer one.
    if (sharedServer == this)
        sharedServer = nullptr;
}

VLDBusServer *VLDBusServer::shared()
{
    return sharedServer;
}

bool VLDBusServer::registerObjects()
{
    if (!m_connection.registerObject(QString::fromLatin1(ObjectPath), m_root, QDBusConnection::ExportAdaptors)) {
        VLLogError(QStringLiteral("Could not export %1 on the session bus: %2")
                       .arg(QString::fromLatin1(ObjectPath), m_connection.lastError().message()));
        return false;
    }
    return true;
}

void VLDBusServer::releaseService(const QDBusConnection &connection)
{
    QDBusMessage release = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << QString::fromLatin1(ServiceName);
    [[maybe_unused]] const QDBusMessage reply = connection.call(release, QDBus::Block, 1000);
}

bool VLDBusServer::registerService(const QDBusConnection &connection)
{
    QDBusConnectionInterface *bus = connection.interface();
    if (!bus)
        return false;
    // With DontQueueService a name that is already owned is answered at once with a result other
    // than ServiceRegistered, so a second instance gets false instead of a place in the queue.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
        QString::fromLatin1(ServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void VLDBusServer::replyError(const QDBusMessage &message, const QString &reason, const QString &text)
{
    VLLogError(text);
    // Qt then sends no reply of its own when the slot returns, and a value the slot still returns
    // is dropped.
    message.setDelayedReply(true);
    // The prefix ends in a dot: the reason NotPending becomes
    // org.vidlore.Vidlore.Error.NotPending.
    m_connection.send(message.createErrorReply(QString::fromLatin1(ErrorPrefix) + reason, text));
    emit errorReported(text);
}

void VLDBusServer::reply(const QDBusMessage &message, const QVariantList &arguments)
{
    m_connection.send(message.createReply(arguments));
}

void VLDBusServer::replyStandardError(const QDBusMessage &message, const QString &name, const QString &text)
{
    VLLogError(text);
    message.setDelayedReply(true);
    m_connection.send(message.createErrorReply(name, text));
}

bool VLDBusServer::acceptsSignature(const QDBusMessage &message, const QString &signature)
{
    // The whole signature has to match: where "s" is expected, a call with "ss" is refused just
    // like one without arguments.
    if (message.signature() == signature)
        return true;
    replyStandardError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                       QStringLiteral("%1.%2 takes the arguments \u201c%3\u201d, not \u201c%4\u201d")
                           .arg(message.interface(), message.member(), signature, message.signature()));
    return false;
}

void VLDBusServer::emitPropertiesChanged(const QString &path, const QString &interface, const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The empty list names the invalidated properties: the changes sent here carry their new
    // values, so clients need not read them again.
    signal << interface << changed << QStringList();
    m_connection.send(signal);
}
