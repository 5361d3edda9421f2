#pragma once

#include "core/watchfolder/VLWatchFolderHelperProtocol.h"

#include <VLMedia/platform/VLError.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The application's side of the link to the watch-folder helper.
// - Managing the helper (the default): connecting enables the login item,
//   the autostart entry $XDG_CONFIG_HOME/autostart/org.vidlore.VidloreWatchFolderHelper.desktop,
//   and starts the helper by D-Bus activation; at quit the entry is removed
//   and the helper told to quit unless it watches a folder. Without managing
//   (`vidlore --no-helper`) no entry is written or removed and only a helper
//   that already owns its name is spoken to.
// - Main thread only. No call blocks: replies come to the callbacks, which
//   run on the main thread. The folder list gives up after 1 s (and
//   reconnects), the log after 5 s; an add waits for the user without limit
//   and its completion also runs when the helper goes away.
class VLFolderWatcherHandler : public QObject {
    Q_OBJECT

public:
    using FolderList = QList<QVariantMap>;
    // The key the handler adds to each folder: the folder's path as a file URL.
    static constexpr const char *URLKey = "url";
    static constexpr int FolderListTimeout = 1000;
    static constexpr int LogTimeout = 5000;
    static constexpr int64_t TimedOutErrorCode = -1001;

    // The program's handler, made (and connected) on first use.
    static VLFolderWatcherHandler *sharedHandler();
    // The program's handler when it has been made, else null.
    static VLFolderWatcherHandler *existingHandler();
    // Whether the program's handler manages the helper; set before first use.
    static void setManagesHelper(bool managesHelper);

    // A handler on `bus`; sharedHandler uses the session bus. Connects at
    // once, asks for the folder list and checks the helper's version.
    VLFolderWatcherHandler(const QDBusConnection &bus, bool managesHelper, QObject *parent = nullptr);
    ~VLFolderWatcherHandler() override;

    bool managesHelper() const { return m_managesHelper; }
    bool isConnected() const { return m_connected; }
    // Whether the helper watched a folder at the last list (or an add was
    // made since).
    bool keepHelperRunning() const { return m_keepHelperRunning; }

    void connectHelper();
    void ensureHelper();
    void checkHelperVersion();
    // On the current connection only; nothing when disconnected.
    void setLogLevel(quint64 mask);
    void getLog(std::function<void(const QString &)> success, std::function<void(const VLError &)> failure);
    // The helper's folders, each with "url" added; [] when the helper does
    // not answer in time.
    void watchFolders(std::function<void(const FolderList &)> completion);
    // `completion` runs once the helper has answered; before it, `failure`
    // (when given) hears why the helper could not be asked.
    void addWatchFolder(std::function<void()> completion, std::function<void(const QString &)> failure = {});
    void removeWatchFolder(const QString &uuid);
    void setAutostart(bool autostart, const QString &uuid);
    // At quit: keeps the helper when it watches a folder; otherwise removes
    // the autostart entry and tells the helper to quit. `done` runs after.
    void disconnectHelperIfNotNeeded(std::function<void()> done);
    void invokeInvalidationHandler();

    // The autostart entry's location and the program it starts.
    static QString autostartFilePath();
    static QString helperExecutablePath();
    static QByteArray autostartEntry(const QString &executable);

private:
    QDBusMessage helperCall(const QString &method, const QVariantList &arguments = {}) const;
    void requestFolders(std::function<void(const FolderList &, bool answered)> completion);
    FolderList convertFolders(const QDBusMessage &reply) const;
    bool enableLoginItem();
    bool disableLoginItem();
    void helperUnregistered();
    void logCommunicationError(const QDBusMessage &reply) const;

    QDBusConnection m_bus;
    const bool m_managesHelper;
    bool m_connected = false;
    bool m_keepHelperRunning = false;
    bool m_folderListArrived = false;
    std::function<void()> m_invalidationHandler;
    std::unique_ptr<QDBusServiceWatcher> m_serviceWatcher;
};
