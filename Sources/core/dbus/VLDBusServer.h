#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

class VLVideoObjectRegistry;

// The program's D-Bus surface on the session bus: the name
// "org.vidlore.Vidlore", the object "/org/vidlore/Vidlore" with
// org.freedesktop.Application and org.vidlore.Vidlore1, and one object per
// listed video with org.vidlore.Video1. Lives on the main thread; every
// incoming call is handled there and never waits for files or the network.
class VLDBusServer : public QObject {
    Q_OBJECT

public:
    static constexpr const char *ServiceName = "org.vidlore.Vidlore";
    static constexpr const char *ObjectPath = "/org/vidlore/Vidlore";
    static constexpr const char *VideoPathPrefix = "/org/vidlore/Vidlore/Video/";
    static constexpr const char *ErrorPrefix = "org.vidlore.Vidlore.Error.";
    // The answer to a launch's request while the program quits.
    static constexpr const char *QuittingError = "org.vidlore.Vidlore.Error.Quitting";
    // A launch handing over files puts a token under this key of Open's
    // platform data; the program opens them only once the launch, called
    // back at this object and interface (Confirm(token) -> b), says that it
    // still waits for them.
    static constexpr const char *ConfirmKey = "vidlore-confirm";
    static constexpr const char *LaunchObjectPath = "/org/vidlore/Launch";
    static constexpr const char *LaunchInterface = "org.vidlore.VidloreLaunch1";
    // The answer to a request whose launch no longer waits for it.
    static constexpr const char *WithdrawnError = "org.vidlore.Vidlore.Error.Withdrawn";

    explicit VLDBusServer(const QDBusConnection &connection, QObject *parent = nullptr);
    ~VLDBusServer() override;

    // The one server of the program; null before it is made.
    static VLDBusServer *shared();

    // Exports the objects; false (logged) when the bus refused them.
    bool registerObjects();
    // Takes the bus name; false when another instance owns it.
    static bool registerService(const QDBusConnection &connection);
    // Gives the bus name back, waiting at most a second for the bus (at the
    // end: a launch may take it at once). Any thread.
    static void releaseService(const QDBusConnection &connection);

    QDBusConnection connection() const { return m_connection; }
    VLVideoObjectRegistry *registry() const { return m_registry; }

    // Answers `message` (a call whose reply was delayed) with the error
    // org.vidlore.Vidlore.Error.<reason>; the error is also logged and sent
    // as the Error signal.
    void replyError(const QDBusMessage &message, const QString &reason, const QString &text);
    void reply(const QDBusMessage &message, const QVariantList &arguments = {});
    // Answers `message` with a standard D-Bus error (the name in full, e.g.
    // org.freedesktop.DBus.Error.InvalidArgs), logged at error level.
    void replyStandardError(const QDBusMessage &message, const QString &name, const QString &text);
    // Qt hands a call to a slot that takes the message even when more
    // arguments came than the slot has; such a slot checks the call's
    // signature first. False after answering InvalidArgs.
    bool acceptsSignature(const QDBusMessage &message, const QString &signature);
    // Emits org.freedesktop.DBus.Properties.PropertiesChanged.
    void emitPropertiesChanged(const QString &path, const QString &interface, const QVariantMap &changed);

signals:
    // Every error the program reports (presented errors and failed calls).
    void errorReported(const QString &message);

private:
    QDBusConnection m_connection;
    QObject *m_root;
    VLVideoObjectRegistry *m_registry;
};
