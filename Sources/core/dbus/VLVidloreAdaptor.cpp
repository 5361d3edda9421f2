/*
 * Serves the program-wide D-Bus calls by passing them to the shared video controller and turning
 * its videos into object paths through the registry. Controller signals are re-emitted as D-Bus
 * signals from queued connections. Calls that may wait on a drive mark their message as a delayed
 * reply, do the work elsewhere and answer from a callback. Such callbacks hold the server in a
 * QPointer and give up the answer when it is gone. Calls that would start work are refused once
 * quitting has begun.
 */
#include "core/dbus/VLVidloreAdaptor.h"

#include "base/files/VLOpenablePath.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperationQueue.h"
#include "core/application/VLApplication.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLSavedListTakeIn.h"
#include "core/controller/VLVideoController.h"
#include "core/dbus/VLDBusServer.h"
#include "core/dbus/VLVideoObjectRegistry.h"
#include "core/video/VLVideo.h"

#include "VLLogger.h"

#include <VLMedia/files/VLFileName.h>

#include <QDir>
#include <QFileInfo>
#include <climits>
#include <QPointer>
#include <QUrl>

VLVidloreAdaptor::VLVidloreAdaptor(QObject *object, VLDBusServer *server)
    : QDBusAbstractAdaptor(object)
    , m_server(server)
{
    setAutoRelaySignals(false);
    VLVideoController *controller = VLVideoController::sharedController();
    VLVideoObjectRegistry *registry = server->registry();
    // Queued, so each handler runs from the event loop of this object's thread, not inside the
    // controller's own change. The queued call holds its own shared_ptr, which keeps the video
    // alive until then, even one already taken off the list.
    connect(controller, &VLVideoController::videoAdded, this,
            [this, registry](const std::shared_ptr<VLVideo> &video) { emit VideoAdded(registry->pathForVideo(video)); },
            Qt::QueuedConnection);
    connect(controller, &VLVideoController::videoRemoved, this,
            [this, registry](const std::shared_ptr<VLVideo> &video) {
                // The path is computed from the UID, since pathForVideo could export a new object
                // for a video that is going away. The signal goes out before the object is
                // removed, so the path it names is still exported at that moment.
                emit VideoRemoved(QDBusObjectPath(VLVideoObjectRegistry::pathForUID(video->imageUID())));
                registry->removeVideo(video);
            },
            Qt::QueuedConnection);
    connect(controller, &VLVideoController::videoLoaded, this,
            [this, registry, controller](const std::shared_ptr<VLVideo> &video) {
                // A video removed before its loading ended gets no object again.
                if (controller->videoWithUID(video->imageUID()))
                    emit VideoLoaded(registry->pathForVideo(video));
            },
            Qt::QueuedConnection);
    connect(controller, &VLVideoController::videoProcessed, this,
            [this](const std::shared_ptr<VLVideo> &video, int64_t status) {
                // A video may be off the list by the time this runs, so here too the path is only
                // computed and no object is made.
                emit VideoProcessed(QDBusObjectPath(VLVideoObjectRegistry::pathForUID(video->imageUID())), status);
            },
            Qt::QueuedConnection);
    connect(server, &VLDBusServer::errorReported, this, &VLVidloreAdaptor::Error);
}

// Turns an absolute path or a file: URL into a cleaned absolute path: "/a/../b.mkv" gives
// "/b.mkv", while "b.mkv" or an http address gives "". An empty result means the argument is
// unusable. `refusal`, which may be null, is set only when a file URL does have a path but no file
// name could be made of it, so callers look at it before they test for an empty result.
QString VLVidloreAdaptor::localPath(const QString &pathOrURI, QString *refusal)
{
    QString path = pathOrURI;
    if (pathOrURI.startsWith(QLatin1String("file:"))) {
        const QUrl url(pathOrURI);
        path = url.isLocalFile() ? VLFileName::pathFromURL(url).value_or(QString()) : QString();
        if (refusal && url.isLocalFile() && path.isEmpty() && !url.path().isEmpty())
            *refusal = VLOpenablePath::refusal(url);
    }
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    return QDir::cleanPath(path);
}

bool VLVidloreAdaptor::isPaused() const
{
    return VLVideoController::sharedController()->isPaused();
}

int VLVidloreAdaptor::queueVisible() const
{
    return VLVideoController::sharedController()->queueVisible();
}

qlonglong VLVidloreAdaptor::status() const
{
    return VLVideoController::sharedController()->status();
}

double VLVidloreAdaptor::progress() const
{
    return VLVideoController::sharedController()->progress();
}

uint VLVidloreAdaptor::completedCount() const
{
    return static_cast<uint>(VLVideoController::sharedController()->completedVideos().size());
}

// Keeps the order of the list given. A video without an object gets one here, so each path in a
// reply can be called at once.
QList<QDBusObjectPath> VLVidloreAdaptor::paths(const QList<std::shared_ptr<VLVideo>> &videos) const
{
    QList<QDBusObjectPath> result;
    result.reserve(videos.size());
    for (const std::shared_ptr<VLVideo> &video : videos)
        result.append(m_server->registry()->pathForVideo(video));
    return result;
}

// Shared by OpenVideo and OpenVideoAt; an index of -1 means the end of the list. Bad arguments and
// a running quit are answered right here. Otherwise the reply is delayed, a block on the scripting
// queue looks at the file and opens it, and the answer is sent from the main thread, where the
// server and the registry are used.
void VLVidloreAdaptor::openVideo(const QString &path, qlonglong index, const QDBusMessage &message)
{
    QString nameRefusal;
    const QString local = localPath(path, &nameRefusal);
    if (!nameRefusal.isEmpty()) {
        m_server->replyError(message, QStringLiteral("OpenFailed"), nameRefusal);
        return;
    }
    if (local.isEmpty()) {
        m_server->replyError(message, QStringLiteral("InvalidArgument"), QStringLiteral("Not an absolute path: %1").arg(path));
        return;
    }
    // Quitting: the opening would outlive the program's objects.
    if (VLApplication::sharedApplication()->isQuitting()) {
        m_server->replyError(message, QStringLiteral("OpenFailed"),
                             QStringLiteral("Vidlore is quitting; %1 was not opened.").arg(local));
        return;
    }
    // From here on Qt sends no reply of its own, so each way through the block below has to end in
    // a reply, unless the server is gone.
    message.setDelayedReply(true);
    QPointer<VLDBusServer> server = m_server;
    // Even a look at the file waits on its drive: off the main thread, which
    // keeps answering.
    VLApplication::sharedApplication()->scriptingQueue()->addOperationWithBlock([server, message, local, index] {
        VLError error;
        VLVideoController *controller = VLVideoController::sharedController();
        // Refused before anything opens it: opening a named pipe or a device
        // would hold this call and every later opening.
        std::shared_ptr<void> look = controller->noteLook(local);
        // The look noted above is held over this check and the folder walk. It is let go before
        // the opening loop, or by the return just below when the path is refused.
        QString refusal = VLOpenablePath::refusal(local);
        if (!refusal.isEmpty()) {
            VLMainThread::runAsync([server, message, refusal] {
                if (server)
                    server->replyError(message, QStringLiteral("OpenFailed"), refusal);
            });
            return;
        }
        // A folder (a DVD's VIDEO_TS folder, a folder of videos) opens as
        // OpenVideos and the command line open it: the answer is its first
        // video that opens, and the ones after it open behind it. What the
        // folder holds that is not opened, whether before the answer or
        // behind it, is told in one message.
        const std::shared_ptr<VLFailureReport> failures = VLVideoController::makeOpenFailures();
        QList<QUrl> urls{QUrl::fromLocalFile(local)};
        if (QFileInfo(local).isDir()) {
            QList<QPair<QUrl, QString>> walkFailures;
            urls = VLVideoController::supportedURLsFromArray(urls, &walkFailures);
            // With no URLs the opening loop does not run, and this text becomes the answer. It
            // names the walk's first failure if there was one; each of them also goes into the
            // shared failure report.
            if (urls.isEmpty())
                refusal = walkFailures.isEmpty() ? QStringLiteral("%1 holds no video that can be opened.").arg(local)
                                                 : QStringLiteral("%1: %2").arg(local, walkFailures.first().second);
            for (const auto &[url, reason] : std::as_const(walkFailures))
                failures->add(QDir::toNativeSeparators(VLOpenablePath::shownName(url)), reason);
        }
        look.reset();
        // An index past the list's end is taken as its end; halved, it
        // stays one while counting on over the folder's videos.
        int at = index < 0 ? VLVideoController::EndIndex : static_cast<int>(qMin<qlonglong>(index, INT_MAX / 2));
        std::shared_ptr<VLVideo> video;
        QList<QUrl> following;
        // Tries the URLs in order until one opens. With index 4 and a folder of three videos whose
        // first one opens, that video is opened at 4, `at` becomes 5 and `following` holds the
        // other two. If none opens, `following` stays empty, as each has been tried already.
        for (qsizetype i = 0; i < urls.size() && !video; ++i) {
            video = controller->openVideoWithURL(urls.at(i), at, &error, failures);
            if (at != VLVideoController::EndIndex)
                ++at;
            if (video)
                following = urls.mid(i + 1);
        }
        VLMainThread::runAsync([server, message, video, error, local, refusal, following, at, failures] {
            // Done before the server is checked: the rest of the folder is opened even when nobody
            // is left to answer.
            if (!following.isEmpty())
                VLVideoController::sharedController()->openVideosWithURLs(following, at, {}, failures);
            if (!server)
                return;
            if (video) {
                server->reply(message, {QVariant::fromValue(server->registry()->pathForVideo(video))});
                return;
            }
            // The folder's refusal goes first, then the error left by the opening attempts, and
            // last a general text for when neither says anything.
            const QString text = !refusal.isEmpty() ? refusal
                                 : error        ? error.localizedDescription()
                                                : QStringLiteral("The file %1 could not be opened.").arg(local);
            server->replyError(message, QStringLiteral("OpenFailed"), text);
        });
    });
}

QDBusObjectPath VLVidloreAdaptor::OpenVideo(const QString &path, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("s")))
        return {};
    openVideo(path, -1, message);
    // Merely fills the declared return type, which gives the method its D-Bus signature; the path
    // itself is sent by openVideo's delayed reply.
    return {};
}

QDBusObjectPath VLVidloreAdaptor::OpenVideoAt(const QString &path, qlonglong index, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("sx")))
        return {};
    // Refused here because openVideo reads a negative index as the end of the list.
    if (index < 0) {
        m_server->replyError(message, QStringLiteral("InvalidArgument"), QStringLiteral("Negative index %1").arg(index));
        return {};
    }
    openVideo(path, index, message);
    return {};
}

void VLVidloreAdaptor::OpenVideos(const QStringList &paths, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("as")))
        return;
    QList<QUrl> urls;
    for (const QString &path : paths) {
        QString nameRefusal;
        const QString local = localPath(path, &nameRefusal);
        // The opening refuses it by its name, told with the request's others.
        if (!nameRefusal.isEmpty()) {
            urls.append(QUrl(path));
            continue;
        }
        // One path that is not absolute fails the whole call. Nothing has been opened by then, as
        // the loop only collects URLs.
        if (local.isEmpty()) {
            m_server->replyError(message, QStringLiteral("InvalidArgument"), QStringLiteral("Not an absolute path: %1").arg(path));
            return;
        }
        urls.append(QUrl::fromLocalFile(local));
    }
    // An empty list is no error: the reply is not delayed yet, so Qt answers with an empty one.
    if (urls.isEmpty())
        return;
    // Each item that cannot be opened is reported as an error of its own;
    // the call fails when none could. Answered once the items were looked
    // at, off the main thread.
    message.setDelayedReply(true);
    QPointer<VLDBusServer> server = m_server;
    // `taken` is tested against 0 alone, so a request of five files with one that opens is a
    // success for the caller.
    VLVideoController::sharedController()->openVideosWithURLs(urls, VLVideoController::EndIndex, [server, message](int taken) {
        if (!server)
            return;
        if (taken == 0)
            server->replyStandardError(message, QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"),
                                       QStringLiteral("None of the files could be opened."));
        else
            server->reply(message, {});
    });
}

QList<QDBusObjectPath> VLVidloreAdaptor::ListVideos()
{
    return paths(VLVideoController::sharedController()->videos());
}

QList<QDBusObjectPath> VLVidloreAdaptor::PendingVideos()
{
    return paths(VLVideoController::sharedController()->pendingVideos());
}

QList<QDBusObjectPath> VLVidloreAdaptor::QueueVideos()
{
    return paths(VLVideoController::sharedController()->queueVideos());
}

void VLVidloreAdaptor::ProcessPending(const QDBusMessage &message)
{
    // Nothing starts once Quit began: the caller is told so.
    if (!VLWorkLifecycle::shared().isOpen()) {
        m_server->replyError(message, QStringLiteral("Quitting"), QStringLiteral("Vidlore is quitting; nothing is started"));
        return;
    }
    VLVideoController::sharedController()->processPendingVideos();
}

void VLVidloreAdaptor::TogglePause(const QDBusMessage &message)
{
    // Resuming would start the next video.
    if (VLVideoController::sharedController()->isPaused() && !VLWorkLifecycle::shared().isOpen()) {
        m_server->replyError(message, QStringLiteral("Quitting"), QStringLiteral("Vidlore is quitting; the queue stays paused"));
        return;
    }
    VLVideoController::sharedController()->togglePause();
}

QString VLVidloreAdaptor::TakeInSavedList(const QString &path, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("s")))
        return {};
    message.setDelayedReply(true);
    const QPointer<VLDBusServer> server(m_server);
    VLSavedListTakeIn::takeIn(VLVideoController::sharedController(), path,
                              [server, message](VLSavedListTakeIn::Result result, const QString &said) {
                                  if (!server)
                                      return;
                                  // Failed is the sole result answered as an error. Any other is a
                                  // success, and its text is the call's return value.
                                  if (result == VLSavedListTakeIn::Result::Failed)
                                      server->replyError(message, QStringLiteral("NotSetAside"), said);
                                  else
                                      server->reply(message, {said});
                              });
    return {};
}

void VLVidloreAdaptor::DismissSavedList(const QString &path, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("s")))
        return;
    message.setDelayedReply(true);
    const QPointer<VLDBusServer> server(m_server);
    VLSavedListTakeIn::dismiss(VLVideoController::sharedController(), path,
                               [server, message](VLSavedListTakeIn::Result result, const QString &said) {
                                   if (!server)
                                       return;
                                   // Stricter than TakeInSavedList: anything but Done is answered
                                   // as an error carrying the text.
                                   if (result == VLSavedListTakeIn::Result::Done)
                                       server->reply(message);
                                   else
                                       server->replyError(message, QStringLiteral("NotSetAside"), said);
                               });
}

void VLVidloreAdaptor::ClearQueue()
{
    VLVideoController::sharedController()->clearQueue();
}

QString VLVidloreAdaptor::GetLog()
{
    // Answered within a bound: the log's drive may not answer.
    return VLLogger::sharedLogger()->applicationLog(std::chrono::seconds(2));
}

void VLVidloreAdaptor::SetLogLevel(qulonglong mask)
{
    // Keeps the low 31 bits, so the cast to int cannot turn negative: 0xFFFFFFFF becomes
    // 0x7FFFFFFF, and 0x100000001 becomes 1.
    VLLogger::sharedLogger()->setLogLevel(static_cast<int>(mask & 0x7fffffff));
}

void VLVidloreAdaptor::Quit(bool force, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("b")))
        return;
    VLApplication *application = VLApplication::sharedApplication();
    // Fetched before the request is made, so that a refusal quotes the question as it stood when
    // the caller asked to quit.
    const VLApplication::QuitConfirmation confirmation = application->quitConfirmation();
    QString saveError;
    const bool quitting = application->requestQuit(force, &saveError);
    // A forced quit goes on after this answer.
    if (!saveError.isEmpty())
        m_server->replyError(message, QStringLiteral("SaveFailed"), saveError);
    else if (!quitting)
        m_server->replyError(message, QStringLiteral("QuitRefused"),
                             confirmation.messageText + QLatin1Char(' ') + confirmation.informativeText);
}
