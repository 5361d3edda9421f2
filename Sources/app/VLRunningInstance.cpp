#include "VLRunningInstance.h"

#include "core/dbus/VLDBusServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>

namespace {

// How long the running program has to answer a launch's request, and when
// the launch says that it waits.
constexpr std::chrono::seconds AnswerPatience{30};
constexpr std::chrono::seconds AnswerNotice{2};

QString runningInstanceName()
{
    return QString::fromLatin1(VLDBusServer::ServiceName);
}

bool runningInstanceIsThere(const QDBusConnection &bus)
{
    QDBusConnectionInterface *interface = bus.interface();
    return interface && interface->isServiceRegistered(runningInstanceName()).value();
}

// "process N, " for the program that owns the name, "" when the bus
// does not say.
QString runningInstanceProcess(const QDBusConnection &bus)
{
    QDBusConnectionInterface *interface = bus.interface();
    const QDBusReply<uint> pid = interface ? interface->servicePid(runningInstanceName()) : QDBusReply<uint>();
    return pid.isValid() ? QStringLiteral("process %1, ").arg(pid.value()) : QString();
}

QDBusMessage handOverRequest(const QDBusConnection &bus, const QList<QUrl> &files, bool print)
{
    QVariantMap platformData;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        platformData.insert(QStringLiteral("activation-token"), token);
    const QString startupID = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupID.isEmpty())
        platformData.insert(QStringLiteral("desktop-startup-id"), startupID);
    if (print)
        platformData.insert(QStringLiteral("vidlore-print"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(runningInstanceName(), QString::fromLatin1(VLDBusServer::ObjectPath),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       files.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    // Only the program that runs: a name freed meanwhile is taken by this
    // launch, not by one the bus would start for the call.
    call.setAutoStartService(false);
    if (files.isEmpty()) {
        call << platformData;
    } else {
        // By their bytes: the running program refuses a name it cannot
        // carry, and tells it in its window, as for any other request.
        QStringList uris;
        for (const QUrl &file : files)
            uris.append(file.toString(QUrl::FullyEncoded));
        call << uris << platformData;
    }
    // The running program may not answer (it hangs, or waits on something
    // itself): the launch says that it waits, and gives up after a bound.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(std::chrono::milliseconds(AnswerPatience).count())));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer notice;
    notice.setSingleShot(true);
    QObject::connect(&notice, &QTimer::timeout, [&bus] {
        std::fprintf(stderr, "vidlore: waiting for the running Vidlore to answer (%sat most %lld seconds in all)\n",
                     qPrintable(runningInstanceProcess(bus)), static_cast<long long>(AnswerPatience.count()));
    });
    notice.start(int(std::chrono::milliseconds(AnswerNotice).count()));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

// Waits until no program owns the name, at most until `deadline`.
bool waitUntilNameIsFree(const QDBusConnection &bus, std::chrono::steady_clock::time_point deadline)
{
    QDBusServiceWatcher watcher(runningInstanceName(), bus, QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (runningInstanceIsThere(bus)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Looked at again at least once a second, should a notice be missed.
        timer.start(int(std::min<long long>(left.count(), 1000)));
        loop.exec();
    }
    return true;
}

} // namespace

VLRunningInstance::Outcome VLRunningInstance::takeNameOrHandOver(const QDBusConnection &bus, const QList<QUrl> &files,
                                                                 bool print, bool mayTakeName, QString *error)
{
    const auto deadline = std::chrono::steady_clock::now() + QuittingPatience;
    bool toldWaiting = false;
    // A name that is free but cannot be taken (a bus that does not allow it)
    // ends the launch; once could be a program ending between the two looks.
    int refusals = 0;
    for (;;) {
        if (mayTakeName && VLDBusServer::registerService(bus))
            return Outcome::TookName;
        if (!runningInstanceIsThere(bus)) {
            if (!mayTakeName)
                return Outcome::NoneRunning;
            if (++refusals == 3) {
                *error = QStringLiteral("the session bus does not let this program take the name %1")
                             .arg(runningInstanceName());
                return Outcome::Failed;
            }
            continue;
        }
        const QDBusMessage reply = handOverRequest(bus, files, print);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Outcome::HandedOver;

        // Quitting, or gone between the look and the request (a program
        // that ends with the request unanswered gives NoReply).
        const QString name = reply.errorName();
        // A program whose objects are gone is taking itself down.
        const bool quitting = name == QLatin1String(VLDBusServer::QuittingError)
                              || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
        const bool gone = (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                           || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                           || name == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
                          && !runningInstanceIsThere(bus);
        if (!quitting && !gone) {
            *error = name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                         ? QStringLiteral("the running Vidlore did not answer within %1 seconds; end it, or start this "
                                          "again once it answers")
                               .arg(AnswerPatience.count())
                         : reply.errorMessage();
            return Outcome::Failed;
        }
        if (!mayTakeName) {
            if (quitting)
                *error = QStringLiteral("Vidlore is quitting");
            return Outcome::NoneRunning;
        }
        if (quitting && !toldWaiting) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            std::fprintf(stderr, "vidlore: Vidlore is quitting; this one starts once it has ended (%swaiting at most %lld "
                                 "seconds)\n",
                         qPrintable(runningInstanceProcess(bus)), static_cast<long long>(std::max<qint64>(left.count(), 1)));
            toldWaiting = true;
        }
        if (!waitUntilNameIsFree(bus, deadline)) {
            *error = QStringLiteral("Vidlore is still quitting after %1 seconds; start it again once it has ended")
                         .arg(QuittingPatience.count());
            return Outcome::StillQuitting;
        }
    }
}
