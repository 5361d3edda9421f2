#pragma once

#include <QDBusAbstractAdaptor>

#include <memory>
#include <QDBusMessage>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class VLDBusServer;
class VLFailureReport;

// org.freedesktop.Application: the desktop's open, print and reopen
// requests. Open with the platform data "vidlore-print" = true is a print
// request per URI; with "vidlore-hand-over" = true, a hand-over of the
// watch-folder helper, which lists each version of a file once
// (VLHandOverFilter). Only a request that carries an "activation-token" or a
// "desktop-startup-id" raises the window (the watch-folder helper asks
// without one). With "vidlore-confirm" = <token> (a launch's hand-over), the
// launch is called back first and the files opened only while it still waits
// for them (VLDBusServer::ConfirmKey). While the program quits, Activate and Open answer the error
// org.vidlore.Vidlore.Error.Quitting: what they ask would be lost with the
// ending program, and a launch that hears it starts anew once it has ended.
class VLApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    VLApplicationAdaptor(QObject *object, VLDBusServer *server);

    static bool requestsActivation(const QVariantMap &platformData);

public slots:
    void Activate(const QVariantMap &platformData, const QDBusMessage &message);
    void Open(const QStringList &uris, const QVariantMap &platformData, const QDBusMessage &message);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData,
                        const QDBusMessage &message);

private:
    // Opens the files of a request (that of a launch once it confirmed it
    // still waits), telling `refusedNames` as not opened.
    void take(const QStringList &paths, const QList<QUrl> &refusedNames, const QVariantMap &platformData,
              const QDBusMessage &message);
    // Opens or prints the paths and answers the call (a delayed reply); what
    // is not opened is told in `failures`, the request's one message.
    void open(const QStringList &paths, const QVariantMap &platformData, const QDBusMessage &message, bool handOver,
              const std::shared_ptr<VLFailureReport> &failures);
    bool refuseWhileQuitting(const QDBusMessage &message);

    VLDBusServer *m_server;
};
