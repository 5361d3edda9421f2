// The end of the real program: once Quit begins nothing new starts (a paused
// queue is not resumed into its next video), a headless print run ends once
// its work is done, and a state folder whose drive stops answering holds
// neither the quit nor the next launch: the last edits are kept where the
// next launch finds them, nothing temporary stays in the folder, and the bus
// name and the folder's claim are let go of although a thread of the ended
// program is still held in a call on that drive.
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/controller/VLKeptListFolder.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A namespace of its own: the unity build joins this file with others that
// have helpers of the same names.
namespace vlquitlifecycle {

using vltest::errorName;
using vltest::VidloreSession;

namespace {

enum class Ending { Quit, Terminate };

const char *endingName(Ending ending)
{
    return ending == Ending::Quit ? "Quit" : "SIGTERM";
}

// Begins the end: Quit(true) over D-Bus, or SIGTERM; the Quit's reply.
QDBusMessage beginEnd(VidloreSession &session, Ending ending)
{
    if (ending == Ending::Terminate) {
        ::kill(pid_t(session.pid()), SIGTERM);
        return {};
    }
    return session.callApp(QStringLiteral("Quit"), {true});
}

bool ownsName(VidloreSession &session)
{
    return session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// The program's log files, read from the disk: the program may have ended.
QString logOnDisk(const QString &stateHome)
{
    QString text;
    for (const QString &file : filesBelow(stateHome + QStringLiteral("/vidlore/logs"))) {
        QFile log(file);
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text;
}

QString movie(VidloreSession &session, const QString &relativePath)
{
    const QString path = session.makeMovie(relativePath);
    EXPECT_FALSE(path.isEmpty());
    return path;
}

// A movie long enough to pause its conversion half-way.
QString longMovie(VidloreSession &session, const QString &relativePath)
{
    const QString path = session.makeLongMovie(relativePath);
    EXPECT_FALSE(path.isEmpty());
    return path;
}

QDBusMessage setValue(VidloreSession &session, const QString &video, const QString &keyPath, const QVariant &value)
{
    return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                        {keyPath, QVariant::fromValue(QDBusVariant(value))});
}

QString title(VidloreSession &session, const QString &video)
{
    const QDBusMessage reply = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                            {QStringLiteral("metaData.name")});
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

} // namespace

// A converts, B waits in the queue; Pause, then the end. The paused job
// stops, and its end no longer resumes the queue into B: nothing is written
// for B, and B comes back at the next launch.
TEST(QuitLifecycleSessionTest, TheEndWhilePausedStartsNoOtherVideo)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    for (const Ending ending : {Ending::Quit, Ending::Terminate}) {
        SCOPED_TRACE(endingName(ending));
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        const QString a = longMovie(session, QStringLiteral("in/A.mkv"));
        const QString b = movie(session, QStringLiteral("in/B.mkv"));
        const QString outA = session.makeFolder(QStringLiteral("out-a"));
        const QString outB = session.makeFolder(QStringLiteral("out-b"));
        ASSERT_TRUE(session.start());
        const QString videoA = session.openVideo(a);
        const QString videoB = session.openVideo(b);
        ASSERT_FALSE(videoA.isEmpty());
        ASSERT_FALSE(videoB.isEmpty());
        session.setProperty(videoA, QStringLiteral("Destination"), outA);
        session.setProperty(videoB, QStringLiteral("Destination"), outB);
        ASSERT_EQ(errorName(session.callApp(QStringLiteral("ProcessPending"))), QString());
        vltest::waitFor(QStringLiteral("A's conversion to write its output (or end)"), [&] {
            const qint64 status = session.property(videoA, QStringLiteral("Status")).toLongLong();
            return status >= 5 || (status >= 2 && !QDir(outA).entryList(QDir::Files | QDir::Hidden).isEmpty());
        });
        ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
        if (session.property(videoA, QStringLiteral("Status")).toLongLong() >= 5)
            GTEST_SKIP() << "the conversion ended before it could be paused";
        ASSERT_EQ(session.property(videoB, QStringLiteral("Status")).toLongLong(), 1);

        ASSERT_EQ(errorName(beginEnd(session, ending)), QString());
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.exitCode(), 0);
        const QString log = logOnDisk(session.stateHome());
        EXPECT_EQ(QDir(outB).entryList(QDir::Files | QDir::Hidden), QStringList()) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Not processing file://%1").arg(b))) << "B's operation was queued during the quit";

        // Both come back, neither started.
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("both videos to come back"),
                                    [&] { return session.listVideos().size() == 2; }));
        EXPECT_EQ(QDir(outB).entryList(QDir::Files | QDir::Hidden), QStringList());
        ASSERT_TRUE(session.quit());
    }
}

// Started for a print request alone, the headless program ends once each
// file is converted or refused, with its list saved.
TEST(QuitLifecycleSessionTest, AHeadlessPrintRunEndsOnceItsWorkIsDone)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    struct Case {
        const char *what;
        bool exists;
    };
    for (const Case &c : {Case{"a film", true}, Case{"a missing file", false}}) {
        SCOPED_TRACE(c.what);
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        const QString film = c.exists ? movie(session, QStringLiteral("in/Printed.mkv"))
                                      : session.path(QStringLiteral("in/Missing.mkv"));
        ASSERT_TRUE(session.start({QStringLiteral("--print"), film}));
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.exitCode(), 0);
        QStringList outputs;
        for (const QString &file : filesBelow(session.home())) {
            if (file.endsWith(QLatin1String(".m4v")))
                outputs.append(file);
        }
        EXPECT_EQ(outputs.size(), c.exists ? 1 : 0) << outputs.join(QLatin1Char(' ')).toStdString();
    }
}

#ifdef VL_STALLED_FS_PATH
namespace {

// The state folder's drive: stalled-fs passing a folder through, whose
// chosen calls answer until armed and then stall, deaf to the caller giving
// up (as a real share holds the kernel's thread). Released and unmounted
// when it goes.
class StalledStateDrive {
public:
    StalledStateDrive(const QString &backing, const QString &mountPoint, const QString &calls)
        : m_drive({QStringLiteral("--backing"), madeFolder(backing), QStringLiteral("--stall"), calls,
                   QStringLiteral("--deaf")},
                  mountPoint)
    {
    }
    ~StalledStateDrive() { m_drive.release(); }
    bool mounted() const { return m_drive.mounted(); }
    // Stalls the chosen calls from now on; false when the drive did not say so.
    bool stopAnswering()
    {
        m_drive.arm();
        QByteArray said;
        return vltest::waitFor(QStringLiteral("stalled-fs to stop answering"), [&] {
            m_drive.process().waitForReadyRead(20);
            said += m_drive.process().readAllStandardOutput();
            return said.contains("armed");
        });
    }
    void release() { m_drive.release(); }

private:
    static QString madeFolder(const QString &path)
    {
        QDir().mkpath(path);
        return path;
    }

    vltest::StalledFsMount m_drive;
};

// The saved list's temporary files below `folder`.
QStringList temporaries(const QString &folder)
{
    QStringList found;
    for (const QString &file : filesBelow(folder)) {
        if (file.contains(QLatin1String(".saving-")))
            found.append(file);
    }
    return found;
}

// True when every claim file in the runtime folder can be locked: nobody
// holds the state folder's claim.
bool claimsAreFree(const QString &runtimeDir)
{
    const QStringList claims = QDir(runtimeDir + QStringLiteral("/vidlore")).entryList({QStringLiteral("*.lock")}, QDir::Files);
    if (claims.isEmpty())
        return false;
    for (const QString &claim : claims) {
        const int descriptor = ::open(QFile::encodeName(runtimeDir + QStringLiteral("/vidlore/") + claim).constData(),
                                      O_RDONLY | O_CLOEXEC);
        const bool free = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        if (!free)
            return false;
    }
    return true;
}

} // namespace

// The state folder on a drive that stops answering one kind of call, after
// a title was edited: Quit and SIGTERM end the program within the bound; the
// edit is kept in the user's folder under /var/tmp and said so; no temporary file stays in
// the folder; the bus name and the claim are free while a thread of the
// program may still be held in the drive; and the next launch, once the
// drive answers, lists the edited title and says where it came from.
TEST(QuitLifecycleSessionTest, AStalledStateFolderHoldsNeitherTheEndNorTheNextLaunch)
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Not the session's folders, which may be walked.
    QTemporaryDir drives;
    ASSERT_TRUE(drives.isValid());
    int run = 0;
    for (const char *calls : {"stat", "open", "read", "write"}) {
        for (const Ending ending : {Ending::Quit, Ending::Terminate}) {
            SCOPED_TRACE(std::string(calls) + ", " + endingName(ending));
            ++run;
            const QString backing = drives.filePath(QStringLiteral("backing-%1").arg(run));
            const QString mountPoint = drives.filePath(QStringLiteral("state-%1").arg(run));
            StalledStateDrive drive(backing, mountPoint, QString::fromLatin1(calls));
            if (!drive.mounted())
                GTEST_SKIP() << "stalled-fs could not mount here";
            VidloreSession session;
            ASSERT_TRUE(session.isReady());
            session.setEnvironmentValue(QStringLiteral("XDG_STATE_HOME"), mountPoint);
            // A thread left in the drive at the end is what is tested.
            session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            const QString film = movie(session, QStringLiteral("in/Film.mkv"));
            ASSERT_TRUE(session.start());
            const QString video = session.openVideo(film);
            ASSERT_FALSE(video.isEmpty());
            session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));

            ASSERT_TRUE(drive.stopAnswering());
            ASSERT_EQ(errorName(setValue(session, video, QStringLiteral("metaData.name"), QStringLiteral("The last edit"))),
                      QString());
            QElapsedTimer endingTime;
            endingTime.start();
            const QDBusMessage reply = beginEnd(session, ending);
            EXPECT_EQ(errorName(reply), QString());
            // Quit is answered after the save's wait (1.5 s); the name goes at
            // the latest at the bound, 4 s after the quit began. Both with
            // room for a busy machine, far below the drive's silence.
            if (ending == Ending::Quit) {
                EXPECT_LT(endingTime.elapsed(), 8000) << "Quit answered late";
            }
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the program to give its bus name back"),
                                        [&] { return !ownsName(session); }));
            EXPECT_LT(endingTime.elapsed(), 15000) << "the bus name was held past the bound";
            // The name goes last: a launch that takes it must find the claim free.
            EXPECT_TRUE(claimsAreFree(session.runtimeDir())) << "the state folder's claim is still held once the name is free";
            const bool keptLocally = QString::fromLatin1(calls) != QLatin1String("read");
            const QString listPath = mountPoint + QStringLiteral("/vidlore/videos.cbor");
            const VLKeptListFolder keptFolder(VLKeptListFolder::systemRoot());
            if (keptLocally) {
                EXPECT_FALSE(keptFolder.keptCopies(listPath).isEmpty()) << "the list was not kept locally";
            }
            // A write held by the drive keeps its file locked in the kernel
            // until it returns: that one temporary goes at the next launch.
            if (QString::fromLatin1(calls) != QLatin1String("write")) {
                EXPECT_TRUE(temporaries(backing).isEmpty())
                    << "a temporary list stays in the state folder: " << temporaries(backing).join(QLatin1Char(' ')).toStdString();
            }

            // The drive answers again: what it held ends, and the next
            // launch lists the edit.
            drive.release();
            const bool ended = session.waitForExit();
            if (!ended) {
                for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(session.pid())).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    QFile stack(QStringLiteral("/proc/%1/task/%2/stack").arg(session.pid()).arg(task));
                    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(session.pid()).arg(task));
                    stack.open(QIODevice::ReadOnly);
                    comm.open(QIODevice::ReadOnly);
                    std::fprintf(stderr, "task %s %s\n%s\n", qPrintable(task), comm.readAll().constData(), stack.readAll().constData());
                }
            }
            ASSERT_TRUE(ended);
            EXPECT_EQ(session.exitCode(), 0);
            ASSERT_TRUE(session.start());
            QString restored;
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edited video to come back"), [&] {
                const QStringList videos = session.listVideos();
                if (videos.isEmpty())
                    return false;
                session.call(videos.first(), QStringLiteral("org.vidlore.Video1"),
                             QStringLiteral("WaitUntilMetadataUpdateComplete"));
                restored = title(session, videos.first());
                return true;
            }));
            EXPECT_EQ(restored, QStringLiteral("The last edit"));
            if (keptLocally) {
                EXPECT_TRUE(session.log().contains(QLatin1String("restored from the copy it kept")))
                    << session.log().toStdString();
            }
            ASSERT_TRUE(session.quit());
            EXPECT_TRUE(temporaries(backing).isEmpty())
                << "a temporary list stays in the state folder: " << temporaries(backing).join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(keptFolder.keptCopies(listPath).isEmpty()) << "the kept copy outlived the save of the list";
        }
    }
}

namespace {

// Whether a thread of process `pid` waits in a FUSE file system's answer.
bool waitsOnFuse(qint64 pid)
{
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(QStringLiteral("/proc/%1/task/%2/wchan").arg(pid).arg(task));
        if (wchan.open(QIODevice::ReadOnly)) {
            const QByteArray waiting = wchan.readAll();
            if (waiting.contains("fuse") || waiting.contains("request_wait_answer"))
                return true;
        }
    }
    return false;
}

} // namespace

// Quit comes while the conversion taken from the queue has not started its
// job yet: its operation waits on the destination's drive for the output's
// name, the job still queued. Once the drive answers, the job is not started
// after all: nothing is written there, and the video comes back pending.
TEST(QuitLifecycleSessionTest, AConversionWhoseJobWasStillQueuedAtTheEndNeverStarts)
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    QTemporaryDir drives;
    ASSERT_TRUE(drives.isValid());
    const QString backing = drives.filePath(QStringLiteral("backing"));
    const QString destination = drives.filePath(QStringLiteral("destination"));
    StalledStateDrive drive(backing, destination, QStringLiteral("stat"));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    const QString film = movie(session, QStringLiteral("in/Film.mkv"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(film);
    ASSERT_FALSE(video.isEmpty());
    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));
    session.setProperty(video, QStringLiteral("Destination"), destination);

    // Queued behind a paused queue, then the drive stops answering, and the
    // queue runs: the operation takes the video and waits on the drive.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
    ASSERT_EQ(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
    ASSERT_EQ(session.waitForStatus(video, 1), 1);
    ASSERT_TRUE(drive.stopAnswering());
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion's operation to wait on the destination's drive"),
                                [&] { return waitsOnFuse(session.pid()); }));
    ASSERT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 1);

    ASSERT_EQ(errorName(beginEnd(session, Ending::Quit)), QString());
    drive.release();
    ASSERT_TRUE(session.waitForExit());
    EXPECT_TRUE(filesBelow(backing).isEmpty()) << filesBelow(backing).join(QLatin1Char(' ')).toStdString();

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to come back"), [&] { return session.listVideos().size() == 1; }));
    EXPECT_EQ(session.property(session.listVideos().first(), QStringLiteral("Status")).toLongLong(), 0);
    ASSERT_TRUE(session.quit());
    EXPECT_TRUE(filesBelow(backing).isEmpty());
}
#endif

} // namespace vlquitlifecycle
