/*
 * Runs a dbus-daemon as a child process and reads its address from the first line it prints.
 * Connections are opened against that address by name, and the destructor closes them by those
 * names before it kills the daemon.
 */
#pragma once

#include "TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

// A message bus of the test's own, for services the test stands in for.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // A daemon that is not running ends the wait too, so a failed start leaves the address
        // empty and isValid() false.
        if (vltest::waitFor(QStringLiteral("the private dbus-daemon to print its address"), [this] {
                m_daemon.waitForReadyRead(50);
                return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning;
            }))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(-1);
    }
    bool isValid() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString &name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};
