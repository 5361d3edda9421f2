/*
 * Passes the panes' requests on to the watch folder handler and converts what comes back into the
 * panes' own types. Replies may arrive after a pane has closed, so each callback holds its context
 * object in a QPointer and drops the reply once that object is gone.
 */
#include "ui/preferences/VLFolderWatcherHandlerLink.h"

#include "core/watchfolder/VLFolderWatcherHandler.h"

#include <QPointer>
#include <QUrl>

VLFolderWatcherHandlerLink::VLFolderWatcherHandlerLink(VLFolderWatcherHandler *handler)
    : m_handler(handler)
{
}

// Looked up on each call and not stored, so the shared handler is not asked for until a request
// needs it.
VLFolderWatcherHandler *VLFolderWatcherHandlerLink::handler() const
{
    return m_handler ? m_handler : VLFolderWatcherHandler::sharedHandler();
}

void VLFolderWatcherHandlerLink::watchFolders(QObject *context, std::function<void(const QList<Folder> &)> reply)
{
    handler()->watchFolders([context = QPointer<QObject>(context), reply = std::move(reply)](
                                const VLFolderWatcherHandler::FolderList &items) {
        // A context that was null from the start also ends here, without a reply.
        if (!context)
            return;
        QList<Folder> folders;
        for (const QVariantMap &item : items) {
            Folder folder;
            folder.uuid = item.value(QStringLiteral("uuid")).toString();
            // toLocalFile() gives an empty path for a URL that is not a file URL; missing keys
            // likewise give empty texts and false.
            folder.path = item.value(QString::fromLatin1(VLFolderWatcherHandler::URLKey)).toUrl().toLocalFile();
            folder.autostart = item.value(QStringLiteral("autostart")).toBool();
            folders.append(folder);
        }
        reply(folders);
    });
}

void VLFolderWatcherHandlerLink::addWatchFolder(QObject *context, std::function<void(const QString &)> completion)
{
    // Shared by the two callbacks below: the failure callback stores its text, and the completion
    // passes it on. This relies on the handler reporting a failure before it completes; a text
    // still empty means none was reported.
    auto failure = std::make_shared<QString>();
    handler()->addWatchFolder(
        [context = QPointer<QObject>(context), completion = std::move(completion), failure] {
            if (context)
                completion(*failure);
        },
        [failure](const QString &text) { *failure = text; });
}

void VLFolderWatcherHandlerLink::removeWatchFolder(const QString &uuid)
{
    handler()->removeWatchFolder(uuid);
}

bool VLFolderWatcherHandlerLink::helperSwitchedOff() const
{
    return !handler()->managesHelper();
}

void VLFolderWatcherHandlerLink::setAutostart(bool autostart, const QString &uuid)
{
    handler()->setAutostart(autostart, uuid);
}

// Going through quint32 stops the sign from spreading into the upper half: -1 becomes 4294967295,
// the low 32 bits set, and 7 stays 7.
void VLFolderWatcherHandlerLink::setLogLevel(int mask)
{
    // The mask's bits as they stand; a negative int is not a level.
    handler()->setLogLevel(quint64(quint32(mask)));
}

// Each callback carries its own guard, because either may be the one that answers.
void VLFolderWatcherHandlerLink::getLog(QObject *context, std::function<void(const QString &)> success,
                                        std::function<void(const QString &)> failure)
{
    handler()->getLog(
        [context = QPointer<QObject>(context), success = std::move(success)](const QString &log) {
            if (context)
                success(log);
        },
        [context = QPointer<QObject>(context), failure = std::move(failure)](const VLError &error) {
            if (context)
                failure(error.localizedDescription());
        });
}
