#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace vltest {

// A stand-in for the watch-folder helper: owns its bus name on a connection
// of its own and answers as told (late, never, or by leaving the bus).
class StandInHelper : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.WatchFolderHelper1")

public:
    explicit StandInHelper(const QString &address);
    ~StandInHelper() override;
    bool isRegistered() const { return m_registered; }
    // Leaves the bus, as a helper that ends.
    void leave();

    QList<QVariantMap> folders;
    int listDelayMs = 0;
    bool silentLog = false;
    int quitCalls = 0;
    int addCalls = 0;
    std::function<void()> onAdd;

public slots:
    bool VersionCheck(qlonglong required);
    QList<QVariantMap> GetWatchFolders();
    QString GetLogString();
    QVariantMap AddWatchFolder();
    void RemoveWatchFolder(const QString &uuid);
    void SetAutostart(bool autostart, const QString &uuid);
    void Quit();

private:
    QString m_connectionName;
    bool m_registered = false;
};

} // namespace vltest
