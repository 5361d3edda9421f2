/*
 * Slots append what each signal carries to public lists in order of arrival; nothing here clears
 * them, so a test searches them for what it expects.
 */
#pragma once

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Records the D-Bus signals a test subscribes to.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    QStringList errors;
    QStringList loaded;
    QList<QVariantMap> changes; // PropertiesChanged of org.vidlore.Video1

public slots:
    void error(const QString &message) { errors.append(message); }
    void videoLoaded(const QDBusObjectPath &video) { loaded.append(video.path()); }
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        // The signal names the interface whose properties changed; other interfaces are dropped
        // here, and the invalidated names are ignored.
        if (interface == QLatin1String("org.vidlore.Video1"))
            changes.append(changed);
    }
};
