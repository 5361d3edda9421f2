/*
 * Talks to the watch-folder helper over D-Bus and, when it manages the helper, also writes its
 * autostart entry, starts it and ends it. Calls go out asynchronously through helperCall, and a
 * pending-call watcher hands each reply to a callback. Folder lists and adds also register one
 * shared invalidation handler, so their callers still get an end when the helper's name leaves the
 * bus. Folder lists and finished adds set the flag that decides at quit whether the helper stays.
 */
#include "core/watchfolder/VLFolderWatcherHandler.h"

#include "VLLogger.h"

#include <VLMedia/files/VLFileName.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#ifndef VIDLORE_HELPER_PATH
// The build can define the helper's path; this is the fallback when it does not.
#define VIDLORE_HELPER_PATH "/usr/bin/vidlore-watchfolder-helper"
#endif

namespace {

// Read only when the shared handler is built, so a change after that does not reach it.
bool g_managesHelper = true;
// Owned by the application object, its parent; the handler's destructor clears this pointer.
VLFolderWatcherHandler *g_sharedHandler = nullptr;

// An add waits while the user looks for a folder.
constexpr int AddTimeout = 24 * 60 * 60 * 1000;
// In milliseconds. It bounds how long quitting waits for the helper to answer.
constexpr int QuitTimeout = 1000;

// Makes a value readable for the log. Maps are written recursively in key order: a map with a = 1
// and b holding a map with c = 2 gives "{a = 1; b = {c = 2}}".
QString describe(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(it.key() + QStringLiteral(" = ") + describe(it.value()));
        return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

// Runs `callback` once, whichever of its callers comes first.
std::function<void()> once(std::function<void()> callback)
{
    // Copying a std::function copies its captures, so the callback sits behind a shared pointer:
    // all copies then see that it has run.
    auto pending = std::make_shared<std::function<void()>>(std::move(callback));
    return [pending] {
        if (!*pending)
            return;
        // Taken out and emptied before it runs, so a call made from inside the callback finds
        // nothing left to do.
        const std::function<void()> run = std::move(*pending);
        *pending = nullptr;
        run();
    };
}

} // namespace

VLFolderWatcherHandler *VLFolderWatcherHandler::sharedHandler()
{
    if (!g_sharedHandler)
        g_sharedHandler = new VLFolderWatcherHandler(QDBusConnection::sessionBus(), g_managesHelper,
                                                     QCoreApplication::instance());
    return g_sharedHandler;
}

VLFolderWatcherHandler *VLFolderWatcherHandler::existingHandler()
{
    return g_sharedHandler;
}

void VLFolderWatcherHandler::setManagesHelper(bool managesHelper)
{
    g_managesHelper = managesHelper;
}

VLFolderWatcherHandler::VLFolderWatcherHandler(const QDBusConnection &bus, bool managesHelper, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_managesHelper(managesHelper)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    connectHelper();
    // Without an answer the flag keeps its value, which is false at this point.
    requestFolders([this](const FolderList &folders, bool answered) {
        if (answered)
            m_keepHelperRunning = !folders.isEmpty();
    });
    checkHelperVersion();
}

VLFolderWatcherHandler::~VLFolderWatcherHandler()
{
    // A handler made directly on another bus leaves the shared pointer alone.
    if (g_sharedHandler == this)
        g_sharedHandler = nullptr;
}

QString VLFolderWatcherHandler::autostartFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QString::fromLatin1(VLWatchFolderHelperProtocol::AutostartFileName);
}

QString VLFolderWatcherHandler::helperExecutablePath()
{
    return QStringLiteral(VIDLORE_HELPER_PATH);
}

QByteArray VLFolderWatcherHandler::autostartEntry(const QString &executable)
{
    // Exec quoting of the desktop entry specification: a reserved character
    // puts the argument in double quotes, with \ " ` $ escaped inside; the
    // value's own escaping then doubles every backslash.
    QString exec = executable;
    static const QRegularExpression reserved(QStringLiteral(R"([\s"'\\><~|&;$*?#()`])"));
    if (exec.contains(reserved)) {
        QString quoted;
        for (const QChar c : exec) {
            // A backslash ends up as four: quoting makes it two, and the value's own escaping
            // doubles those.
            if (c == QLatin1Char('\\'))
                quoted += QStringLiteral(R"(\\\\)");
            else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
                quoted += QStringLiteral(R"(\\)") + c;
            else
                quoted += c;
        }
        exec = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // A single percent sign would start a field code such as %f. With the quoting above, the path
    // /opt/a $b/100% becomes "/opt/a \\$b/100%%", quotes included.
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The text must end with a newline and stay in this one group: disableLoginItem appends a
    // Hidden line to it.
    return QByteArray("[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Vidlore Watch Folder Helper\n"
                      "Comment=Hands new videos in watched folders to Vidlore\n"
                      "Exec=") +
           exec.toUtf8() +
           QByteArray("\n"
                      "NoDisplay=true\n"
                      "X-GNOME-Autostart-enabled=true\n");
}

bool VLFolderWatcherHandler::enableLoginItem()
{
    const QString path = autostartFilePath();
    // QSaveFile does not create directories. If this fails, opening the file fails too and the
    // method returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The entry is replaced only by commit(), so a failed write leaves an earlier entry untouched.
    // It also overwrites a hidden entry left by disableLoginItem.
    return file.open(QIODevice::WriteOnly) && file.write(autostartEntry(helperExecutablePath())) >= 0 && file.commit();
}

bool VLFolderWatcherHandler::disableLoginItem()
{
    const QString path = autostartFilePath();
    // An entry of the same name installed for all users is switched off by
    // a hidden entry of the user's own.
    bool systemEntry = false;
    // The first location is the user's own writable one, where this class writes its entry, so
    // mid(1) skips it and looks only at the system-wide directories.
    for (const QString &directory : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation).mid(1)) {
        if (QFileInfo::exists(directory + QStringLiteral("/autostart/") +
                              QString::fromLatin1(VLWatchFolderHelperProtocol::AutostartFileName)))
            systemEntry = true;
    }
    if (systemEntry) {
        // Removing the user's file would bring the system-wide entry back into effect, so it is
        // replaced instead of deleted.
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.write(autostartEntry(helperExecutablePath()) + QByteArray("Hidden=true\n")) >= 0 && file.commit();
    }
    // A missing file counts as success, since there is nothing left to switch off.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// Only builds the message; the caller sends it and chooses the timeout.
QDBusMessage VLFolderWatcherHandler::helperCall(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(VLWatchFolderHelperProtocol::ServiceName),
                                                       QString::fromLatin1(VLWatchFolderHelperProtocol::ObjectPath),
                                                       QString::fromLatin1(VLWatchFolderHelperProtocol::InterfaceName),
                                                       method);
    call.setArguments(arguments);
    // Only a managed helper is started on demand.
    call.setAutoStartService(m_managesHelper);
    return call;
}

void VLFolderWatcherHandler::logCommunicationError(const QDBusMessage &reply) const
{
    VLLogWarning(QStringLiteral("Failed to communicate with Watch Folder Helper: %1: %2")
                     .arg(reply.errorName(), reply.errorMessage()));
}

void VLFolderWatcherHandler::connectHelper()
{
    const QString helperName = QString::fromLatin1(VLWatchFolderHelperProtocol::ServiceName);
    // A failure here is only logged: the helper can still be started for this session.
    if (m_managesHelper && !enableLoginItem())
        VLLogWarning(QStringLiteral("Failed to enable VidloreWatchFolderHelper!"));
    // A running helper is left as it is; otherwise activation starts it now.
    if (m_managesHelper && m_bus.isConnected() && !m_bus.interface()->isServiceRegistered(helperName).value()) {
        // Reached only on a live bus: the connection is tested first because interface() is null
        // without one.
        QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("StartServiceByName"));
        // StartServiceByName takes a flags argument after the name; it has no use but must be
        // present as an unsigned integer.
        start << helperName << 0u;
        // The watcher is a child of the handler and the handler is also the connection's context,
        // so the callback cannot run after the handler is gone. The other calls follow the same
        // pattern.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(start), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
            if (watcher->isError())
                VLLogWarning(QStringLiteral("Failed to enable VidloreWatchFolderHelper! %1").arg(watcher->error().message()));
            watcher->deleteLater();
        });
    }
    if (!m_bus.isConnected()) {
        VLLogWarning(QStringLiteral("Failed to connect to login item!"));
        // m_connected is not set on this path, so the next ensureHelper tries again.
        return;
    }
    // Made once and kept over reconnects, since it watches a name and not one particular helper
    // process.
    if (!m_serviceWatcher) {
        // The helper's name going away stands for the lost connection.
        m_serviceWatcher =
            std::make_unique<QDBusServiceWatcher>(helperName, m_bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, this,
                &VLFolderWatcherHandler::helperUnregistered);
    }
    // Means that the bus is up and the name is watched, not that the helper has answered: the
    // start requested above may still be under way or fail.
    m_connected = true;
}

void VLFolderWatcherHandler::helperUnregistered()
{
    VLLogWarning(QStringLiteral("Watch Folder Helper Interrruption Handler called!"));
    VLLogWarning(QStringLiteral("Watch Folder Helper Invalidation Handler called!"));
    // Cleared before the handler runs, so a request made from inside it connects again through
    // ensureHelper.
    m_connected = false;
    invokeInvalidationHandler();
}

void VLFolderWatcherHandler::ensureHelper()
{
    if (!m_connected)
        connectHelper();
}

void VLFolderWatcherHandler::invokeInvalidationHandler()
{
    if (m_invalidationHandler) {
        // The slot is emptied before the call because the handler may start a new request, which
        // stores its own handler there.
        const std::function<void()> handler = std::move(m_invalidationHandler);
        m_invalidationHandler = nullptr;
        handler();
    }
}

// Only reports: a failed check or a missing answer is logged, and the link stays in use.
void VLFolderWatcherHandler::checkHelperVersion()
{
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(helperCall(QStringLiteral("VersionCheck"), {qlonglong(VLWatchFolderHelperProtocol::buildNumber())})),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            logCommunicationError(reply);
            return;
        }
        // A reply without arguments gives an invalid QVariant, which reads as false and so as not
        // passed.
        if (!reply.arguments().value(0).toBool())
            VLLogInfo(QStringLiteral("Watchfolder Helper did not pass version check!"));
    });
}

void VLFolderWatcherHandler::setLogLevel(quint64 mask)
{
    // The mask is not stored, so a call made while disconnected has no later effect.
    if (!m_connected)
        return;
    // SetLogLevel sends no reply.
    m_bus.send(helperCall(QStringLiteral("SetLogLevel"), {qulonglong(mask)}));
}

// Exactly one of the two callbacks runs per finished call. Neither is tested for being empty, so
// both must be given.
void VLFolderWatcherHandler::getLog(std::function<void(const QString &)> success,
                                    std::function<void(const VLError &)> failure)
{
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(helperCall(QStringLiteral("GetLogString")), LogTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, success, failure] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            success(reply.arguments().value(0).toString());
            return;
        }
        logCommunicationError(reply);
        // Callers get this same error for every kind of failed reply; the actual D-Bus error goes
        // only to the log.
        failure(VLError(QString::fromLatin1(VLCocoaErrorDomain), TimedOutErrorCode,
                        {{QString::fromLatin1(VLLocalizedDescriptionKey), QStringLiteral("The request timed out.")}}));
    });
}

// Turns the helper's reply into the list callers see. A bad entry is logged and left out without
// spoiling the others. Entries left out do not count when requestFolders sets m_keepHelperRunning
// from the result.
VLFolderWatcherHandler::FolderList VLFolderWatcherHandler::convertFolders(const QDBusMessage &reply) const
{
    FolderList folders;
    // An empty reply gives an invalid QVariant, which the cast turns into an empty list.
    const QVariant argument = reply.arguments().value(0);
    const FolderList items = qdbus_cast<FolderList>(argument);
    for (const QVariantMap &item : items) {
        const QVariant uuid = item.value(QString::fromLatin1(VLWatchFolderHelperProtocol::UUIDKey));
        const QVariant bookmark = item.value(QString::fromLatin1(VLWatchFolderHelperProtocol::BookmarkKey));
        if (!uuid.isValid() || bookmark.typeId() != QMetaType::QByteArray) {
            VLLogWarning(QStringLiteral("Watch Folder Helper did return incomplete data. Got: %1").arg(describe(item)));
            continue;
        }
        QString refusal;
        const std::optional<QString> path = VLFileName::pathFromBytes(bookmark.toByteArray(), &refusal);
        if (!path) {
            VLLogWarning(QStringLiteral("Watch folder left out: %1").arg(refusal));
            continue;
        }
        const QFileInfo folder(*path);
        if (!folder.isAbsolute() || !folder.isDir()) {
            VLLogWarning(QStringLiteral("Failed to resolve bookmark data: The folder %1 does not exist.")
                             .arg(folder.filePath()));
            continue;
        }
        // The copy keeps every key the helper sent and adds the URL beside them.
        QVariantMap converted = item;
        converted.insert(QString::fromLatin1(URLKey), QUrl::fromLocalFile(folder.absoluteFilePath()));
        folders.append(converted);
    }
    return folders;
}

// Three events can end a request: the reply, the timer, or the helper's name going away. Whichever
// comes first runs `completion`; `answered` tells an empty list from no answer.
void VLFolderWatcherHandler::requestFolders(std::function<void(const FolderList &, bool answered)> completion)
{
    ensureHelper();
    // Shared by all three paths. Once emptied it also serves as the mark that the request is over.
    auto finish = std::make_shared<std::function<void(const FolderList &, bool)>>(std::move(completion));
    const auto finishOnce = [finish](const FolderList &folders, bool answered) {
        if (!*finish)
            return;
        const auto run = std::move(*finish);
        *finish = nullptr;
        run(folders, answered);
    };
    // There is a single slot, so a later request or add replaces this handler; the earlier list
    // request still ends by its own reply or timer.
    m_invalidationHandler = [finishOnce] { finishOnce({}, false); };

    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(helperCall(QStringLiteral("GetWatchFolders"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, finishOnce, finish] {
        watcher->deleteLater();
        if (!*finish)
            return; // timed out before; a late reply is ignored
        const QDBusMessage reply = watcher->reply();
        // Cleared before the completion runs, which may start a request with a handler of its own.
        m_invalidationHandler = nullptr;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            logCommunicationError(reply);
            finishOnce({}, false);
            return;
        }
        const FolderList folders = convertFolders(reply);
        // Both flags are set before the completion, so it can rely on them. A late reply returns
        // above and changes neither.
        m_keepHelperRunning = !folders.isEmpty();
        m_folderListArrived = true;
        finishOnce(folders, true);
    });
    // The timer is not cancelled by a reply. With an answer after 300 ms it fires at 1000 ms and
    // finds nothing to do; with an answer after 1500 ms it has already ended the request.
    QTimer::singleShot(FolderListTimeout, this, [this, finishOnce, finish] {
        if (!*finish)
            return;
        VLLogWarning(QStringLiteral("Watch Folder Helper timed out. Trying to reconnect."));
        m_invalidationHandler = nullptr;
        // Makes ensureHelper go through connectHelper again, which starts a managed helper if its
        // name is not on the bus. The list itself is not asked for again.
        m_connected = false;
        ensureHelper();
        finishOnce({}, false);
    });
}

void VLFolderWatcherHandler::watchFolders(std::function<void(const FolderList &)> completion)
{
    // The answered flag is dropped here, so an empty list can mean no folders or no answer.
    requestFolders([completion](const FolderList &folders, bool) { completion(folders); });
}

void VLFolderWatcherHandler::addWatchFolder(std::function<void()> completion,
                                            std::function<void(const QString &)> failure)
{
    ensureHelper();
    // Both the reply and the loss of the helper may call this; the wrapper lets only the first one
    // through.
    const std::function<void()> finish = once(std::move(completion));
    m_invalidationHandler = finish;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(helperCall(QStringLiteral("AddWatchFolder")), AddTimeout),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, finish, failure] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            VLLogVerbose(QStringLiteral("Add watchfolder: %1").arg(describe(reply.arguments().value(0))));
        } else {
            logCommunicationError(reply);
            // Without managing, a helper that is not running is never started.
            if (failure)
                failure(m_managesHelper ? tr("The watch folder helper cannot be reached.")
                                        : tr("The watch folder helper is switched off for this session."));
        }
        // Also after a cancelled chooser: the next list decides.
        m_keepHelperRunning = true;
        // Emptied before finish(), so that a handler stored by the completion is not wiped
        // afterwards.
        m_invalidationHandler = nullptr;
        finish();
    });
}

// Leaves m_keepHelperRunning as it is: only a later folder list can lower it, so ask for one after
// removing the last folder.
void VLFolderWatcherHandler::removeWatchFolder(const QString &uuid)
{
    ensureHelper();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(helperCall(QStringLiteral("RemoveWatchFolder"), {uuid})), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            logCommunicationError(watcher->reply());
    });
}

// The caller hears nothing of the outcome; a failure goes to the log.
void VLFolderWatcherHandler::setAutostart(bool autostart, const QString &uuid)
{
    ensureHelper();
    auto *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(helperCall(QStringLiteral("SetAutostart"), {autostart, uuid})), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            logCommunicationError(watcher->reply());
    });
}

// `done` may run before this method returns, namely when there is nothing to end. At the longest
// it waits about two seconds: up to 1000 ms for a list and up to 1000 ms for the answer to Quit.
void VLFolderWatcherHandler::disconnectHelperIfNotNeeded(std::function<void()> done)
{
    if (!m_managesHelper || m_keepHelperRunning) {
        done();
        return;
    }
    const auto disable = [this, done] {
        m_connected = false;
        if (!disableLoginItem())
            VLLogWarning(QStringLiteral("Failed to disable VidloreWatchFolderHelper!"));
        // Removing the entry does not end a running helper.
        QDBusMessage quit = helperCall(QStringLiteral("Quit"));
        // Overrides what helperCall set; otherwise D-Bus would start a helper that is not running
        // just to tell it to quit.
        quit.setAutoStartService(false);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(quit, QuitTimeout), this);
        // Finished is also emitted on an error or a timeout, so a silent helper cannot hold up
        // quitting for good.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done] {
            watcher->deleteLater();
            done();
        });
    };
    // With the keep flag false and a list received, the latest list was empty and no add has
    // finished since.
    if (m_folderListArrived) {
        disable();
        return;
    }
    // No list yet: ask once. Without an answer the entry stays, so watching
    // never stops unnoticed at the next login.
    requestFolders([this, disable, done](const FolderList &folders, bool answered) {
        if (answered && folders.isEmpty() && !m_keepHelperRunning)
            disable();
        else
            done();
    });
}
