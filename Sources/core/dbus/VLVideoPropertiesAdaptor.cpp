/*
 * Answers property reads and writes on a video's object through the Qt meta-object of its
 * VLVideoAdaptor, so a property declared there is served here without further code. Each call
 * first checks the message's signature and the interface name, then looks the property up. The
 * helpers send the error themselves, and their callers merely return. A write passes further
 * checks before the setter runs, and is answered through the video adaptor once saved.
 */
#include "core/dbus/VLVideoPropertiesAdaptor.h"

#include "core/dbus/VLDBusServer.h"
#include "core/dbus/VLVideoAdaptor.h"

#include <QMetaProperty>

namespace {

const QString kVideoInterface = QStringLiteral("org.vidlore.Video1");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

} // namespace

VLVideoPropertiesAdaptor::VLVideoPropertiesAdaptor(QObject *object, VLVideoAdaptor *video, VLDBusServer *server)
    : QDBusAbstractAdaptor(object)
    , m_video(video)
    , m_server(server)
{
    setAutoRelaySignals(false);
}

bool VLVideoPropertiesAdaptor::acceptsInterface(const QString &interface, const QDBusMessage &message)
{
    // "" stands for every interface of the object; there is only the one.
    if (interface.isEmpty() || interface == kVideoInterface)
        return true;
    m_server->replyStandardError(message, kInvalidArgs, QStringLiteral("No interface %1 with properties").arg(interface));
    return false;
}

int VLVideoPropertiesAdaptor::propertyIndex(const QString &name, const QDBusMessage &message)
{
    // indexOfProperty gives -1 for an unknown name and 0 for objectName, while the adaptor's own
    // properties start at propertyOffset. The one comparison therefore refuses both.
    const QMetaObject *meta = m_video->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    // QObject's own objectName is no D-Bus property.
    if (index < meta->propertyOffset()) {
        m_server->replyStandardError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                     QStringLiteral("No property %1 in %2").arg(name, kVideoInterface));
        return -1;
    }
    return index;
}

QDBusVariant VLVideoPropertiesAdaptor::Get(const QString &interface, const QString &name, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("ss")) || !acceptsInterface(interface, message))
        return {};
    const int index = propertyIndex(name, message);
    if (index < 0)
        return {};
    return QDBusVariant(m_video->metaObject()->property(index).read(m_video));
}

QVariantMap VLVideoPropertiesAdaptor::GetAll(const QString &interface, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("s")) || !acceptsInterface(interface, message))
        return {};
    QVariantMap values;
    const QMetaObject *meta = m_video->metaObject();
    // Starting at the offset leaves out objectName, as propertyIndex does for single names.
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        values.insert(QString::fromLatin1(property.name()), property.read(m_video));
    }
    return values;
}

void VLVideoPropertiesAdaptor::Set(const QString &interface, const QString &name, const QDBusVariant &value,
                                   const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("ssv")) || !acceptsInterface(interface, message))
        return;
    const int index = propertyIndex(name, message);
    if (index < 0)
        return;
    const QMetaProperty property = m_video->metaObject()->property(index);
    if (!property.isWritable()) {
        m_server->replyStandardError(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                     QStringLiteral("%1 is read-only").arg(name));
        return;
    }
    const QVariant given = value.variant();
    // Types must match exactly, with no conversion: the text "no" for Optimize is answered with
    // "Optimize takes a bool, not a QString". This comes before the editable check, so a mistyped
    // value gets InvalidArgs even on a video that can no longer be changed.
    if (given.metaType() != property.metaType()) {
        m_server->replyStandardError(message, kInvalidArgs,
                                     QStringLiteral("%1 takes a %2, not a %3")
                                         .arg(name, QString::fromLatin1(property.metaType().name()),
                                              QString::fromLatin1(given.metaType().name())));
        return;
    }
    if (const QString refusal = m_video->changeRefusal(true);
        !refusal.isEmpty() && qstrcmp(property.name(), "Autostart") != 0) {
        m_server->replyError(message, QStringLiteral("NotEditable"), refusal);
        return;
    }
    // Drops a refusal left by an earlier write, so that the one read after this write can only be
    // its own. The setters return nothing; a refusal is how they tell of failure.
    m_video->takeRefusal();
    property.write(m_video, given);
    if (const QString refusal = m_video->takeRefusal(); !refusal.isEmpty()) {
        m_server->replyStandardError(message, kInvalidArgs, refusal);
        return;
    }
    m_video->replyOnceSaved(message);
}
