#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

class VLDBusServer;
class VLVideoAdaptor;

// org.freedesktop.DBus.Properties of a video's object, answered here instead
// of by Qt, whose Set converts whatever arrives ("no" becomes true). Get and
// GetAll read VLVideoAdaptor's properties; Set takes only a value of the
// property's own type and refuses others with InvalidArgs, read-only
// properties with PropertyReadOnly and unknown ones with UnknownProperty.
class VLVideoPropertiesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")

public:
    VLVideoPropertiesAdaptor(QObject *object, VLVideoAdaptor *video, VLDBusServer *server);

public slots:
    QDBusVariant Get(const QString &interface, const QString &name, const QDBusMessage &message);
    QVariantMap GetAll(const QString &interface, const QDBusMessage &message);
    void Set(const QString &interface, const QString &name, const QDBusVariant &value, const QDBusMessage &message);

private:
    bool acceptsInterface(const QString &interface, const QDBusMessage &message);
    int propertyIndex(const QString &name, const QDBusMessage &message);

    VLVideoAdaptor *m_video;
    VLDBusServer *m_server;
};
