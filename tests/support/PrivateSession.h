#pragma once

#include "TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vltest {

// A private D-Bus session, as dbus-run-session makes it: a dbus-daemon of its
// own, with HOME, every XDG_*_HOME and XDG_RUNTIME_DIR in a temporary folder,
// so that settings, logs, snapshots and autostart entries never reach the
// account's. The daemon runs with the session's environment, so a program it
// activates sees the same folders. The destructor ends the bus.
class PrivateSession {
public:
    PrivateSession();
    virtual ~PrivateSession();
    PrivateSession(const PrivateSession &) = delete;
    PrivateSession &operator=(const PrivateSession &) = delete;

    // Starts the bus. `configFile` "" is the standard session configuration
    // (which also finds the services in $XDG_DATA_HOME/dbus-1/services).
    bool startBus(const QString &configFile = {});
    bool isReady() const { return m_bus.isConnected(); }
    QDBusConnection bus() const { return m_bus; }
    QString address() const { return m_address; }

    QString path(const QString &name) const { return m_root.filePath(name); }
    QString rootPath() const { return m_root.path(); }
    QString home() const { return path(QStringLiteral("home")); }
    QString configHome() const { return path(QStringLiteral("config")); }
    QString dataHome() const { return path(QStringLiteral("data")); }
    QString cacheHome() const { return path(QStringLiteral("cache")); }
    QString stateHome() const { return path(QStringLiteral("state")); }
    QString runtimeDir() const { return path(QStringLiteral("runtime")); }

    // The environment of the programs started in the session: the folders
    // above, the bus (once started), the offscreen platform and no activation
    // token of the calling desktop.
    QProcessEnvironment environment() const { return m_environment; }
    void setEnvironmentValue(const QString &name, const QString &value) { m_environment.insert(name, value); }
    void removeEnvironmentValue(const QString &name) { m_environment.remove(name); }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_connectionName;
    QDBusConnection m_bus;
};

} // namespace vltest
