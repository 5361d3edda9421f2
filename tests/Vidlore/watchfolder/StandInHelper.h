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
// of its own and answers as told (when the test says, never, or by leaving
// the bus).
class StandInHelper : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.WatchFolderHelper1")

public:
    explicit StandInHelper(const QString &address);
    ~StandInHelper() override;
    bool isRegistered() const { return m_registered; }
    // Leaves the bus, as a helper that ends.
    void leave();

    // Answers the folder-list requests held so far (holdList).
    void answerHeldLists();
    // Waits until what the stand-in has sent has reached the program's
    // connection `link` and been handled: a round trip to the bus on each
    // connection (the bus passes messages on in order), then the main
    // thread's queue.
    void deliverTo(const QDBusConnection &link);

    QList<QVariantMap> folders;
    // Holds the answers to folder-list requests until answerHeldLists().
    bool holdList = false;
    bool silentLog = false;
    int listCalls = 0;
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
    QList<QDBusMessage> m_heldLists;
    QString m_connectionName;
    bool m_registered = false;
};

} // namespace vltest
