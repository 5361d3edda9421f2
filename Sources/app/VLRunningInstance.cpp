#include "VLRunningInstance.h"

#include "VLHandOverConfirmation.h"

#include "core/dbus/VLDBusServer.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

// How long the running program has to answer a launch's request, and when
// the launch says that it waits.
constexpr std::chrono::seconds AnswerPatience{30};
constexpr std::chrono::seconds AnswerNotice{2};
// How long a quitting program's process may take to end once its name is
// free: its log is flushed for a second at most, then it ends.
constexpr std::chrono::seconds EndAfterNamePatience{10};
// How often a launch waiting for an answer looks whether the program was
// ended meanwhile, and how long one that was ended is given to let go of its
// name before the launch says that a drive holds it.
constexpr std::chrono::milliseconds EndedLook{250};
constexpr std::chrono::seconds EndedPatience{3};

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

// The request to the running program, answered or not within AnswerPatience;
// while it waits, `ownerEnded` is looked at: once it says the program was
// ended, the wait ends at once with no reply (`*ended` set). Files are opened
// there only while the request is waited for (`confirmation`); `*taken` says
// whether the program confirmed it before the wait ended.
QDBusMessage handOverRequest(const QDBusConnection &bus, const QList<QUrl> &files, bool print,
                             const std::function<bool()> &ownerEnded, bool *ended,
                             VLHandOverConfirmation &confirmation, bool *taken)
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
    if (!files.isEmpty() && confirmation.isExported())
        platformData.insert(QString::fromLatin1(VLDBusServer::ConfirmKey), confirmation.begin());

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
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (ownerEnded()) {
            *ended = true;
            loop.quit();
        }
    });
    look.start(int(std::chrono::milliseconds(EndedLook).count()));
    if (!watcher.isFinished())
        loop.exec();
    // From here on the program's confirmation is refused: what this launch
    // tells the user next stays true whenever the program reads the request.
    *taken = confirmation.end();
    return *ended ? QDBusMessage() : watcher.reply();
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

// The program that owns the name, as /proc tells it (its id and its start),
// so that its end can be told from the name being free.
struct RunningInstanceProcess {
    qint64 pid = 0;
    QByteArray started;
    // Whether the bus names processes by the ids of this process's pid
    // namespace (busSharesThisPidSpace): only then is /proc asked whether
    // that one was ended.
    bool ofThisPidSpace = false;
};

// Whether the bus names this process by its own id: a bus of another pid
// namespace (a sandboxed launch on the desktop's bus, or the other way
// round) names processes by ids that are others here, or none at all.
bool busSharesThisPidSpace(const QDBusConnection &bus)
{
    QDBusConnectionInterface *interface = bus.interface();
    const QDBusReply<uint> pid = interface ? interface->servicePid(bus.baseService()) : QDBusReply<uint>();
    return pid.isValid() && qint64(pid.value()) == qint64(::getpid());
}

// Fields of /proc/PID/stat from the state on (field 3); empty for none.
QList<QByteArray> runningInstanceStat(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    // Only a program of this name: in another process-id namespace the bus's
    // id may be another process here.
    if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != "vidlore")
        return {};
    return text.mid(close + 2).split(' ');
}

RunningInstanceProcess runningInstanceOwner(const QDBusConnection &bus)
{
    QDBusConnectionInterface *interface = bus.interface();
    const QDBusReply<uint> pid = interface ? interface->servicePid(runningInstanceName()) : QDBusReply<uint>();
    if (!pid.isValid())
        return {};
    const QList<QByteArray> fields = runningInstanceStat(pid.value());
    return fields.size() > 19 ? RunningInstanceProcess{pid.value(), fields[19], busSharesThisPidSpace(bus)}
                              : RunningInstanceProcess{};
}

bool runningInstanceHasEnded(const RunningInstanceProcess &process)
{
    const QList<QByteArray> fields = runningInstanceStat(process.pid);
    // Gone, another process of its id, or a zombie its parent has yet to
    // collect, which the claim on the state folder takes as ended too.
    return fields.size() <= 19 || fields[19] != process.started || VLRecordOwner::processIsOnlyAZombie(process.pid);
}

// Whether that program was ended (killed) and only waits on the system to
// take it down: its first thread is gone or a kill is pending. A process
// held in a call on a drive that does not answer stays so, its name on the
// bus with it, until that drive answers.
bool runningInstanceWasEnded(const RunningInstanceProcess &process)
{
    // Judged only as a process of this machine, this boot and this pid
    // namespace, with the start it had when the bus named it.
    if (!process.ofThisPidSpace)
        return false;
    const VLRecordOwner owner{process.pid, process.started, VLRecordOwner::thisMachine(), VLRecordOwner::thisBoot(),
                              VLRecordOwner::thisPidSpace()};
    if (owner.standing() != VLRecordOwner::Standing::Running)
        return false;
    const QList<QByteArray> fields = runningInstanceStat(process.pid);
    if (fields.size() <= 19 || fields[19] != process.started)
        return false;
    if (fields[0] == "Z" || fields[0] == "X")
        return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(process.pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    constexpr quint64 KillSignal = quint64(1) << (SIGKILL - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:")) {
            bool ok = false;
            const quint64 pending = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (ok && (pending & KillSignal) != 0)
                return true;
        }
    }
    return false;
}

// A quitting program lets go of its name before its process has ended (a
// quit that reaches its bound lets go of everything it holds, then ends
// within a second); its claim on the state folder names that process until
// then. The launch waits for the process itself, at most `patience`.
void waitUntilEnded(const RunningInstanceProcess &process, std::chrono::milliseconds patience)
{
    if (process.pid <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!runningInstanceHasEnded(process) && std::chrono::steady_clock::now() < until)
        QThread::msleep(20);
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
    VLHandOverConfirmation confirmation(bus);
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
        // Asked before the request: a program that ends meanwhile is gone
        // from the bus by the time it would be asked after.
        const RunningInstanceProcess owner = runningInstanceOwner(bus);
        // A program that was ended (killed) cannot answer; the kernel says
        // so at once. One held in a call on a drive that does not answer
        // stays, its name on the bus with it, until that drive answers;
        // one that is only being taken down lets go of its name meanwhile.
        const auto endedAndHeld = [&] {
            if (!waitUntilNameIsFree(bus, std::chrono::steady_clock::now() + EndedPatience)) {
                *error = QStringLiteral("the Vidlore that ran (process %1) was ended, but the system cannot take it "
                                        "down while it waits on a drive that does not answer (a network share or a "
                                        "removable drive); start Vidlore again once that drive answers or is unmounted")
                             .arg(owner.pid);
                return true;
            }
            waitUntilEnded(owner, EndAfterNamePatience);
            return false;
        };
        bool ended = runningInstanceWasEnded(owner);
        bool taken = false;
        const QDBusMessage reply =
            ended ? QDBusMessage()
                  : handOverRequest(bus, files, print, [&owner] { return runningInstanceWasEnded(owner); }, &ended,
                                    confirmation, &taken);
        if (ended) {
            if (endedAndHeld())
                return Outcome::Failed;
            continue;
        }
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
            if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") && runningInstanceWasEnded(owner)) {
                if (endedAndHeld())
                    return Outcome::Failed;
                continue;
            }
            if (name != QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
                *error = reply.errorMessage();
            } else if (taken) {
                // It took the files and then did not answer: they are its.
                std::fprintf(stderr, "vidlore: the running Vidlore took the files but did not say within %lld seconds "
                                     "whether it could open them; what it cannot open it tells in its window\n",
                             static_cast<long long>(AnswerPatience.count()));
                return Outcome::HandedOver;
            } else if (!files.isEmpty() && confirmation.isExported()) {
                *error = QStringLiteral("the running Vidlore did not answer within %1 seconds, and the files were not "
                                        "handed to it (they do not open there when it answers again); end it, or "
                                        "start this again once it answers")
                             .arg(AnswerPatience.count());
            } else {
                *error = QStringLiteral("the running Vidlore did not answer within %1 seconds; end it, or start this "
                                        "again once it answers")
                             .arg(AnswerPatience.count());
            }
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
        waitUntilEnded(owner, EndAfterNamePatience);
    }
}
