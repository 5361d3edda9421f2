/*
 * Asks the session bus's file manager to show the given files and, if the call fails, opens a
 * folder in its place. The call is asynchronous, so reveal returns before it is known which of the
 * two happened.
 */
#include "ui/mainwindow/VLFileRevealer.h"

#include "VLLogger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace VLFileRevealer {

void reveal(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    QStringList uris;
    for (const QUrl &url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Worked out now because the list may be gone when the reply comes. For /v/a.mkv it is /v;
    // files in other folders have no part in the fallback.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(urls.first().toLocalFile()).absolutePath());
    // A file manager that stays silent for 5000 ms counts as an error and leads to the folder as
    // well.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            VLLogInfo(QStringLiteral("No file manager to show files in (%1); opening %2")
                          .arg(reply.error().message(), folder.toLocalFile()));
            QDesktopServices::openUrl(folder);
        }
        // Deferred, since the watcher is still emitting the signal that runs this code.
        watcher->deleteLater();
    });
}

} // namespace VLFileRevealer
