#include "core/launcher/VLDockTileController.h"

#include "core/controller/VLVideoController.h"

#include <QDBusMessage>
#include <QTimer>

VLDockTileController::VLDockTileController(VLVideoController *controller, const QDBusConnection &connection,
                                           QObject *parent)
    : QObject(parent), m_controller(controller), m_connection(connection)
{
    // Status and progress may change on the processing thread: the update is
    // moved to the main thread and coalesced.
    const auto schedule = [this] {
        QMetaObject::invokeMethod(this, [this] {
            if (m_updateScheduled)
                return;
            m_updateScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_updateScheduled = false;
                updateProgressIndicator();
            });
        }, Qt::QueuedConnection);
    };
    connect(controller, &VLVideoController::statusChanged, this, schedule, Qt::DirectConnection);
    connect(controller, &VLVideoController::progressChanged, this, schedule, Qt::DirectConnection);
    // A folder opening inserts a video at a time, each telling the completed
    // videos again: the count is taken once per turn of the event loop, and
    // sent only when it differs from the one shown.
    connect(controller, &VLVideoController::completedVideosChanged, this, [this] {
        if (m_badgeScheduled)
            return;
        m_badgeScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_badgeScheduled = false;
            if (m_controller->completedVideos().size() != m_shownBadgeCount)
                updateBadge();
        });
    });
}

QVariantMap VLDockTileController::progressProperties(int64_t status, double progress)
{
    double value = 0.0;
    if (status == 2 || status == 3)
        value = progress;
    else if (status == 4)
        value = 1.0;
    const bool visible = status >= 2 && status <= 4;
    return {{QStringLiteral("progress"), value}, {QStringLiteral("progress-visible"), visible}};
}

void VLDockTileController::updateProgressIndicator()
{
    send(progressProperties(m_controller->status(), m_controller->progress()));
}

void VLDockTileController::updateBadge()
{
    const qint64 count = m_controller->completedVideos().size();
    m_shownBadgeCount = count;
    send({{QStringLiteral("count"), count}, {QStringLiteral("count-visible"), count > 0}});
}

void VLDockTileController::send(const QVariantMap &properties)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << QString::fromLatin1(ApplicationURI) << properties;
    m_connection.send(signal);
}
