/*
 * Keeps the properties of launcher Update signals in arrival order, so that a test can count and
 * index them.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

// Records the launcher entry updates it hears.
class LauncherListener : public QObject {
    Q_OBJECT

public:
    QList<QVariantMap> updates;

public slots:
    void update(const QString &uri, const QVariantMap &properties)
    {
        // Updates under another application's URI are dropped and do not count.
        if (uri == QLatin1String("application://org.vidlore.Vidlore.desktop"))
            updates.append(properties);
    }
};
