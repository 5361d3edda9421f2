/*
 * Builds a throwaway session in two stages: the constructor makes the folders and an environment
 * pointing at them, then startBus() runs a dbus-daemon in that environment and connects to it. The
 * daemon's address goes back into the environment, so a copy taken before startBus() lacks it.
 */
#include "PrivateSession.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace vltest {

// A connection name not yet registered gives a disconnected object, so isReady() is false until
// startBus() connects.
PrivateSession::PrivateSession()
    : m_bus(QStringLiteral("unconnected"))
{
    for (const char *folder : {"home", "config", "data", "cache", "state", "runtime"})
        QDir().mkpath(m_root.filePath(QString::fromLatin1(folder)));
    // The XDG base directory specification requires mode 0700 here.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), home());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    m_environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Left in, this would lead programs started before startBus() to the caller's own bus.
    m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    m_environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
}

PrivateSession::~PrivateSession()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->kill();
        m_daemon->waitForFinished(-1);
    }
}

bool PrivateSession::startBus(const QString &configFile)
{
    // A second call starts nothing, even after a failed first one, and ignores its `configFile`.
    if (m_daemon)
        return isReady();
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(m_environment);
    // Keeps error output out of the address line and available for the failure message.
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {configFile.isEmpty() ? QStringLiteral("--session") : QStringLiteral("--config-file=") + configFile,
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!waitFor(QStringLiteral("the session's dbus-daemon to print its address"), [this] {
            m_daemon->waitForReadyRead(50);
            return m_daemon->canReadLine() || m_daemon->state() == QProcess::NotRunning;
        }))
        return false;
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
    if (m_address.isEmpty()) {
        ADD_FAILURE() << "dbus-daemon ended without an address: " << m_daemon->readAllStandardError().toStdString();
        return false;
    }
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // Qt returns the existing connection for a name already in use, so each session needs a unique
    // one.
    m_connectionName = QStringLiteral("private-session-") + QUuid::createUuid().toString(QUuid::Id128);
    m_bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    return m_bus.isConnected();
}

} // namespace vltest
