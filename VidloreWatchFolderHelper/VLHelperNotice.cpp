#include "VLHelperNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void VLHelperNotice::post(const QString &summary, const QString &body)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Servers may read the body as markup; names may hold '<' or '&'.
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    notify << QStringLiteral("Vidlore") << uint(0) << QStringLiteral("vidlore") << summary << body.toHtmlEscaped() << QStringList()
           << QVariantMap() << int(-1);
    QDBusConnection::sessionBus().send(notify);
}
