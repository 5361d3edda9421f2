/*
 * Answers Notify calls in place of a desktop's notification service and keeps what they carried
 * for a test to read.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A notification server of the test's own.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Notice> notices;

public slots:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        notices.append({appName, summary, body, actions, hints});
        // The id is the new count: 1 for the first notice, 2 for the second, and never 0.
        return static_cast<uint>(notices.size());
    }
};
