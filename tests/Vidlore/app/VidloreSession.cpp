/*
 * Launches the vidlore program headless as a child process, waits until it owns its bus name, and
 * drives it with blocking D-Bus calls. A launch goes directly, through a launcher command or under
 * a tracer, and in the last two cases the child process may not be the program itself, which pid()
 * sorts out. A trace is read once its program has ended, on the way out through quit(), at the
 * next start() or in the destructor. The helpers that make movies and folders need no running
 * program.
 */
#include "VidloreSession.h"

#include "MainThreadTrace.h"
#include "TestSupport.h"

#include "core/controller/VLKeptListFolder.h"

#include <QDirIterator>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vltest {

// Gives an account to run the program under when the tests run as root. Without root there is no
// right to switch users, and the empty result makes the constructor and start() stay with the
// current user.
std::optional<VidloreSession::User> VidloreSession::unprivilegedUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd *nobody = ::getpwnam("nobody");
    // An account with uid 0 would still be root, so it is refused like a missing one.
    if (!nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return User{nobody->pw_uid, nobody->pw_gid, QString::fromLocal8Bit(nobody->pw_name)};
}

VidloreSession::VidloreSession(std::optional<User> user)
    : m_user(std::move(user))
{
    if (!m_user) {
        startBus();
        return;
    }
    // The ordinary session bus admits only its own user.
    QFile config(path(QStringLiteral("bus.conf")));
    // Without its configuration the bus is not started at all, rather than started with one that
    // shuts the user out.
    if (!config.open(QIODevice::WriteOnly))
        return;
    // Includes the stock session configuration and adds one policy that admits the chosen user by
    // name.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
                                "  <policy context=\"default\"><allow user=\"%1\"/></policy>\n</busconfig>\n")
                     .arg(m_user->name)
                     .toUtf8());
    config.close();
    startBus(config.fileName());
}

VidloreSession::~VidloreSession()
{
    // pid() can be 0 while the traced child has not been found, and kill() with 0 would signal the
    // test's whole process group, hence the check for a positive id.
    if (m_vidlore && m_vidlore->state() != QProcess::NotRunning) {
        // Killed, strace would let the program go on alone.
        if (m_trace && pid() > 0)
            ::kill(pid_t(pid()), SIGKILL);
        m_vidlore->kill();
        // Waits without a time limit: the trace must be complete before it is read, and a live
        // program could write kept files again after their removal.
        m_vidlore->waitForFinished(-1);
    }
    checkMainThread();
    removeKeptFiles();
}

// Removes just the files belonging to this session's list, so copies kept for other lists of the
// same user stay.
void VidloreSession::removeKeptFiles() const
{
    // What the program keeps of this session's list outside it, in the
    // user's folders under /var/tmp: its copy, its generation, copies set aside.
    const QString listPath = environment().value(QStringLiteral("XDG_STATE_HOME")) + QStringLiteral("/vidlore/videos.cbor");
    // The kept name without its ending is the common start of the copy and its companions:
    // "abc.cbor" gives "abc", and the pattern "abc*" finds them together.
    const QString key = VLKeptListFolder::keptName(listPath).chopped(int(qstrlen(".cbor")));
    const QString prefix = QStringLiteral("vidlore-%1").arg(m_user ? m_user->uid : ::geteuid());
    const QDir root(VLKeptListFolder::systemRoot());
    for (const QFileInfo &folder : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // For uid 1000 this takes "vidlore-1000" and "vidlore-1000-x" but not "vidlore-10001",
        // another user's folder.
        if (folder.fileName() != prefix && !folder.fileName().startsWith(prefix + QLatin1Char('-')))
            continue;
        for (const QFileInfo &file : QDir(folder.absoluteFilePath()).entryInfoList({key + QLatin1Char('*')}, QDir::Files))
            QFile::remove(file.absoluteFilePath());
    }
}

// Adds a folder outside the session whose use by the main thread is to be checked too. The list is
// kept across launches and read when the trace is, so a folder may be added after start().
void VidloreSession::addUserFolder(const QString &folder)
{
    m_userFolders.append(folder);
}

void VidloreSession::checkMainThread()
{
    // No trace is held when the launch was not traced or its trace was already read, so repeated
    // calls are harmless.
    if (!m_trace)
        return;
    // Takes the trace out of the member, so one launch is reported once although several paths
    // lead here.
    const std::unique_ptr<MainThreadTrace> trace = std::move(m_trace);
    m_tracedPid = 0;
    // The session's own folders are the program's drive; everything else
    // in the session (the home, the videos and destinations made there) and
    // the folders added are the user's.
    const QStringList own{configHome(), dataHome(), cacheHome(), stateHome(), runtimeDir()};
    const QStringList calls =
        trace->callsOnUserPaths(QStringLiteral(VIDLORE_PATH), QStringList{rootPath()} + m_userFolders, own);
    EXPECT_TRUE(calls.isEmpty()) << "The main thread called on the user's files:\n"
                                 << calls.join(QLatin1Char('\n')).toStdString();
}

bool VidloreSession::start(const QStringList &arguments)
{
    if (!isReady())
        return false;
    // A fresh process object for this launch. The former one is destroyed here, and QProcess kills
    // a program still running in it.
    m_vidlore = std::make_unique<QProcess>();
    m_vidlore->setProcessEnvironment(environment());
    // The program's errors appear in the test's own output; its standard output is dropped.
    m_vidlore->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_vidlore->setStandardOutputFile(QProcess::nullDevice());
    m_tracedPid = 0;
    // With a launcher the program's user is not switched here: the launcher starts with this
    // process's rights and receives the ids in its environment.
    if (m_user && !m_launcher.isEmpty()) {
        if (!handOverFolders())
            return false;
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("VL_SESSION_UID"), QString::number(m_user->uid));
        environment.insert(QStringLiteral("VL_SESSION_GID"), QString::number(m_user->gid));
        m_vidlore->setProcessEnvironment(environment);
    } else if (m_user) {
        // Done at every launch, since files the test made as root since the last one would
        // otherwise be closed to the program.
        if (!handOverFolders())
            return false;
        // Copied, so that the code run in the child holds its own values and does not reach
        // through this object.
        const User user = *m_user;
        // Runs in the child between fork and exec. The groups go first, because after setuid() the
        // process no longer has the right to change them. A failed step ends the child with 126
        // instead of running the program as root, and _exit() skips the parent's exit handlers.
        m_vidlore->setChildProcessModifier([user] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(126);
        });
    }
    const QStringList vidloreArguments = QStringList{QStringLiteral("--headless"), QStringLiteral("--no-helper")} + arguments;
    // Reads the previous launch's trace before m_trace is replaced below.
    checkMainThread();
    // A requested trace that cannot be made fails the launch; running untraced would look like a
    // passed check.
    if (MainThreadTrace::requested() && !MainThreadTrace::available()) {
        ADD_FAILURE() << "VL_TRACE_MAIN_THREAD asks for the main thread to be traced, but "
                      << MainThreadTrace::program().toStdString() << " is not installed";
        return false;
    }
    if (MainThreadTrace::requested()) {
        // Written by the program's user; outside the session's folders.
        if (!m_traceFolder) {
            m_traceFolder = std::make_unique<QTemporaryDir>();
            QFile::setPermissions(m_traceFolder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                             | QFileDevice::WriteOther | QFileDevice::ExeOther);
        }
        // A file name per launch, launch-1.trace, launch-2.trace and so on, keeps a restart from
        // writing over an earlier trace.
        m_trace = std::make_unique<MainThreadTrace>(
            m_traceFolder->filePath(QStringLiteral("launch-%1.trace").arg(++m_launches)));
        m_vidlore->start(MainThreadTrace::program(),
                         m_trace->arguments(QStringLiteral(VIDLORE_PATH), vidloreArguments));
    } else if (!m_launcher.isEmpty()) {
        // The launcher's first entry is the command and the rest are its arguments, followed by
        // the program and its own: {"run", "a"} becomes run a, the vidlore path, --headless,
        // --no-helper and the caller's arguments.
        m_vidlore->start(m_launcher.first(), m_launcher.mid(1) + QStringList{QStringLiteral(VIDLORE_PATH)} + vidloreArguments);
    } else {
        m_vidlore->start(QStringLiteral(VIDLORE_PATH), vidloreArguments);
    }
    // The wait also ends when the process does, so a program that fails at once is reported with
    // its exit code and not as a timeout.
    if (!waitFor(QStringLiteral("vidlore to take its bus name org.vidlore.Vidlore"), [this] {
            return m_vidlore->state() == QProcess::NotRunning ||
                   (m_vidlore->state() == QProcess::Running &&
                    bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value());
        }))
        return false;
    if (m_vidlore->state() == QProcess::NotRunning) {
        ADD_FAILURE() << "vidlore ended before it took its bus name: " << m_vidlore->errorString().toStdString()
                      << ", exit code " << m_vidlore->exitCode();
        return false;
    }
    return true;
}

bool VidloreSession::handOverFolders()
{
    // lchown() changes a symbolic link itself, so a link in the session does not hand over its
    // target elsewhere.
    const auto give = [this](const QString &path) {
        return ::lchown(QFile::encodeName(path).constData(), m_user->uid, m_user->gid) == 0;
    };
    // The iterator yields what is inside the root but not the root, which is therefore given
    // first.
    bool given = give(rootPath());
    QDirIterator it(rootPath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // give() stands before "&& given", so one failure does not stop the remaining entries from
    // being handed over.
    while (it.hasNext())
        given = give(it.next()) && given;
    return given;
}

bool VidloreSession::isRunning() const
{
    return m_vidlore && m_vidlore->state() != QProcess::NotRunning;
}

// True at once when nothing was ever launched. After a timeout the trace is left unread, for a
// later call to check once the program has ended.
bool VidloreSession::waitForExit()
{
    if (!m_vidlore)
        return true;
    const bool ended =
        waitFor(QStringLiteral("vidlore to end"), [this] { return m_vidlore->state() == QProcess::NotRunning; });
    if (ended)
        checkMainThread();
    return ended;
}

// Gives -1 for a program that crashed or was not launched. Ask after waitForExit(), as a running
// process has no exit code yet.
int VidloreSession::exitCode() const
{
    return m_vidlore && m_vidlore->exitStatus() == QProcess::NormalExit ? m_vidlore->exitCode() : -1;
}

qint64 VidloreSession::pid() const
{
    if (!m_vidlore)
        return 0;
    // The child is searched for again on each call until found, then remembered until the next
    // launch. Meanwhile the launcher's own id is returned, which is the right one if it turned
    // into vidlore by exec.
    if (!m_launcher.isEmpty()) {
        // The launcher's child, or the launcher itself once it became vidlore.
        if (m_tracedPid == 0)
            m_tracedPid = MainThreadTrace::tracedChild(m_vidlore->processId(), QStringLiteral(VIDLORE_PATH));
        return m_tracedPid != 0 ? m_tracedPid : m_vidlore->processId();
    }
    if (!m_trace)
        return m_vidlore->processId();
    // Under strace: its child.
    if (m_tracedPid == 0)
        m_tracedPid = MainThreadTrace::tracedChild(m_vidlore->processId(), QStringLiteral(VIDLORE_PATH));
    // Still 0 when strace has no such child yet; callers must check before they send a signal.
    return m_tracedPid;
}

bool VidloreSession::quit()
{
    const QDBusMessage reply = callApp(QStringLiteral("Quit"), {true});
    // An error reply returns false without waiting, so the program may still be running then.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return false;
    return waitForExit();
}

// Blocks for at most the time the test has left. Failures come back as a message of error type,
// which errorName() turns into something to compare.
QDBusMessage VidloreSession::call(const QString &path, const QString &interface, const QString &method,
                                  const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), path, interface, method);
    message.setArguments(arguments);
    return bus().call(message, QDBus::Block, remainingMs());
}

// A failed read gives an invalid QVariant, which converts to false, 0 or an empty string. A caller
// expecting one of these cannot tell it from a real value.
QVariant VidloreSession::property(const QString &path, const QString &name, const QString &interface)
{
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // The reply wraps the value in a D-Bus variant, which is taken off here; setProperty() puts it
    // on.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Addresses the video interface alone, unlike property(), which takes the interface from its
// caller.
QDBusMessage VidloreSession::setProperty(const QString &path, const QString &name, const QVariant &value)
{
    return call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                {QStringLiteral("org.vidlore.Video1"), name, QVariant::fromValue(QDBusVariant(value))});
}

// An empty path means the video was not opened, so callers check isEmpty() before using it.
QString VidloreSession::openVideo(const QString &file)
{
    const QDBusMessage reply = callApp(QStringLiteral("OpenVideo"), {file});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

// An empty list can mean no videos or a failed call.
QStringList VidloreSession::listVideos(const QString &method)
{
    QStringList paths;
    const QDBusReply<QList<QDBusObjectPath>> reply = callApp(method);
    if (reply.isValid()) {
        for (const QDBusObjectPath &path : reply.value())
            paths.append(path.path());
    }
    return paths;
}

// Returns the last status read, not whether the wait succeeded. Waiting for 5 also ends at 6, so
// that a status passed between two polls does not hang the test; callers compare the result with
// the exact value they need.
qint64 VidloreSession::waitForStatus(const QString &video, qint64 status)
{
    qint64 current = -1;
    waitFor(QStringLiteral("the status of %1 to reach %2").arg(video).arg(status), [&] {
        current = property(video, QStringLiteral("Status")).toLongLong();
        return current >= status;
    });
    return current;
}

// Asks the running program, so the result is empty once it has quit; logFiles() reads the folder
// and works afterwards too.
QString VidloreSession::log()
{
    const QDBusReply<QString> reply = callApp(QStringLiteral("GetLog"));
    return reply.isValid() ? reply.value() : QString();
}

QStringList VidloreSession::logFiles() const
{
    return QDir(stateHome() + QStringLiteral("/vidlore/logs")).entryList(QDir::Files, QDir::Name);
}

bool makeMovie(const QString &path, bool subtitlesAndChapters, int seconds)
{
    const QString duration = QString::number(seconds);
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=160x120:rate=25:duration=") + duration,
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:duration=") + duration};
    // The numbers follow the order of the inputs: 0 the picture, 1 the tone, then 2 the subtitles
    // and 3 the chapters added below. Inserting an input means renumbering the maps.
    QStringList maps{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a")};
    if (subtitlesAndChapters) {
        const QString subtitles = path + QStringLiteral(".source.srt");
        const QString chapters = path + QStringLiteral(".chapters.txt");
        QFile srt(subtitles);
        if (!srt.open(QIODevice::WriteOnly))
            return false;
        srt.write("1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,800\nWorld\n");
        srt.close();
        QFile meta(chapters);
        if (!meta.open(QIODevice::WriteOnly))
            return false;
        // Half the length in milliseconds: for 2 seconds it is 1000, giving chapters from 0 to
        // 1000 and from 1000 to 2000, with no gap between them.
        const int half = seconds * 500;
        meta.write(QStringLiteral(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=%1\ntitle=One\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=Two\n")
                       .arg(half)
                       .arg(seconds * 1000)
                       .toUtf8());
        meta.close();
        arguments << QStringLiteral("-i") << subtitles << QStringLiteral("-i") << chapters;
        maps << QStringLiteral("-map") << QStringLiteral("2:s") << QStringLiteral("-map_chapters")
             << QStringLiteral("3");
    }
    // ffmpeg applies options to the file named after them, so maps and codecs come after the
    // inputs and before the output path.
    arguments << maps << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << QStringLiteral("-c:a") << QStringLiteral("aac");
    // The sources end on their own; -shortest would cut the movie at the
    // last subtitle.
    if (subtitlesAndChapters)
        arguments << QStringLiteral("-c:s") << QStringLiteral("srt");
    arguments << path;
    const bool made = ffmpeg(arguments);
    if (subtitlesAndChapters) {
        // The two helper files are removed whether or not ffmpeg succeeded, so the movie's folder
        // holds no leftovers.
        QFile::remove(path + QStringLiteral(".source.srt"));
        QFile::remove(path + QStringLiteral(".chapters.txt"));
    }
    return made;
}

QString VidloreSession::makeMovie(const QString &relativePath, bool subtitlesAndChapters, int seconds)
{
    const QString moviePath = path(relativePath);
    QDir().mkpath(QFileInfo(moviePath).absolutePath());
    // The qualified name is needed: inside the class, makeMovie alone would mean this member.
    return vltest::makeMovie(moviePath, subtitlesAndChapters, seconds) ? moviePath : QString();
}

QString VidloreSession::makeLongMovie(const QString &relativePath)
{
    const QString moviePath = path(relativePath);
    QDir().mkpath(QFileInfo(moviePath).absolutePath());
    // The output is passed apart from the arguments, together with its "mkv" ending, so the list
    // itself stops at the codecs.
    const bool made = vltest::ffmpegShared(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=160x120:rate=25:duration=600"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=600"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac")},
        QStringLiteral("mkv"), moviePath);
    return made ? moviePath : QString();
}

QString VidloreSession::makeFolder(const QString &relativePath)
{
    const QString folderPath = path(relativePath);
    QDir().mkpath(folderPath);
    return folderPath;
}

bool giveTo(const QString &path, const VidloreSession::User &user)
{
    // Here chown() follows a link given as the path itself, unlike handOverFolders(); links found
    // below it are changed themselves and not followed.
    bool given = ::chown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        given = ::lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid) == 0 && given;
    return given;
}

// An empty string stands for success, so a test comparing with QString() prints the error's name
// when it fails.
QString errorName(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

} // namespace vltest
