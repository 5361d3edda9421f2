#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// A launch's side of handing its files to the running program: the program
// opens them only once this launch confirms that it still waits for them
// (it calls Confirm with the request's token before it opens anything). A
// launch that gave up refuses, and a launch that has ended cannot answer, so
// a program that answers late (stopped, held by a drive) never opens files
// its launch told the user it did not hand over. Main thread.
class VLHandOverConfirmation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.VidloreLaunch1")

public:
    // Exported on `bus` at VLDBusServer::LaunchObjectPath; false when the
    // bus refused the object (the request is then sent without a token, and
    // opened as soon as it is read).
    explicit VLHandOverConfirmation(const QDBusConnection &bus);
    ~VLHandOverConfirmation() override;
    bool isExported() const { return m_exported; }

    // A new request waits: the token it carries.
    QString begin();
    // The request is no longer waited for. Whether the program confirmed it
    // first (it opens the files, or has opened them).
    bool end();

public slots:
    // From the program the request was sent to: true while the request of
    // `token` is still waited for (the program opens its files then).
    bool Confirm(const QString &token);

private:
    QDBusConnection m_bus;
    bool m_exported = false;
    QString m_token;
    bool m_confirmed = false;
};
