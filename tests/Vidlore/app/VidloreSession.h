#pragma once

#include "PrivateSession.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace vltest {

class MainThreadTrace;

// A private session in which the real `vidlore --headless --no-helper` runs
// and is driven over the bus. Every wait lasts until the test's deadline
// (vltest::waitFor) and fails the test naming what it waited for; the
// destructor kills whatever is still running.
class VidloreSession : public PrivateSession {
public:
    // Another user to run the program as (the tests run as root, for whom
    // every folder is writable). The bus then admits that user, and start()
    // makes the session's folders and everything in them that user's own.
    struct User {
        uid_t uid;
        gid_t gid;
        QString name;
    };
    // The user "nobody", when the tests run as root and it exists.
    static std::optional<User> unprivilegedUser();

    explicit VidloreSession(std::optional<User> user = std::nullopt);
    ~VidloreSession() override;

    // Starts vidlore with `arguments` after --headless --no-helper and waits
    // until it owns its bus name; false, with a test failure, when it ends
    // first.
    bool start(const QStringList &arguments = {});
    // From the next start on, vidlore is started through `command` (the
    // program and its arguments, vidlore's path and arguments after them),
    // run as root: it becomes vidlore by exec, as its direct child or
    // itself, and takes the user on itself (VL_SESSION_UID, VL_SESSION_GID).
    void setLauncher(const QStringList &command) { m_launcher = command; }
    // A movie made at `relativePath` inside the session, its folders made
    // first; "" when it could not be made.
    QString makeMovie(const QString &relativePath, bool subtitlesAndChapters = false, int seconds = 2);
    // A ten-minute movie at `relativePath`, long enough to pause its
    // conversion half-way; made once per process and copied.
    QString makeLongMovie(const QString &relativePath);
    // A folder made at `relativePath` inside the session.
    QString makeFolder(const QString &relativePath);
    bool isRunning() const;
    // Waits for the program to end.
    bool waitForExit();
    int exitCode() const;
    qint64 pid() const;
    // Quit(true), then waits for the end.
    bool quit();

    // A call answered until the test's deadline.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {});
    QDBusMessage callApp(const QString &method, const QVariantList &arguments = {})
    {
        return call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"), method, arguments);
    }
    QVariant property(const QString &path, const QString &name,
                      const QString &interface = QStringLiteral("org.vidlore.Video1"));
    QDBusMessage setProperty(const QString &path, const QString &name, const QVariant &value);

    // OpenVideo; "" when it failed.
    QString openVideo(const QString &file);
    QStringList listVideos(const QString &method = QStringLiteral("ListVideos"));
    // Waits until the video's status is at least `status`; the final status.
    qint64 waitForStatus(const QString &video, qint64 status);

    QString log();
    QStringList logFiles() const;

    // A folder of the user's outside the session (a drive mounted for the
    // test): with VL_TRACE_MAIN_THREAD, the main thread must not touch it.
    void addUserFolder(const QString &folder);

    // Removes what the program kept of this session's list in the user's
    // folders under /var/tmp (done when the session goes).
    void removeKeptFiles() const;

private:
    bool handOverFolders();
    // With VL_TRACE_MAIN_THREAD: fails the test on any call the program's
    // main thread made on the user's files (see MainThreadTrace), once it
    // has ended.
    void checkMainThread();

    QStringList m_userFolders;
    std::unique_ptr<MainThreadTrace> m_trace;
    std::unique_ptr<QTemporaryDir> m_traceFolder;
    int m_launches = 0;
    mutable qint64 m_tracedPid = 0;

    std::optional<User> m_user;
    QStringList m_launcher;
    std::unique_ptr<QProcess> m_vidlore;
};

// Makes a small movie with ffmpeg: 2 s of H.264 and AAC, and with
// `subtitlesAndChapters` a text subtitle track and two chapters.
bool makeMovie(const QString &path, bool subtitlesAndChapters = false, int seconds = 2);

// The error name of a D-Bus reply; empty when the call succeeded.
QString errorName(const QDBusMessage &reply);

// Gives `path` and everything in it to `user`; false when something could
// not be given.
bool giveTo(const QString &path, const VidloreSession::User &user);

} // namespace vltest
