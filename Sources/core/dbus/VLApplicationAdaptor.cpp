/*
 * Takes D-Bus calls that activate the program, open or print files, or run a named action, and
 * passes them to VLApplication. Files go through up to three steps: Open checks the URIs and may
 * ask the calling launch whether it still waits, take filters a hand-over, and open starts the
 * opening or printing. These steps may end after the call has returned, so the message travels
 * with them and is marked for a delayed reply before anything asynchronous begins.
 */
#include "core/dbus/VLApplicationAdaptor.h"

#include "core/application/VLApplication.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLVideoController.h"
#include "base/files/VLOpenablePath.h"
#include "base/platform/VLMainThread.h"
#include "core/dbus/VLDBusServer.h"
#include "core/watchfolder/VLHandOverFilter.h"
#include "core/watchfolder/VLWatchFolderHelperProtocol.h"

#include "VLLogger.h"

#include <VLMedia/files/VLFileName.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QUrl>

namespace {

// How long a launch's confirmation is waited for: a launch gives up after
// 30 s of its own, and one that has ended is answered for at once by the bus.
constexpr int ConfirmPatienceMs = 30000;

} // namespace


VLApplicationAdaptor::VLApplicationAdaptor(QObject *object, VLDBusServer *server)
    : QDBusAbstractAdaptor(object)
    , m_server(server)
{
}

// Desktop launchers pass a Wayland activation token or an X11 startup ID under these keys. Only
// their presence counts, not their value.
bool VLApplicationAdaptor::requestsActivation(const QVariantMap &platformData)
{
    return platformData.contains(QStringLiteral("activation-token")) ||
           platformData.contains(QStringLiteral("desktop-startup-id"));
}

// Returns true when the request has been answered with the error; the caller must then return
// without replying. The delayed reply keeps Qt from sending its own empty reply as the D-Bus
// method returns.
bool VLApplicationAdaptor::refuseWhileQuitting(const QDBusMessage &message)
{
    if (!VLApplication::sharedApplication()->isQuitting())
        return false;
    VLLogInfo(QStringLiteral("Vidlore is quitting; a request to %1 was turned away.").arg(message.member()));
    message.setDelayedReply(true);
    m_server->connection().send(
        message.createErrorReply(QString::fromLatin1(VLDBusServer::QuittingError), QStringLiteral("Vidlore is quitting")));
    return true;
}

void VLApplicationAdaptor::Activate(const QVariantMap &platformData, const QDBusMessage &message)
{
    if (refuseWhileQuitting(message))
        return;
    if (requestsActivation(platformData))
        VLApplication::sharedApplication()->reopen();
}

void VLApplicationAdaptor::Open(const QStringList &uris, const QVariantMap &platformData, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("asa{sv}")))
        return;
    QStringList paths;
    QList<QUrl> refusedNames;
    for (const QString &uri : uris) {
        const QUrl url(uri);
        // One URI that is no local file refuses the whole request: given a file URI and then the
        // bare path /b.mkv, which has no file scheme, neither is opened. The loop only collects
        // paths, hence nothing has to be undone.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
            m_server->replyError(message, QStringLiteral("InvalidArgument"),
                                 QStringLiteral("Not a local file: %1").arg(uri));
            return;
        }
        // By the URI's bytes: a name that is no UTF-8 never becomes another file's.
        if (const std::optional<QString> path = VLFileName::pathFromURL(url))
            paths.append(*path);
        else
            refusedNames.append(url);
    }
    // Asked after the checks, so a malformed request is told what is wrong with it even during a
    // quit.
    if (refuseWhileQuitting(message))
        return;
    const QString token = platformData.value(QLatin1String(VLDBusServer::ConfirmKey)).toString();
    if (token.isEmpty() || message.service().isEmpty()) {
        take(paths, refusedNames, platformData, message);
        return;
    }
    // A launch that sent a token may have given up waiting (this program was
    // stopped, or held by a drive) and told the user that nothing was handed
    // over: nothing is opened before it says that it still waits.
    message.setDelayedReply(true);
    QDBusMessage confirm = QDBusMessage::createMethodCall(message.service(), QString::fromLatin1(VLDBusServer::LaunchObjectPath),
                                                          QString::fromLatin1(VLDBusServer::LaunchInterface),
                                                          QStringLiteral("Confirm"));
    // A launch that has ended is to yield an error, not to have the bus start something under its
    // name.
    confirm.setAutoStartService(false);
    confirm << token;
    // Asynchronous, as the answer may take the whole of ConfirmPatienceMs. The watcher and the
    // connection below belong to this adaptor, so the handler does not run once it is destroyed.
    auto *watcher = new QDBusPendingCallWatcher(m_server->connection().asyncCall(confirm, ConfirmPatienceMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, paths, refusedNames, platformData, message] {
                watcher->deleteLater();
                const QDBusPendingReply<bool> confirmed = *watcher;
                // A timeout, a launch that has ended and a reply of another type than bool all
                // arrive as errors; false is the launch's own answer.
                if (confirmed.isError() || !confirmed.value()) {
                    const QString why = confirmed.isError() ? confirmed.error().message()
                                                            : QStringLiteral("it had given up waiting");
                    VLLogWarning(QStringLiteral("Files a launch handed over are not opened: the launch did not "
                                                "confirm that it still waits for them (%1): %2")
                                     .arg(why, paths.join(QStringLiteral(", "))));
                    m_server->connection().send(message.createErrorReply(
                        QString::fromLatin1(VLDBusServer::WithdrawnError),
                        QStringLiteral("the running Vidlore did not open the files: this launch did not confirm that "
                                       "it still waits for them (%1)")
                            .arg(why)));
                    return;
                }
                // Asked again, because a quit may have begun during the wait.
                if (refuseWhileQuitting(message))
                    return;
                take(paths, refusedNames, platformData, message);
            });
}

// Records the refused names, then passes the paths on to open, for a hand-over only those the
// filter finds new. Of two files with one name refused, the other still goes on; the request fails
// here only when names were refused and no path is left.
void VLApplicationAdaptor::take(const QStringList &paths, const QList<QUrl> &refusedNames, const QVariantMap &platformData,
                                const QDBusMessage &message)
{
    // The names refused here are told with whatever else of the request is
    // not opened, in its one message.
    const bool handOver = platformData.value(QLatin1String(VLWatchFolderHelperProtocol::HandOverKey)).toBool();
    const std::shared_ptr<VLFailureReport> failures = VLVideoController::makeOpenFailures(!handOver);
    if (!refusedNames.isEmpty()) {
        QStringList reasons;
        for (const QUrl &url : std::as_const(refusedNames)) {
            failures->add(VLOpenablePath::shownName(url), VLOpenablePath::uncarriedNameReason());
            reasons.append(VLOpenablePath::refusal(url));
        }
        if (paths.isEmpty()) {
            m_server->replyStandardError(message, QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"),
                                         QStringLiteral("None of the files could be opened: %1")
                                             .arg(reasons.join(QStringLiteral("; "))));
            return;
        }
    }
    if (handOver) {
        // Telling the files handed over before looks at them, which waits on
        // their drive: off the main thread, answered once known.
        message.setDelayedReply(true);
        // The adaptor may be destroyed while the filter looks at the files, so it is checked again
        // back on the main thread.
        const QPointer<VLApplicationAdaptor> adaptor(this);
        VLDispatchQueue::global()->async([adaptor, paths, platformData, message, failures] {
            const QStringList taken = VLHandOverFilter::shared().newFiles(paths);
            VLMainThread::runAsync([adaptor, taken, platformData, message, failures] {
                if (!adaptor) {
                    // Nobody will open these now, so the filter drops them and a later hand-over
                    // of the same files counts as new.
                    VLHandOverFilter::shared().forget(taken);
                    return;
                }
                // All were handed over before, which is a success with nothing left to do, not a
                // failure to open.
                if (taken.isEmpty())
                    adaptor->m_server->reply(message, {});
                else
                    adaptor->open(taken, platformData, message, true, failures);
            });
        });
        return;
    }
    open(paths, platformData, message, false, failures);
}

void VLApplicationAdaptor::open(const QStringList &paths, const QVariantMap &platformData, const QDBusMessage &message,
                                bool handOver, const std::shared_ptr<VLFailureReport> &failures)
{
    if (paths.isEmpty()) {
        if (requestsActivation(platformData))
            VLApplication::sharedApplication()->reopen();
        return;
    }
    // The files that cannot be opened are told in one message; a request of
    // which nothing could be taken fails, so that `vidlore FILE` can say so.
    // Answered once the files were looked at, off the main thread.
    message.setDelayedReply(true);
    const QPointer<VLDBusServer> server = m_server;
    // Called with the number of files taken. One of three is a success, and the filter keeps all
    // three; with none, it forgets a hand-over so that it can be tried again. That comes before
    // the look at the server, as it is due even when nobody can be answered any more.
    const auto answer = [server, message, paths, handOver](int taken) {
        if (handOver && taken == 0)
            VLHandOverFilter::shared().forget(paths);
        if (!server)
            return;
        if (taken == 0)
            server->replyStandardError(message, QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"),
                                       QStringLiteral("None of the files could be opened: %1").arg(paths.join(QStringLiteral(", "))));
        else
            server->reply(message, {});
    };
    VLApplication *application = VLApplication::sharedApplication();
    if (platformData.value(QLatin1String(VLWatchFolderHelperProtocol::PrintKey)).toBool()) {
        if (!application->printFiles(paths, failures)) {
            answer(0);
            return;
        }
        // printFiles tells only yes or no, so the number for the answer is counted separately over
        // the same files.
        QList<QUrl> printed;
        for (const QString &path : std::as_const(paths))
            printed.append(QUrl::fromLocalFile(path));
        VLVideoController::countOpenable(printed, answer);
        return;
    }
    application->openFiles(paths, requestsActivation(platformData), answer, failures);
}

void VLApplicationAdaptor::ActivateAction(const QString &actionName, const QVariantList &parameter,
                                          const QVariantMap &platformData, const QDBusMessage &message)
{
    Q_UNUSED(parameter);
    Q_UNUSED(platformData);
    if (!m_server->acceptsSignature(message, QStringLiteral("sava{sv}")))
        return;
    // The one action known here; any other name is answered with an error. Returning without a
    // delayed reply lets Qt confirm the call with an empty one.
    if (actionName == QLatin1String("send-feedback")) {
        VLApplication::sharedApplication()->sendFeedback();
        return;
    }
    m_server->replyError(message, QStringLiteral("UnknownAction"), QStringLiteral("No action named %1").arg(actionName));
}
