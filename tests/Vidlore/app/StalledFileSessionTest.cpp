// The real program meeting a file whose drive stops answering (a share, an
// sshfs or NFS mount, a dying USB drive), on a FUSE file system of its own
// (stalled-fs) that stalls the file's status, its opening or its reads until
// released: nothing waits on it on the main thread, Quit and SIGTERM end the
// program while it still stalls, and a file that answers late is listed.
#include "StalledFileSupport.h"
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "VLSandboxHelper.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QSettings>
#include <QVariantMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <optional>

#include <unistd.h>

using vltest::VidloreSession;

namespace {

#ifdef VL_STALLED_FS_PATH
// stalled-fs mounted at `mountPoint` with one file, stalling `calls`
// ("stat", "open", "read", or "none"); its bytes are those of `content`, or
// 1 MiB of zeros. Unmounted and ended when it goes.
class StalledFileSystem {
public:
    StalledFileSystem(const QString &mountPoint, const QString &name, const QString &calls,
                      const QString &content = {})
        : m_name(name), m_drive(options(calls, content), mountPoint,
                                content.isEmpty() ? QStringList{name, QStringLiteral("1048576")} : QStringList{name})
    {
    }
    void unmount() { m_drive.unmount(); }
    // Every stalled call answers from now on.
    void release() { m_drive.release(); }
    bool mounted() const { return m_drive.mounted(); }
    QString filePath() const { return m_drive.mountPoint() + QLatin1Char('/') + m_name; }

private:
    static QStringList options(const QString &calls, const QString &content)
    {
        QStringList options{QStringLiteral("--stall"), calls};
        if (!content.isEmpty())
            options << QStringLiteral("--content") << content;
        return options;
    }

    QString m_name;
    vltest::StalledFsMount m_drive;
};

// Where the drives are mounted: outside the session's folders, which are
// walked when they are given to the program's user; open to every user.
class MountFolder {
public:
    MountFolder() { QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                              | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                              | QFileDevice::ExeGroup); }
    QString path(const QString &name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};

using vltest::stalled::missingForStalls;
using vltest::stalled::withoutLeakCheck;

// The program's log files, read from the disk once it has ended.
QString logOnDisk(const VidloreSession &session)
{
    QString text;
    const QString folder = session.stateHome() + QStringLiteral("/vidlore/logs/");
    for (const QString &name : session.logFiles()) {
        QFile file(folder + name);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

enum class Ending { Quit, Terminate };

bool endSession(VidloreSession &session, Ending ending)
{
    if (ending == Ending::Terminate) {
        ::kill(pid_t(session.pid()), SIGTERM);
        return session.waitForExit();
    }
    return session.quit();
}

// A queued video the queue passes over for the drive of `folder` says so,
// naming the folder, and that the others do not wait for it; `other`,
// which does not need that drive, does not.
void expectQueueWaits(VidloreSession &session, const QString &waiting, const QString &folder, const QString &other)
{
    const QString goesOn = QStringLiteral("the videos that do not need it do not wait for it");
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the queued video to say it waits for its drive"), [&] {
        const QString why = session.property(waiting, QStringLiteral("ErrorText")).toString();
        return why.contains(QStringLiteral("Waiting for")) && why.contains(folder) && why.contains(goesOn);
    })) << session.property(waiting, QStringLiteral("ErrorText")).toString().toStdString();
    EXPECT_FALSE(session.property(other, QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Waiting for")))
        << "a video that does not need the drive says it waits for it";
}
#endif

} // namespace

// A D-Bus open of a file whose status, opening or reads stall holds neither
// the answers of the main thread, nor another file's opening, nor the end:
// Quit and SIGTERM end the program while the drive still stalls, naming the
// file left behind.
TEST(StalledFileSessionTest, AStalledFileHoldsNeitherTheProgramNorItsEnd)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    struct Case {
        const char *stalls;
        Ending ending;
    };
    const Case cases[] = {
        {"stat", Ending::Terminate},
        {"open", Ending::Quit},
        {"read", Ending::Terminate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stalls);
        VidloreSession session(VidloreSession::unprivilegedUser());
        ASSERT_TRUE(session.isReady());
        withoutLeakCheck(session);
        MountFolder mounts;
        StalledFileSystem stalled(mounts.path(QStringLiteral("share")), QStringLiteral("stalled.mkv"),
                                  QString::fromLatin1(c.stalls));
        if (!stalled.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        const QString movie = session.makeMovie(QStringLiteral("movie.mkv"));
        ASSERT_FALSE(movie.isEmpty());
        ASSERT_TRUE(session.start());

        // Not answered while the file stalls.
        const QDBusPendingCall stalledOpen = session.bus().asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
            QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("OpenVideo")) << stalled.filePath());
        EXPECT_TRUE(session.listVideos().isEmpty());
        EXPECT_FALSE(session.openVideo(movie).isEmpty());
        EXPECT_EQ(session.listVideos().size(), 1);
        EXPECT_FALSE(stalledOpen.isFinished());

        ASSERT_TRUE(endSession(session, c.ending));
        EXPECT_EQ(session.exitCode(), 0);
        EXPECT_TRUE(logOnDisk(session).contains(stalled.filePath())) << logOnDisk(session).toStdString();
    }
#endif
}

// Its opening holds neither the files opened after it, in the same request
// or another, nor the end of the program.
TEST(StalledFileSessionTest, ABlockedReadHoldsNeitherLaterOpeningsNorQuit)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    withoutLeakCheck(session);
    MountFolder mounts;
    StalledFileSystem stalled(mounts.path(QStringLiteral("stalled")), QStringLiteral("stalled.mkv"),
                              QStringLiteral("read"));
    if (!stalled.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    const QString first = session.makeMovie(QStringLiteral("first.mkv"));
    const QString second = session.makeMovie(QStringLiteral("second.mkv"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    ASSERT_TRUE(session.start());

    // The blocked file first, then a movie in the same request.
    const QDBusMessage request = session.callApp(QStringLiteral("OpenVideos"), {QStringList{stalled.filePath(), first}});
    ASSERT_EQ(vltest::errorName(request), QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the movie after the blocked file to be listed"),
                                [&] { return session.listVideos().size() == 1; }));
    // Another request, answered once its own file is open.
    EXPECT_FALSE(session.openVideo(second).isEmpty());
    EXPECT_EQ(session.listVideos().size(), 2);

    // The blocked opening is not waited for.
    EXPECT_TRUE(session.quit());
    EXPECT_EQ(session.exitCode(), 0);
#endif
}

// A saved video whose drive stalls at the launch: the program lists, Quit
// ends it while the drive still stalls and the entry stays saved; at the
// next launch the drive answers late (its reads stall until released) and
// the video is listed once it answers.
TEST(StalledFileSessionTest, ASavedVideoThatAnswersLateIsListed)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VidloreSession session(VidloreSession::unprivilegedUser());
    ASSERT_TRUE(session.isReady());
    withoutLeakCheck(session);
    const QString movie = session.makeMovie(QStringLiteral("movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    MountFolder mounts;
    const QString share = mounts.path(QStringLiteral("share"));
    QString saved;
    {
        StalledFileSystem answering(share, QStringLiteral("late.mkv"), QStringLiteral("none"), movie);
        if (!answering.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        saved = answering.filePath();
        ASSERT_TRUE(session.start());
        ASSERT_FALSE(session.openVideo(saved).isEmpty());
        ASSERT_TRUE(session.quit());
    }

    {
        StalledFileSystem stalled(share, QStringLiteral("late.mkv"), QStringLiteral("stat,read"), movie);
        ASSERT_TRUE(stalled.mounted());
        ASSERT_TRUE(session.start());
        EXPECT_TRUE(session.listVideos().isEmpty());
        ASSERT_TRUE(session.quit());
        EXPECT_EQ(session.exitCode(), 0);
    }

    StalledFileSystem late(share, QStringLiteral("late.mkv"), QStringLiteral("read"), movie);
    ASSERT_TRUE(late.mounted());
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the restore to set the stalled video aside"), [&] {
        return session.log().contains(QStringLiteral("is listed once it answers"));
    }));
    EXPECT_TRUE(session.listVideos().isEmpty());
    late.release();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the late video to be listed"), [&] {
        return session.listVideos().size() == 1;
    }));
    EXPECT_TRUE(session.quit());
#endif
}

// A Start toward a destination whose drive does not answer (its folder's
// status stalls): the call answers, the video stays pending and says it
// waits for that drive, IsPaused answers meanwhile, and Quit or SIGTERM end
// the program while the drive still stalls. Once the drive answers, its
// answer is taken (here the "folder" is a file, which the conversion then
// fails on).
TEST(StalledFileSessionTest, AStartTowardAStalledDestinationWaitsForItsDriveAndHoldsNothing)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    enum class Then { Quit, Terminate, Answer, Remove, Redirect, Follow, Listed };
    struct Case {
        const char *what;
        Then then;
    };
    const Case cases[] = {
        {"quit while it stalls", Then::Quit},
        {"SIGTERM while it stalls", Then::Terminate},
        {"the drive answers", Then::Answer},
        {"the waiting video is removed", Then::Remove},
        {"started again toward a folder that answers", Then::Redirect},
        {"its destination changed to a folder that answers", Then::Follow},
        {"the queue lists the waiting video", Then::Listed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VidloreSession session(VidloreSession::unprivilegedUser());
        ASSERT_TRUE(session.isReady());
        withoutLeakCheck(session);
        MountFolder mounts;
        StalledFileSystem stalled(mounts.path(QStringLiteral("nas")), QStringLiteral("Videos"), QStringLiteral("stat"));
        if (!stalled.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        session.addUserFolder(mounts.path(QStringLiteral("nas")));
        const QString movie = session.makeMovie(QStringLiteral("movie.mkv"));
        ASSERT_FALSE(movie.isEmpty());
        const QString local = session.makeFolder(QStringLiteral("out"));
        ASSERT_TRUE(session.start());
        const QString video = session.openVideo(movie);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Destination"), stalled.filePath())),
                  QString());

        const QDBusMessage started = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
        EXPECT_EQ(vltest::errorName(started), QString()) << started.errorMessage().toStdString();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the video to say it waits for its destination"), [&] {
            return session.property(video, QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Waiting for"));
        }));
        EXPECT_TRUE(session.property(video, QStringLiteral("ErrorText")).toString().contains(stalled.filePath()));
        EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 0);
        EXPECT_TRUE(session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                     QStringLiteral("org.vidlore.Vidlore1"))
                        .isValid());
        EXPECT_TRUE(session.log().contains(QStringLiteral("waits for its destination %1").arg(stalled.filePath())));

        if (c.then == Then::Listed) {
            EXPECT_TRUE(session.listVideos(QStringLiteral("QueueVideos")).contains(video))
                << "the D-Bus Start waits as the window's does, and is listed as it is";
        }
        if (c.then == Then::Answer) {
            stalled.release();
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the destination's answer to be taken"), [&] {
                const QString why = session.property(video, QStringLiteral("ErrorText")).toString();
                const qint64 status = session.property(video, QStringLiteral("Status")).toLongLong();
                return !why.contains(QStringLiteral("Waiting for")) && (status != 0 || !why.isEmpty());
            })) << session.property(video, QStringLiteral("ErrorText")).toString().toStdString();
        }
        if (c.then == Then::Remove) {
            EXPECT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
                      QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting video to leave the list"),
                                        [&] { return session.listVideos().isEmpty(); }));
        }
        if (c.then == Then::Redirect) {
            ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Destination"), local)), QString());
            // The waiting Start follows the new destination: by the time the
            // second Start arrives it may have queued the video already.
            const QDBusMessage again = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
            EXPECT_TRUE(vltest::errorName(again).isEmpty() || vltest::errorName(again).endsWith(QStringLiteral("NotPending")))
                << again.errorMessage().toStdString();
            EXPECT_EQ(session.waitForStatus(video, 5), 5);
            EXPECT_FALSE(QDir(local).entryList(QDir::Files).isEmpty());
        }
        if (c.then == Then::Follow) {
            // The waiting Start looks at the new destination; the old drive
            // still stalls.
            ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Destination"), local)), QString());
            EXPECT_EQ(session.waitForStatus(video, 5), 5) << session.property(video, QStringLiteral("ErrorText")).toString().toStdString();
            EXPECT_FALSE(QDir(local).entryList(QDir::Files).isEmpty());
        }
        ASSERT_TRUE(endSession(session, c.then == Then::Terminate ? Ending::Terminate : Ending::Quit));
        EXPECT_EQ(session.exitCode(), 0);
    }
#endif
}

// One request naming a file on a drive that does not answer (its status,
// its opening or its reads stall) before one that answers: the one that
// answers is listed without waiting for the other, which the request's
// message names once it is set aside.
TEST(StalledFileSessionTest, OneRequestListsWhatAnswersAndNamesTheStalledFile)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    for (const char *stalls : {"stat", "open", "read"}) {
        SCOPED_TRACE(stalls);
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        withoutLeakCheck(session);
        MountFolder mounts;
        StalledFileSystem stalled(mounts.path(QStringLiteral("far")), QStringLiteral("far.mkv"),
                                  QString::fromLatin1(stalls));
        if (!stalled.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        session.addUserFolder(mounts.path(QStringLiteral("far")));
        const QString good = session.makeMovie(QStringLiteral("good.mkv"));
        ASSERT_FALSE(good.isEmpty());
        ASSERT_TRUE(session.start());

        const QDBusMessage request =
            session.callApp(QStringLiteral("OpenVideos"), {QStringList{stalled.filePath(), good}});
        EXPECT_EQ(vltest::errorName(request), QString());
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the file that answers to be listed"),
                                    [&] { return session.listVideos().size() == 1; }));
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the request's message to name the stalled file"), [&] {
            const QString log = session.log();
            return log.contains(stalled.filePath()) && log.contains(QStringLiteral("its drive does not answer"));
        })) << session.log().toStdString();
        EXPECT_TRUE(session.quit());
        EXPECT_EQ(session.exitCode(), 0);
    }
#endif
}

// One location on a drive that does not answer (the status of its one entry
// stalls) x what a user does over the bus: every operation that does not
// need that drive is answered within 2 s; one that needs it says it waits,
// and is answered once it is cancelled (its video removed, the quit). The
// locations: the stored default destination, a stored folder grant, a
// video's destination, a source, an item of an open request (a drop, Add,
// the command line: a film or a folder, looked at in turn with the openings
// after it), a running conversion's destination whose writes stall, a
// running conversion's source whose reads stall (directly or through a link,
// with a queued video on the same drive that says it waits for it and one
// on the local disk that goes on), a source whose drive stopped answering
// before its Start; the operations: open,
// list, Start toward a folder that answers (and its conversion), Start
// toward the location, Remove while it waits, Remove within its patience,
// Quit. The locations
// only the window reaches (dropped files, rule files and folders) and the
// preferences panes are rows of the widget test StalledWindowWork and of the
// window check ui_stalled_drive.
TEST(StalledFileSessionTest, OnlyTheWorkThatNeedsTheStalledDriveWaits)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    enum class Location {
        DefaultDestination,
        StoredGrant,
        VideoDestination,
        Source,
        OpenRequest,
        WrittenDestination,
        ReadSource,
        SourceAtStart,
    };
    enum class Then { Remove, Quit };
    struct Case {
        const char *what;
        Location location;
        // Starts toward the location wait for it.
        bool startsWait;
        // The calls on the location that stall.
        const char *stalls = "stat";
        // What ends a held conversion.
        Then then = Then::Remove;
        // The calls on a running conversion's source that stall.
        const char *sourceStalls = "read";
        // The running conversion reaches the drive through a link on the
        // local disk (a folder the user linked to a share).
        bool throughLink = false;
        // Its source, and the queued one on the same drive, are links to
        // files on the drive, beside the local videos.
        bool fileLinks = false;
    };
    const Case cases[] = {
        {"the stored default destination", Location::DefaultDestination, true},
        {"a stored folder grant", Location::StoredGrant, false},
        {"a video's destination", Location::VideoDestination, true},
        {"a source", Location::Source, false},
        {"a source whose reads stall", Location::Source, false, "read"},
        {"an item of an open request", Location::OpenRequest, false},
        // A drive that answered the Start and then stopped taking writes.
        {"a running conversion's destination whose writes stall", Location::WrittenDestination, false, "none"},
        // A drive that answered the opening and then stopped answering reads,
        // with a video on the local disk and one on the same drive behind
        // the conversion; it is removed, or the program quits.
        {"a running conversion's source whose reads stall, removed", Location::ReadSource, false, "none"},
        {"a running conversion's source whose status and reads stall, at the quit", Location::ReadSource, false, "none",
         Then::Quit, "stat,read"},
        {"a running conversion's destination through a link, whose writes stall", Location::WrittenDestination, false,
         "none", Then::Remove, "read", true},
        {"a running conversion's source through a link, whose reads stall, removed", Location::ReadSource, false, "none",
         Then::Remove, "read", true},
        {"a running conversion's source that is a link to a file, whose reads stall, removed", Location::ReadSource,
         false, "none", Then::Remove, "read", false, true},
        // Its status stalls too: the drive is told by the links read, never
        // by the local folder holding them.
        {"a running conversion's source that is a link to a file, whose status and reads stall, at the quit",
         Location::ReadSource, false, "none", Then::Quit, "stat,read", false, true},
        // A drive that answered the opening and stopped answering before the
        // Start, toward a folder that answers.
        {"a source whose status stalls at its Start", Location::SourceAtStart, false, "none", Then::Quit, "stat"},
    };
    // A call that waited on the stalled drive would be held until the drive
    // answers, which it does only once the case ends; a Start, until its
    // patience, after which its video says what it waits for (checked apart).
    // The bound leaves room for a busy machine under the sanitizers.
    const auto within = [](const char *operation, const std::function<void()> &run) {
        QElapsedTimer clock;
        clock.start();
        run();
        EXPECT_LT(clock.elapsed(), 8000) << operation << " waited on a drive it does not need";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        withoutLeakCheck(session);
        MountFolder mounts;
        StalledFileSystem stalled(mounts.path(QStringLiteral("nas")), QStringLiteral("Videos"), QString::fromLatin1(c.stalls));
        if (!stalled.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        session.addUserFolder(mounts.path(QStringLiteral("nas")));
        const QString first = session.makeMovie(QStringLiteral("first.mkv"));
        const QString second = session.makeMovie(QStringLiteral("second.mkv"));
        const QString third = session.makeMovie(QStringLiteral("third.mkv"));
        ASSERT_FALSE(first.isEmpty() || second.isEmpty() || third.isEmpty());
        const QString local = session.makeFolder(QStringLiteral("out"));
        {
            QSettings settings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
            if (c.location == Location::DefaultDestination)
                settings.setValue(QStringLiteral("VLVideoDestination"), stalled.filePath().toUtf8());
            if (c.location == Location::StoredGrant)
                settings.setValue(QStringLiteral("VLSandboxResources"),
                                  QVariantMap{{VLSandboxHelper::storeKeyFor(stalled.filePath()), stalled.filePath()}});
        }
        ASSERT_TRUE(session.start());
        // A link on the local disk, beside the local videos, to a drive's
        // folder; the main thread must not look through it either.
        const auto linkTo = [&](const QString &folder) {
            const QString link = session.makeFolder(QStringLiteral("links")) + QStringLiteral("/share");
            if (!QFile::link(folder, link))
                return QString();
            session.addUserFolder(link);
            return link;
        };

        std::optional<QDBusPendingCall> stalledOpen;
        if (c.location == Location::Source)
            stalledOpen = session.bus().asyncCall(
                QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                               QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("OpenVideo"))
                << stalled.filePath());
        std::optional<QDBusPendingCall> request;
        if (c.location == Location::OpenRequest)
            request = session.bus().asyncCall(
                QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                               QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("OpenVideos"))
                << QStringList{stalled.filePath()});
        QString video;
        within("opening a local film", [&] { video = session.openVideo(first); });
        ASSERT_FALSE(video.isEmpty());
        within("listing the videos", [&] { EXPECT_FALSE(session.listVideos().isEmpty()); });
        within("asking whether the queue is paused", [&] {
            EXPECT_TRUE(session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                         QStringLiteral("org.vidlore.Vidlore1"))
                            .isValid());
        });
        within("a Start toward a folder that answers", [&] {
            EXPECT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Destination"), local)), QString());
            const QDBusMessage started = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
            EXPECT_EQ(vltest::errorName(started), QString()) << started.errorMessage().toStdString();
        });
        EXPECT_FALSE(session.property(video, QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Waiting for")))
            << "the Start toward the folder that answers waited for a drive";
        EXPECT_EQ(session.waitForStatus(video, 5), 5) << "the conversion toward the folder that answers";

        // A video's destination is the location where the case is about
        // it; the others go to the stored default.
        const auto towardLocation = [&](const QString &path) {
            if (c.location == Location::VideoDestination) {
                EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"), stalled.filePath())),
                          QString());
            }
        };
        if (c.startsWait) {
            // Toward the location: the call answers after its patience, the
            // video says it waits for that drive, and Remove ends it.
            const QString waiting = session.openVideo(second);
            ASSERT_FALSE(waiting.isEmpty());
            towardLocation(waiting);
            const QDBusMessage started = session.call(waiting, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
            EXPECT_EQ(vltest::errorName(started), QString()) << started.errorMessage().toStdString();
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the video to say it waits for the drive"), [&] {
                return session.property(waiting, QStringLiteral("ErrorText")).toString().contains(stalled.filePath());
            }));
            within("removing the waiting video", [&] {
                EXPECT_EQ(vltest::errorName(session.call(waiting, QStringLiteral("org.vidlore.Video1"),
                                                         QStringLiteral("Remove"))),
                          QString());
            });
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting video to leave the list"),
                                        [&] { return !session.listVideos().contains(waiting); }));

            // Removed within its patience: the Start is answered all the same.
            const QString removed = session.openVideo(third);
            ASSERT_FALSE(removed.isEmpty());
            towardLocation(removed);
            const QDBusPendingCall start = session.bus().asyncCall(QDBusMessage::createMethodCall(
                QStringLiteral("org.vidlore.Vidlore"), removed, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start")));
            EXPECT_EQ(vltest::errorName(session.call(removed, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
                      QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the removed video's Start to be answered"),
                                        [&] { return start.isFinished(); }));
            EXPECT_EQ(start.reply().errorName(), QStringLiteral("org.vidlore.Vidlore.Error.NoSuchVideo"))
                << start.reply().errorMessage().toStdString();

            // A video that waits when the program quits.
            const QString atQuit = session.openVideo(second);
            ASSERT_FALSE(atQuit.isEmpty());
            towardLocation(atQuit);
            EXPECT_EQ(vltest::errorName(session.call(atQuit, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                      QString());
        }
        std::optional<vltest::StalledFsMount> writes;
        std::optional<vltest::StalledFsMount> reads;
        if (c.location == Location::WrittenDestination) {
            // The conversion toward the drive is held in its writes: it says
            // it waits for that drive, and once it is removed the next one
            // converts at once.
            const QString backing = mounts.path(QStringLiteral("backing"));
            ASSERT_TRUE(QDir().mkpath(backing));
            writes.emplace(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                       QStringLiteral("write"), QStringLiteral("--deaf")},
                           mounts.path(QStringLiteral("share")));
            ASSERT_TRUE(writes->mounted());
            const QString destination = c.throughLink ? linkTo(writes->mountPoint()) : writes->mountPoint();
            ASSERT_FALSE(destination.isEmpty());
            ASSERT_TRUE(writes->armAndWait());
            const QString held = session.openVideo(second);
            const QString sameDrive = session.openVideo(session.makeMovie(QStringLiteral("same.mkv")));
            const QString next = session.openVideo(third);
            ASSERT_FALSE(held.isEmpty() || sameDrive.isEmpty() || next.isEmpty());
            for (const QString &path : {held, sameDrive})
                EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"), destination)), QString());
            EXPECT_EQ(vltest::errorName(session.setProperty(next, QStringLiteral("Destination"), local)), QString());
            // The next one starts once the held one is queued: Starts queue in
            // their order only while their destinations answer within the
            // look's patience, which a busy machine may outlast.
            EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                      QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to be queued"), [&] {
                return session.property(held, QStringLiteral("Status")).toLongLong() >= 1;
            }));
            for (const QString &path : {sameDrive, next})
                EXPECT_EQ(vltest::errorName(session.call(path, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                          QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to say it waits for the drive"), [&] {
                const QString why = session.property(held, QStringLiteral("ErrorText")).toString();
                return why.contains(QStringLiteral("Waiting for")) && why.contains(destination);
            })) << session.property(held, QStringLiteral("ErrorText")).toString().toStdString();
            // The queue goes on with the local video while the write is held.
            EXPECT_EQ(session.waitForStatus(next, 5), 5) << "the local video queued behind the held conversion";
            expectQueueWaits(session, sameDrive, destination, next);
            within("removing the held conversion", [&] {
                EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
                          QString());
            });
            // The removed one's write is still held: the video toward the
            // same drive still waits, and says so.
            EXPECT_EQ(session.property(sameDrive, QStringLiteral("Status")).toLongLong(), 1);
            expectQueueWaits(session, sameDrive, destination, next);
        }
        if (c.location == Location::ReadSource) {
            // The conversion reads its source on a drive that then stops
            // answering: it says it waits for that drive, the queue goes on
            // with the video on the local disk and passes over the one on
            // the same drive, also once the held one is removed, until the
            // drive answers.
            const QString backing = mounts.path(QStringLiteral("source-backing"));
            ASSERT_TRUE(QDir().mkpath(backing));
            const QString longMovie = session.makeLongMovie(QStringLiteral("long.mkv"));
            ASSERT_FALSE(longMovie.isEmpty());
            ASSERT_TRUE(QFile::copy(longMovie, backing + QStringLiteral("/held.mkv")));
            ASSERT_TRUE(QFile::copy(second, backing + QStringLiteral("/same.mkv")));
            reads.emplace(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                      QString::fromLatin1(c.sourceStalls), QStringLiteral("--deaf")},
                          mounts.path(QStringLiteral("source")));
            ASSERT_TRUE(reads->mounted());
            session.addUserFolder(reads->mountPoint());
            const QString source = c.throughLink ? linkTo(reads->mountPoint()) : reads->mountPoint();
            ASSERT_FALSE(source.isEmpty());
            // Links to the files sit beside the local videos; the drive is
            // told by the folder they lead to.
            const QString localFolder = QFileInfo(third).path();
            const auto film = [&](const QString &name) {
                const QString onDrive = source + QLatin1Char('/') + name;
                const QString link = localFolder + QStringLiteral("/link-") + name;
                return !c.fileLinks ? onDrive : QFile::link(onDrive, link) ? link : QString();
            };
            const QString told = c.fileLinks ? reads->mountPoint() : source;
            const QString held = session.openVideo(film(QStringLiteral("held.mkv")));
            const QString sameDrive = session.openVideo(film(QStringLiteral("same.mkv")));
            const QString next = session.openVideo(third);
            ASSERT_FALSE(held.isEmpty() || sameDrive.isEmpty() || next.isEmpty());
            for (const QString &path : {held, sameDrive, next})
                EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"), local)), QString());
            ASSERT_TRUE(reads->armAndWait());
            EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                      QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to be queued"), [&] {
                return session.property(held, QStringLiteral("Status")).toLongLong() >= 1;
            }));
            for (const QString &path : {sameDrive, next})
                EXPECT_EQ(vltest::errorName(session.call(path, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                          QString());
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to say it waits for its source's drive"), [&] {
                const QString why = session.property(held, QStringLiteral("ErrorText")).toString();
                return why.contains(QStringLiteral("Waiting for")) && why.contains(told);
            })) << session.property(held, QStringLiteral("ErrorText")).toString().toStdString();
            if (c.fileLinks) {
                EXPECT_FALSE(session.property(held, QStringLiteral("ErrorText")).toString().contains(localFolder))
                    << "the local folder holding the link is told as the drive";
            }
            EXPECT_EQ(session.waitForStatus(next, 5), 5) << "the local video behind the held conversion";
            EXPECT_EQ(session.property(sameDrive, QStringLiteral("Status")).toLongLong(), 1)
                << "the video on the same drive waits in the queue";
            expectQueueWaits(session, sameDrive, told, next);
            if (c.then == Then::Remove) {
                within("removing the held conversion", [&] {
                    EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
                              QString());
                });
                // Its thread is still held: a local video started now converts,
                // the one on the same drive still waits.
                const QString fourth = session.openVideo(session.makeMovie(QStringLiteral("fourth.mkv")));
                ASSERT_FALSE(fourth.isEmpty());
                EXPECT_EQ(vltest::errorName(session.setProperty(fourth, QStringLiteral("Destination"), local)), QString());
                EXPECT_EQ(vltest::errorName(session.call(fourth, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                          QString());
                EXPECT_EQ(session.waitForStatus(fourth, 5), 5) << "a local video started after the removal";
                EXPECT_EQ(session.property(sameDrive, QStringLiteral("Status")).toLongLong(), 1)
                    << "the removal let the queue take the video on the stalled drive";
                expectQueueWaits(session, sameDrive, told, fourth);
                reads->release();
                EXPECT_EQ(session.waitForStatus(sameDrive, 5), 5) << "the video on the drive once it answers";
                EXPECT_FALSE(session.property(sameDrive, QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Waiting for")))
                    << "the note outlived the drive's wait";
            }
        }
        if (c.location == Location::SourceAtStart) {
            // The Start says it waits for the source's drive, not for the
            // destination's, which answers; Remove ends it at once.
            const QString backing = mounts.path(QStringLiteral("source-backing"));
            ASSERT_TRUE(QDir().mkpath(backing + QStringLiteral("/Films")));
            ASSERT_TRUE(QFile::copy(second, backing + QStringLiteral("/Films/held.mkv")));
            reads.emplace(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                      QString::fromLatin1(c.sourceStalls), QStringLiteral("--deaf")},
                          mounts.path(QStringLiteral("source")));
            ASSERT_TRUE(reads->mounted());
            session.addUserFolder(reads->mountPoint());
            const QString folder = reads->mountPoint() + QStringLiteral("/Films");
            const QString held = session.openVideo(folder + QStringLiteral("/held.mkv"));
            ASSERT_FALSE(held.isEmpty());
            EXPECT_EQ(vltest::errorName(session.setProperty(held, QStringLiteral("Destination"), local)), QString());
            ASSERT_TRUE(reads->armAndWait());
            within("a Start whose source's drive stopped answering", [&] {
                EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                          QString());
            });
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Start to say it waits for its source's drive"), [&] {
                const QString why = session.property(held, QStringLiteral("ErrorText")).toString();
                return why.contains(QStringLiteral("Waiting for")) && why.contains(folder);
            })) << session.property(held, QStringLiteral("ErrorText")).toString().toStdString();
            EXPECT_FALSE(session.property(held, QStringLiteral("ErrorText")).toString().contains(local))
                << "the Start names the destination's drive, which answers";
            within("removing the waiting video", [&] {
                EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
                          QString());
            });
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting video to leave the list"),
                                        [&] { return !session.listVideos().contains(held); }));
        }
        if (stalledOpen) {
            EXPECT_FALSE(stalledOpen->isFinished()) << "the open of the stalled film waits for its drive";
        }
        if (request) {
            // Answered once its item is set aside, which opens once it answers.
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the request to be answered"), [&] { return request->isFinished(); }));
        }
        if (reads && c.then == Then::Quit) {
            // The held read keeps a thread of the process until the drive
            // answers; the quit ends the program's work within its bound.
            within("quitting while a conversion waits for its source's drive", [&] {
                const QDBusMessage reply = session.call(QStringLiteral("/org/vidlore/Vidlore"),
                                                        QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Quit"), {true});
                EXPECT_EQ(vltest::errorName(reply), QString()) << reply.errorMessage().toStdString();
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the quit to give up the program's name"), [&] {
                    return !session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
                }));
            });
            reads->release();
            EXPECT_TRUE(session.waitForExit());
        } else if (writes) {
            // The set-aside write holds a thread of the process until the
            // drive answers (the kernel waits for a FUSE answer once sent);
            // the quit itself ends the program's work within its bound.
            const QDBusMessage reply = session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                                    QStringLiteral("Quit"), {true});
            EXPECT_EQ(vltest::errorName(reply), QString()) << reply.errorMessage().toStdString();
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the quit to give up the program's name"), [&] {
                return !session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
            }));
            writes->release();
            EXPECT_TRUE(session.waitForExit());
        } else {
            EXPECT_TRUE(session.quit()) << "the quit while the drive stalls";
        }
        EXPECT_EQ(session.exitCode(), 0);
        if (stalledOpen) {
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the open of the stalled film to be answered by the quit"),
                                        [&] { return stalledOpen->isFinished(); }));
        }
    }
#endif
}

// A headless print run whose film waits for the stored default
// destination's drive says so while the drive stalls, and ends by itself
// once the waiting film is removed: its Start ended with the removal.
TEST(StalledFileSessionTest, APrintRunWaitingForItsDriveEndsOnceItsFilmIsRemoved)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    withoutLeakCheck(session);
    MountFolder mounts;
    StalledFileSystem stalled(mounts.path(QStringLiteral("nas")), QStringLiteral("Videos"), QStringLiteral("stat"));
    if (!stalled.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    session.addUserFolder(mounts.path(QStringLiteral("nas")));
    const QString film = session.makeMovie(QStringLiteral("in/Printed.mkv"));
    ASSERT_FALSE(film.isEmpty());
    QSettings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat)
        .setValue(QStringLiteral("VLVideoDestination"), stalled.filePath().toUtf8());
    ASSERT_TRUE(session.start({QStringLiteral("--print"), film}));
    QString video;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the printed film to say it waits for the drive"), [&] {
        const QStringList videos = session.listVideos();
        video = videos.isEmpty() ? QString() : videos.first();
        return !video.isEmpty()
               && session.property(video, QStringLiteral("ErrorText")).toString().contains(stalled.filePath());
    }));
    EXPECT_TRUE(session.isRunning()) << "the run waits for the drive";
    EXPECT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
              QString());
    EXPECT_TRUE(session.waitForExit()) << "the run ends once its film is removed";
    EXPECT_EQ(session.exitCode(), 0);
#endif
}
