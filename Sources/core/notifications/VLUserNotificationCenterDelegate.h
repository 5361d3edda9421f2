#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class VLVideo;
class VLVideoController;

// Tells the user on the desktop's notification service
// (org.freedesktop.Notifications) that a video was loaded, processed, or read
// again after its file changed and left for the user to start, and brings the
// matching list forward when such a notice is clicked. Calls never
// wait for the service; a missing service is logged once. Main thread.
class VLUserNotificationCenterDelegate : public QObject {
    Q_OBJECT

public:
    // Whether the application is frontmost; "Video Loaded" is not sent then.
    using ActiveCheck = std::function<bool()>;

    VLUserNotificationCenterDelegate(VLVideoController *controller, const QDBusConnection &connection,
                                     ActiveCheck isActive, QObject *parent = nullptr);

    void videoLoaded(const std::shared_ptr<VLVideo> &video);
    void videoProcessed(const std::shared_ptr<VLVideo> &video, int64_t status);
    // A notice of the program itself, sent before the program ends: waits
    // for the service at most `patienceMs`, so the call is out before the
    // process goes.
    void deliverNoticeBeforeEnd(const QString &title, const QString &body, int patienceMs = 500);

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void deliver(const QString &title, const std::shared_ptr<VLVideo> &video, const QString &action);

    VLVideoController *m_controller;
    QDBusConnection m_connection;
    ActiveCheck m_isActive;
    QHash<uint, QString> m_actions; // notification id -> "VLActionMain" / "VLActionQueue"
    bool m_reportedMissingService = false;
};
