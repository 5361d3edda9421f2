/*
 * Holds a login1 inhibitor lock as an open descriptor, driven by three pieces of state: whether
 * the lock is wanted, whether a request is under way, and the descriptor itself. acquire() sends
 * the request and returns; the reply handler then compares the answer with what is wanted by that
 * time. release() clears the wish first and closes whatever is held.
 */
#include "core/controller/VLIdleInhibitor.h"

#include "VLLogger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

VLIdleInhibitor::VLIdleInhibitor(QObject *parent) : VLIdleInhibitor(QDBusConnection::systemBus(), parent) {}

VLIdleInhibitor::VLIdleInhibitor(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

VLIdleInhibitor::~VLIdleInhibitor()
{
    closeLock();
}

void VLIdleInhibitor::acquire()
{
    if (m_wanted)
        return;
    m_wanted = true;
    // After a release and a new acquire during one request, m_wanted is true again when the answer
    // comes, so that answer serves the second acquire and no second request is sent.
    if (m_fd >= 0 || m_requestPending)
        return;

    const auto warn = [this](const QString &message) {
        if (m_warned)
            return;
        m_warned = true;
        VLLogger::sharedLogger()->log(VLLoggerFlagWarning, QStringLiteral("Failed to prevent idle sleep: %1").arg(message));
    };
    if (!m_bus.isConnected()) {
        warn(QStringLiteral("the system bus is not available"));
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Vidlore") << QStringLiteral("Processing videos")
         << QStringLiteral("block");
    m_requestPending = true;
    // The watcher is a child of this object, so it goes with it and no answer is handled
    // afterwards.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, warn](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_requestPending = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            warn(reply.error().message());
            return;
        }
        const QDBusUnixFileDescriptor descriptor = reply.value();
        if (!descriptor.isValid()) {
            warn(QStringLiteral("login1 answered without a lock"));
            return;
        }
        if (!m_wanted)
            return; // released while asking: the copy closes with `descriptor`
        // `descriptor` closes its own copy when the handler returns, so the lock lives on through
        // this duplicate, which closeLock() closes.
        m_fd = ::dup(descriptor.fileDescriptor());
        emit lockChanged();
    });
}

void VLIdleInhibitor::release()
{
    m_wanted = false;
    closeLock();
}

void VLIdleInhibitor::closeLock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // Reset before the signal, so that a slot asking holdsLock() gets false.
    m_fd = -1;
    emit lockChanged();
}
