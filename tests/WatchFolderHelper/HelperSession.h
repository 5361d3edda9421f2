#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusContext>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vltest {

// A private session bus (its own dbus-daemon) with HOME and every XDG folder
// in a temporary folder. The helper's D-Bus service file, pointing at the
// built helper, is in $XDG_DATA_HOME/dbus-1/services before the bus starts,
// so a call starts the helper by activation; the daemon has the same
// environment as the programs the tests start. The helper logs everything
// (VLLogLevel 31) and waits `settleSeconds` (VLModificationDelay).
class HelperSession {
public:
    struct Options {
        double settleSeconds = 1.0;
        int rescanIntervalMs = 0; // 0: the helper's own timing
        QString chooseFolder; // the chooser's answer, "cancel" or a path
    };

    explicit HelperSession(const Options &options);
    HelperSession() : HelperSession(Options()) {}
    ~HelperSession();
    HelperSession(const HelperSession &) = delete;
    HelperSession &operator=(const HelperSession &) = delete;

    bool isReady() const { return m_bus.isConnected(); }
    QDBusConnection bus() const { return m_bus; }
    QString address() const { return m_address; }
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString configHome() const { return path(QStringLiteral("config")); }
    QString dataHome() const { return path(QStringLiteral("data")); }
    QString helperSettingsFile() const { return configHome() + QStringLiteral("/Vidlore/VidloreWatchFolderHelper.conf"); }
    QString snapshotFile(const QString &uuid) const;
    QProcessEnvironment environment() const { return m_environment; }

    // Starts the helper directly (with `extra` in its environment) and waits
    // for its name.
    bool startHelper(const QProcessEnvironment &extra = {});
    // Ends the helper started by startHelper (Quit, then waits).
    bool stopHelper();
    QProcess *helperProcess() const { return m_helper.get(); }
    bool helperOwnsName() const;

    QDBusMessage callHelper(const QString &method, const QVariantList &arguments = {}, int timeoutMs = 10000);
    QList<QVariantMap> watchFolders();
    QVariantMap addWatchFolder();
    // The helper's log files, oldest first, as one text.
    QString helperLog() const;

    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
    // Entries of a snapshot file, read by Python's plistlib; empty when
    // missing. `ok` false when the file is no property list of strings.
    static QStringList readSnapshot(const QString &file, bool *ok = nullptr);

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_daemon;
    std::unique_ptr<QProcess> m_helper;
    QString m_address;
    QString m_connectionName;
    QDBusConnection m_bus;
};

// A stand-in for the application: owns org.vidlore.Vidlore on a connection
// of its own and records every org.freedesktop.Application.Open; can be told
// to answer with an error.
class StandInApplication : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    struct OpenCall {
        QStringList uris;
        QVariantMap platformData;
    };

    explicit StandInApplication(const QString &address);
    ~StandInApplication() override;
    bool isRegistered() const { return m_registered; }

    QList<OpenCall> calls;
    int failuresToSend = 0;
    // URIs of every call, in order.
    QStringList openedURIs() const;

public slots:
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void Activate(const QVariantMap &platformData);
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

private:
    QString m_connectionName;
    bool m_registered = false;
};

} // namespace vltest
