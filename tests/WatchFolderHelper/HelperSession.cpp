#include "HelperSession.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace vltest {

namespace {

const QString HelperName = QStringLiteral("org.vidlore.VidloreWatchFolderHelper");

// The log files in `folder`, oldest first, as one text.
QString logText(const QString &folder)
{
    const QDir logs(folder);
    QString text;
    // Oldest first rests on names that sort by age; file times are not looked at. A missing folder
    // gives an empty text, and a file that cannot be opened is left out.
    for (const QString &name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

HelperSession::HelperSession(const Options &options)
    : m_withoutPermissionOverride(options.withoutPermissionOverride)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // Unset, these two fall back to the system folders of the XDG standard, such as /etc/xdg and
    // /usr/share, whatever the desktop running the tests had put in them.
    removeEnvironmentValue(QStringLiteral("XDG_CONFIG_DIRS"));
    removeEnvironmentValue(QStringLiteral("XDG_DATA_DIRS"));
    if (options.rescanIntervalMs > 0)
        setEnvironmentValue(QStringLiteral("VIDLORE_TEST_RESCAN_INTERVAL"), QString::number(options.rescanIntervalMs));
    if (!options.chooseFolder.isEmpty())
        setEnvironmentValue(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), options.chooseFolder);

    // The number is written with a point in every locale: 0.5 gives "VLModificationDelay=0.5", 1.0
    // gives "VLModificationDelay=1".
    writeFile(helperSettingsFile(),
              QByteArray("[General]\nVLLogLevel=31\nVLModificationDelay=") + QByteArray::number(options.settleSeconds) + "\n");
    writeFile(dataHome() + QStringLiteral("/dbus-1/services/org.vidlore.VidloreWatchFolderHelper.service"),
              QByteArray("[D-BUS Service]\nName=org.vidlore.VidloreWatchFolderHelper\nExec=" HELPER_PATH "\n"));
    // Comes last because a bus hands its own environment to the services it activates: a variable
    // set later would not reach an activated helper.
    startBus();
}

HelperSession::~HelperSession()
{
    // An activated helper is not ours to wait for; it ends with the bus.
    if (m_helper && m_helper->state() != QProcess::NotRunning) {
        m_helper->kill();
        m_helper->waitForFinished(-1);
    }
    // The name is checked before Quit is sent, since a call to a free name would make the bus
    // activate a helper just to end it. The base class is destroyed after this body, so its
    // members can still be used here.
    if (isReady() && helperOwnsName()) {
        callHelper(QStringLiteral("Quit"));
        waitFor(QStringLiteral("the helper to leave the bus"), [this] { return !helperOwnsName(); });
    }
}

QString HelperSession::snapshotFile(const QString &uuid) const
{
    return dataHome() + QStringLiteral("/vidlore-watchfolder-helper/snapshot_%1.plist").arg(uuid);
}

void HelperSession::startProgram(QProcess &process, const QString &program, const QStringList &arguments) const
{
    if (!m_withoutPermissionOverride) {
        process.start(program, arguments);
        return;
    }
    // setpriv runs the program in its own place (the same process).
    const QString dropped = QStringLiteral("-dac_override,-dac_read_search,-fowner");
    // Both sets must lose the capabilities: a program executed by root gains what is in its
    // inheritable set or its bounding set, so dropping from one alone would give them back.
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--inh-caps"), dropped, QStringLiteral("--bounding-set"),
                                                         dropped, program}
                                                 + arguments);
}

bool HelperSession::startHelper(const QProcessEnvironment &extra)
{
    if (!isReady())
        return false;
    QProcessEnvironment environment = this->environment();
    // Inserted after the session's own values, so `extra` wins where both have a key. It reaches
    // this child only, not a helper that the bus activates later.
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    m_helper = std::make_unique<QProcess>();
    m_helper->setProcessEnvironment(environment);
    m_helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_helper->setStandardOutputFile(QProcess::nullDevice());
    startProgram(*m_helper, QStringLiteral(HELPER_PATH), {});
    // The wait also ends when the process is gone, so a helper that fails to start or dies early
    // is reported at once instead of at the deadline. The state is then read again to tell the two
    // outcomes apart.
    if (!waitFor(QStringLiteral("the helper to take its bus name"), [this] {
            return m_helper->state() == QProcess::NotRunning ||
                   (m_helper->state() == QProcess::Running && helperOwnsName());
        }))
        return false;
    if (m_helper->state() == QProcess::NotRunning) {
        ADD_FAILURE() << "the helper ended before it took its bus name: " << m_helper->errorString().toStdString();
        return false;
    }
    return true;
}

bool HelperSession::stopHelper()
{
    if (!m_helper)
        return true;
    callHelper(QStringLiteral("Quit"));
    // The reply to Quit is not looked at; the end of the process decides. m_helper is kept, so
    // helperProcess() can still be asked for the exit code.
    return waitFor(QStringLiteral("the helper to end"), [this] { return m_helper->state() == QProcess::NotRunning; });
}

bool HelperSession::helperOwnsName() const
{
    // Asking the bus about a name does not activate its service, so this can be polled without
    // starting a helper.
    return bus().interface()->isServiceRegistered(HelperName).value();
}

QDBusMessage HelperSession::callHelper(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(HelperName, QStringLiteral("/org/vidlore/VidloreWatchFolderHelper"),
                                                          QStringLiteral("org.vidlore.WatchFolderHelper1"), method);
    message.setArguments(arguments);
    // Replies to calls of the stand-in application's process are served
    // while waiting.
    QDBusPendingCall pending = bus().asyncCall(message, remainingMs());
    waitFor(QStringLiteral("the helper's answer to ") + method, [&pending] { return pending.isFinished(); });
    // If the wait ran out, this is a message of type InvalidMessage. Callers that compare with
    // ReplyMessage thus treat a timeout like an error reply.
    return pending.reply();
}

QList<QVariantMap> HelperSession::watchFolders()
{
    const QDBusMessage reply = callHelper(QStringLiteral("GetWatchFolders"));
    // An empty list therefore means either no folders or a failed call; use callHelper where the
    // difference matters.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0));
}

QVariantMap HelperSession::addWatchFolder()
{
    const QDBusMessage reply = callHelper(QStringLiteral("AddWatchFolder"));
    // A failure comes back as a map with only "error" in it, so a test that looks for "uuid" finds
    // none and can still print the reason.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {{QStringLiteral("error"), reply.errorMessage()}};
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
}

QString HelperSession::helperLog() const
{
    return logText(path(QStringLiteral("state/vidlore-watchfolder-helper/logs")));
}

qsizetype HelperSession::scanCount(const QString &folder) const
{
    // The " (" closes the folder name: a search for /t/Videos does not count the lines of
    // /t/Videos2.
    return helperLog().count(QStringLiteral("Scanned %1 (").arg(folder));
}

bool HelperSession::waitForScans(const QString &folder, int count)
{
    // The target is fixed before waiting: with 3 lines logged and a count of 2, the wait ends at
    // 5. A look already under way may supply the first line, so a count of 2 is needed to be sure
    // of one whole look after the call.
    const qsizetype until = scanCount(folder) + count;
    return waitFor(QStringLiteral("%1 more looks of the helper through %2").arg(count).arg(folder),
                   [&] { return scanCount(folder) >= until; });
}

// Returns an empty list for an empty snapshot as well as for every failure; only `ok` tells them
// apart. It turns true after Python has ended with code 0, which a failed load or assertion
// prevents.
QStringList HelperSession::readSnapshot(const QString &file, bool *ok)
{
    if (ok)
        *ok = false;
    if (!QFile::exists(file))
        return {};
    QProcess python;
    // The path goes in as an argument of its own, so it needs no quoting. json.dumps escapes
    // non-ASCII characters, which keeps the output independent of Python's output encoding.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, plistlib, sys\n"
                                 "data = plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)\n"
                                 "assert isinstance(data, list) and all(isinstance(s, str) for s in data)\n"
                                 "print(json.dumps(data))\n"),
                  file});
    if (!python.waitForFinished(remainingMs()))
        return {};
    if (python.exitCode() != 0)
        return {};
    if (ok)
        *ok = true;
    QStringList entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        entries.append(value.toString());
    return entries;
}

VidloreProcess::VidloreProcess(HelperSession &session)
    : m_session(session)
{
}

VidloreProcess::~VidloreProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(-1);
    }
}

bool VidloreProcess::start(const QStringList &arguments)
{
    m_process.setProcessEnvironment(m_session.environment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_session.startProgram(m_process, QStringLiteral(VIDLORE_PATH), QStringList{QStringLiteral("--headless")} + arguments);
    // The name counts whoever owns it, so no StandInApplication may hold it on this bus now. The
    // state is checked again afterwards because the wait also ends when the process does.
    return waitFor(QStringLiteral("vidlore to take its bus name"), [this] {
               return m_process.state() == QProcess::NotRunning ||
                      m_session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
           }) &&
           m_process.state() == QProcess::Running;
}

bool VidloreProcess::ping()
{
    return call(QStringLiteral("ListVideos")).type() == QDBusMessage::ReplyMessage;
}

QDBusMessage VidloreProcess::call(const QString &method, const QVariantList &arguments)
{
    return callApplication(m_session, method, arguments);
}

bool VidloreProcess::quit()
{
    call(QStringLiteral("Quit"), {true});
    // The exit status means something only once the process has ended, hence the order. A crash, a
    // non-zero code and a timeout all give false.
    return waitFor(QStringLiteral("vidlore to end"), [this] { return m_process.state() == QProcess::NotRunning; }) &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString VidloreProcess::log() const
{
    return logText(m_session.stateHome() + QStringLiteral("/vidlore/logs"));
}

QDBusMessage VidloreProcess::callApplication(const HelperSession &session, const QString &method,
                                             const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                                          QStringLiteral("org.vidlore.Vidlore1"), method);
    message.setArguments(arguments);
    // Blocks without running the event loop, unlike callHelper: a StandInApplication living in
    // this thread could not answer meanwhile. The real application answers from its own process.
    return session.bus().call(message, QDBus::Block, remainingMs());
}

QStringList VidloreProcess::listVideos(const HelperSession &session)
{
    const QDBusMessage reply = callApplication(session, QStringLiteral("ListVideos"));
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return paths;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0)))
        paths.append(path.path());
    return paths;
}

StandInApplication::StandInApplication(const QString &address)
    : m_connectionName(QStringLiteral("stand-in-application-") + QUuid::createUuid().toString(QUuid::Id128))
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    // The object is exported before the name is taken, so a caller that sees the name also finds
    // the object. If the export fails, the name is not requested.
    m_registered = bus.registerObject(QStringLiteral("/org/vidlore/Vidlore"), this, QDBusConnection::ExportAllSlots) &&
                   bus.registerService(QStringLiteral("org.vidlore.Vidlore"));
}

StandInApplication::~StandInApplication()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QStringList StandInApplication::openedURIs() const
{
    // Repeats are kept: calls with a, b and then a give a, b, a. Refused calls are not in `calls`
    // and so do not show up here.
    QStringList uris;
    for (const OpenCall &call : calls)
        uris += call.uris;
    return uris;
}

void StandInApplication::Open(const QStringList &uris, const QVariantMap &platformData)
{
    if (failuresToSend > 0) {
        --failuresToSend;
        // Sending the error also suppresses the normal reply that would follow the return. With
        // failuresToSend at 2, two calls are refused and the third is recorded.
        sendErrorReply(QStringLiteral("org.vidlore.Test.Error.Refused"), QStringLiteral("Refused for the test"));
        return;
    }
    QList<qint64> sizes;
    // Sizes are taken now because the file may be changed or moved before the test looks. Each
    // entry matches the URI at the same index; a folder or a URI that is not local gives -1.
    for (const QString &uri : uris) {
        const QFileInfo file(QUrl(uri).toLocalFile());
        sizes.append(file.isFile() ? file.size() : -1);
    }
    calls.append({uris, platformData, sizes});
}

// Answered with success but not recorded, as is ActivateAction, so `calls` holds nothing but Open
// calls.
void StandInApplication::Activate(const QVariantMap &platformData)
{
    Q_UNUSED(platformData);
}

void StandInApplication::ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData)
{
    Q_UNUSED(name);
    Q_UNUSED(parameter);
    Q_UNUSED(platformData);
}

} // namespace vltest
