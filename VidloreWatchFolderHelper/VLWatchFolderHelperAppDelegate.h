#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class VLFolderWatcher;

// The helper's D-Bus object, interface org.vidlore.WatchFolderHelper1 (see
// VLWatchFolderHelperProtocol.h). Every caller on the session bus shares the
// one list. Requests run on the main thread; those that arrive before
// launching has finished find no list (an empty list, {} for an add, no
// change otherwise).
class VLWatchFolderHelperAppDelegate : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.WatchFolderHelper1")

public:
    explicit VLWatchFolderHelperAppDelegate(QObject *parent = nullptr);
    ~VLWatchFolderHelperAppDelegate() override;

    // The launch line, then the list is restored.
    void applicationDidFinishLaunching();
    VLFolderWatcher *folderWatcher() const { return m_folderWatcher.get(); }

public slots:
    Q_SCRIPTABLE bool VersionCheck(qlonglong required);
    Q_SCRIPTABLE Q_NOREPLY void SetLogLevel(qulonglong mask);
    Q_SCRIPTABLE QString GetLogString();
    Q_SCRIPTABLE QList<QVariantMap> GetWatchFolders();
    Q_SCRIPTABLE void RemoveWatchFolder(const QString &uuid);
    // Answered once the chooser closes; the main loop keeps serving
    // meanwhile.
    Q_SCRIPTABLE QVariantMap AddWatchFolder();
    Q_SCRIPTABLE void SetAutostart(bool autostart, const QString &uuid);
    Q_SCRIPTABLE void Quit();

private:
    void finishAdding(const QDBusMessage &request, const QString &chosenPath);
    void quitSoon();

    std::unique_ptr<VLFolderWatcher> m_folderWatcher;
};
