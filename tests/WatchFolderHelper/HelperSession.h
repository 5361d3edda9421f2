#pragma once

#include "PrivateSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusContext>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace vltest {

// A private session for the helper. Its D-Bus service file, pointing at the
// built helper, is in $XDG_DATA_HOME/dbus-1/services before the bus starts,
// so a call starts the helper by activation. The helper logs everything
// (VLLogLevel 31) and waits `settleSeconds` (VLModificationDelay).
class HelperSession : public PrivateSession {
public:
    struct Options {
        double settleSeconds = 1.0;
        int rescanIntervalMs = 0; // 0: the helper's own timing
        QString chooseFolder; // the chooser's answer, "cancel" or a path
        // The programs started by the test run without root's rights to
        // override file permissions, as an ordinary user meets files.
        bool withoutPermissionOverride = false;
    };

    explicit HelperSession(const Options &options);
    HelperSession() : HelperSession(Options()) {}
    ~HelperSession() override;

    QString helperSettingsFile() const { return configHome() + QStringLiteral("/Vidlore/VidloreWatchFolderHelper.conf"); }
    QString snapshotFile(const QString &uuid) const;

    // Starts `program` in the session as the options say.
    void startProgram(QProcess &process, const QString &program, const QStringList &arguments) const;
    // Starts the helper directly (with `extra` in its environment) and waits
    // for its name.
    bool startHelper(const QProcessEnvironment &extra = {});
    // Ends the helper started by startHelper (Quit, then waits).
    bool stopHelper();
    QProcess *helperProcess() const { return m_helper.get(); }
    bool helperOwnsName() const;

    // A call answered until the test's deadline.
    QDBusMessage callHelper(const QString &method, const QVariantList &arguments = {});
    QList<QVariantMap> watchFolders();
    QVariantMap addWatchFolder();
    // The helper's log files, oldest first, as one text.
    QString helperLog() const;
    // How often the helper has logged a look through `folder`.
    qsizetype scanCount(const QString &folder) const;
    // Waits until the helper has looked through `folder` `count` more times
    // from now. Its hand-overs wait for the application's answer, so once
    // it is through a look, what that look handed over has arrived: the way
    // to see that nothing more goes over, without waiting a fixed time.
    bool waitForScans(const QString &folder, int count);

    // Entries of a snapshot file, read by Python's plistlib; empty when
    // missing. `ok` false when the file is no property list of strings.
    static QStringList readSnapshot(const QString &file, bool *ok = nullptr);

private:
    std::unique_ptr<QProcess> m_helper;
    bool m_withoutPermissionOverride = false;
};

// The real application, headless, in a helper session; killed if it still
// runs when this goes.
class VidloreProcess {
public:
    explicit VidloreProcess(HelperSession &session);
    ~VidloreProcess();
    VidloreProcess(const VidloreProcess &) = delete;
    VidloreProcess &operator=(const VidloreProcess &) = delete;

    // Starts it and waits for its bus name; false when it ends first.
    bool start(const QStringList &arguments = {});
    // A call the program answers once it runs its event loop: what it did
    // and sent while starting is done by then.
    bool ping();
    // A method of org.vidlore.Vidlore1, answered until the test's deadline.
    QDBusMessage call(const QString &method, const QVariantList &arguments = {});
    // Quits it over D-Bus and waits for a clean end.
    bool quit();
    qint64 pid() const { return m_process.processId(); }
    // Its log files, oldest first, as one text.
    QString log() const;
    // The application's videos (ListVideos), as object paths.
    static QStringList listVideos(const HelperSession &session);

private:
    static QDBusMessage callApplication(const HelperSession &session, const QString &method,
                                        const QVariantList &arguments = {});

    HelperSession &m_session;
    QProcess m_process;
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
        // The size of each local file when the call came, -1 for none.
        QList<qint64> sizes;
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
