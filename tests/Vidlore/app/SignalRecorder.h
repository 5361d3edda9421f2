#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

// Records the D-Bus signals a test subscribes to.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    QStringList errors;
    QStringList loaded;

public slots:
    void error(const QString &message) { errors.append(message); }
    void videoLoaded(const QDBusObjectPath &video) { loaded.append(video.path()); }
};
