/*
 * Turns the controller's loaded and processed signals into desktop notices, and a click on one
 * back into a call on the controller. Both signals end in deliver(), which sends Notify without
 * waiting; the id in the reply is stored in m_actions with the list to show. ActionInvoked later
 * looks that id up, and NotificationClosed forgets it. The notice sent before the program ends
 * goes its own way: it blocks for the reply and leaves no entry in the map.
 */
#include "core/notifications/VLUserNotificationCenterDelegate.h"

#include "VLLogger.h"
#include "base/platform/VLMainThread.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QImage>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kActionMain = QStringLiteral("VLActionMain");
const QString kActionQueue = QStringLiteral("VLActionQueue");

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha,
// bits per sample, channels, pixels.
struct ImageData {
    QImage image;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ImageData &data)
{
    // The conversion fixes the layout the constants below describe: four channels of 8 bits, alpha
    // last. A 100 by 50 picture gives a stride of 400 and 20000 bytes.
    const QImage image = data.image.convertToFormat(QImage::Format_RGBA8888);
    argument.beginStructure();
    argument << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    argument.endStructure();
    return argument;
}

// Registering the type with Qt D-Bus needs both operators. Pictures are only sent here, so this
// one reads nothing and leaves the argument where it was.
const QDBusArgument &operator>>(const QDBusArgument &argument, ImageData &)
{
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ImageData)

VLUserNotificationCenterDelegate::VLUserNotificationCenterDelegate(VLVideoController *controller,
                                                                   const QDBusConnection &connection,
                                                                   ActiveCheck isActive, QObject *parent)
    : QObject(parent), m_controller(controller), m_connection(connection), m_isActive(std::move(isActive))
{
    // Must come before the first notice with artwork, as a QVariant holding an unregistered type
    // cannot be put into a message.
    qDBusRegisterMetaType<ImageData>();
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString)));
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
    if (m_controller) {
        // The controller signals from its loading and processing threads.
        connect(m_controller, &VLVideoController::videoLoaded, this, &VLUserNotificationCenterDelegate::videoLoaded,
                Qt::QueuedConnection);
        connect(m_controller, &VLVideoController::videoProcessed, this,
                &VLUserNotificationCenterDelegate::videoProcessed, Qt::QueuedConnection);
    }
}

void VLUserNotificationCenterDelegate::videoLoaded(const std::shared_ptr<VLVideo> &video)
{
    if (!video || (m_isActive && m_isActive()))
        return;
    deliver(tr("Video Loaded"), video, kActionMain);
}

void VLUserNotificationCenterDelegate::videoProcessed(const std::shared_ptr<VLVideo> &video, int64_t status)
{
    if (!video || status > VLJobStatusFailed)
        return;
    // Results lead to the queue, while a video that is new again leads to showVideos(). A status
    // matching no branch falls through without a notice.
    if (status == VLJobStatusFinished)
        deliver(tr("Video Processed"), video, kActionQueue);
    else if (status == VLJobStatusFailed)
        deliver(tr("Processing Video Failed"), video, kActionQueue);
    else if (status == VLJobStatusNew) // read again after its file changed, and left for the user to start
        deliver(tr("Video Waits for You"), video, kActionMain);
}

void VLUserNotificationCenterDelegate::deliver(const QString &title, const std::shared_ptr<VLVideo> &video,
                                               const QString &action)
{
    // Named as the window names it: a video with no title yet by its file.
    QString body = video->imageTitle();
    if (body.isEmpty())
        body = QFileInfo(video->fileURL().toLocalFile()).completeBaseName();
    const QString subtitle = video->imageSubtitle();
    if (!subtitle.isEmpty())
        body += QStringLiteral(" | %1").arg(subtitle);

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.vidlore.Vidlore"));
    const QImage artwork = video->metaData()->artwork();
    if (!artwork.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{artwork}));

    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Zero replaces no earlier notice, the empty string names no icon, and -1 leaves the expiry to
    // the service. Actions come as pairs of key and label; "default" is the one a click on the
    // notice itself invokes.
    message << QStringLiteral("Vidlore") << uint(0) << QString() << title << body
            << QStringList{QStringLiteral("default"), tr("Show")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    // The action travels in the lambda because the id it belongs to is known only once the service
    // replies.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, action] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            if (!m_reportedMissingService) {
                m_reportedMissingService = true;
                VLLogVerbose(QStringLiteral("No notification service: %1").arg(reply.error().message()));
            }
            return;
        }
        m_actions.insert(reply.value(), action);
    });
}

void VLUserNotificationCenterDelegate::deliverNoticeBeforeEnd(const QString &title, const QString &body, int patienceMs)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.vidlore.Vidlore"));
    // The service expects the urgency as a single byte, so a plain int would have the wrong type;
    // 2 is critical.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // No actions are offered, since the program would be gone by the time of a click, and an
    // expiry of 0 asks that the notice not time out.
    message << QStringLiteral("Vidlore") << uint(0) << QString() << title << body << QStringList() << hints << int(0);
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, patienceMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        VLLogVerbose(QStringLiteral("No notification service: %1").arg(reply.errorMessage()));
}

void VLUserNotificationCenterDelegate::actionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != QLatin1String("default") || !m_controller)
        return;
    // Clicks on other programs' notices may be broadcast here as well. Their ids are not in the
    // map, so value() gives an empty string, which matches neither action.
    const QString action = m_actions.value(id);
    if (action == kActionMain)
        m_controller->showVideos();
    else if (action == kActionQueue)
        m_controller->showQueue();
}

void VLUserNotificationCenterDelegate::notificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Entries live until their notice closes, which keeps the map from growing with every video;
    // an unknown id removes nothing.
    m_actions.remove(id);
}
