#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Keeps the session from going idle while videos are processing, through
// login1's Inhibit("idle", "Vidlore", "Processing videos", "block") on the
// system bus: the returned descriptor is the inhibitor lock, closing it
// releases the lock. The call is asynchronous, so the main thread never
// waits on the bus; a release that comes before the answer closes the
// descriptor as soon as it arrives. Where login1 cannot be reached the
// first failure logs one warning and processing goes on without a lock.
// Main thread only.
class VLIdleInhibitor : public QObject {
    Q_OBJECT
public:
    // The system bus, unless another connection is given (tests use a private bus).
    explicit VLIdleInhibitor(QObject *parent = nullptr);
    explicit VLIdleInhibitor(const QDBusConnection &bus, QObject *parent = nullptr);
    ~VLIdleInhibitor() override;

    // Asks for the lock when none is held or asked for; otherwise nothing.
    void acquire();
    // Drops the lock (or the request for it).
    void release();
    // True between acquire and release (also while the answer is pending).
    bool isActive() const { return m_wanted; }
    // True when a lock descriptor is held.
    bool holdsLock() const { return m_fd >= 0; }

signals:
    // After a lock descriptor arrived or was closed; for tests and status.
    void lockChanged();

private:
    void closeLock();

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_requestPending = false;
    bool m_warned = false;
    int m_fd = -1;
};
