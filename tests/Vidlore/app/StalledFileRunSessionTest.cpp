// The real program running a conversion held by a drive that stopped
// answering: on a link of a chain the source leads through, it is told
// waiting for that drive alone; paused and resumed beside a local one the
// queue went on with (held on its source's reads or its destination's
// writes), Pause holds both and starts nothing, the held one stays told and
// its drive held, Resume resumes both, and once the drive answers every
// video converts; paused while only the held one runs, the pause is its and
// ends when the user removes it.
#include "StalledFileSupport.h"
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>

#include <csignal>

using vltest::VidloreSession;

namespace {

#ifdef VL_STALLED_FS_PATH
// The first of `faults` seen within a few seconds of looking; "" when none.
// A paused program shows none however long it is looked at, so a busy
// machine can only make a fault go unseen, never invent one.
QString faultSeen(const QList<std::pair<const char *, std::function<bool()>>> &faults)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 4000) {
        for (const auto &[what, seen] : faults) {
            if (seen())
                return QString::fromLatin1(what);
        }
        QThread::msleep(100);
    }
    return {};
}
#endif

} // namespace

#ifdef VL_STALLED_FS_PATH
#endif

// A source that is a link on the local disk to a link on a drive, which
// leads to a file in another local folder; the drive stops answering mid-run
// (its status and its links). The conversion is told waiting for that drive,
// never for the local folder the chain led to, and the local videos convert.
TEST(StalledFileRunSessionTest, AStuckLinkChainHoldsOnlyTheDriveThatDoesNotAnswer)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = vltest::stalled::missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    vltest::stalled::withoutLeakCheck(session);
    QTemporaryDir mounts;
    const QString backing = mounts.filePath(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing));
    const QString film = session.makeLongMovie(QStringLiteral("elsewhere/film.mkv"));
    const QString other = session.makeMovie(QStringLiteral("local/other.mkv"));
    ASSERT_FALSE(film.isEmpty() || other.isEmpty());
    ASSERT_TRUE(QFile::link(film, backing + QStringLiteral("/hop.mkv")));
    vltest::StalledFsMount drive(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                             QStringLiteral("stat,link"), QStringLiteral("--deaf")},
                                 mounts.filePath(QStringLiteral("nas")));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    session.addUserFolder(drive.mountPoint());
    const QString localFolder = QFileInfo(other).path();
    const QString source = localFolder + QStringLiteral("/film.mkv");
    ASSERT_TRUE(QFile::link(drive.mountPoint() + QStringLiteral("/hop.mkv"), source));
    const QString out = session.makeFolder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    const QString held = session.openVideo(source);
    const QString local = session.openVideo(other);
    ASSERT_FALSE(held.isEmpty() || local.isEmpty());
    for (const QString &path : {held, local})
        EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"), out)), QString());
    const auto why = [&](const QString &path) {
        return session.property(path, QStringLiteral("ErrorText")).toString();
    };
    EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
              QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the conversion through the links to run"), [&] {
        return session.property(held, QStringLiteral("Status")).toLongLong() >= 2;
    }));
    ASSERT_TRUE(drive.armAndWait());
    EXPECT_EQ(vltest::errorName(session.call(local, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
              QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the conversion to say it waits for the drive"), [&] {
        return why(held).contains(QStringLiteral("Waiting for")) && why(held).contains(drive.mountPoint());
    })) << why(held).toStdString();
    EXPECT_FALSE(why(held).contains(QFileInfo(film).path())) << "the local folder the chain led to is told as the drive";
    EXPECT_EQ(session.waitForStatus(local, 5), 5) << why(local).toStdString();
    EXPECT_FALSE(why(local).contains(QStringLiteral("Waiting for"))) << why(local).toStdString();
    drive.release();
    EXPECT_EQ(session.waitForStatus(held, 5), 5) << why(held).toStdString();
    EXPECT_TRUE(session.quit());
#endif
}

TEST(StalledFileRunSessionTest, PauseHoldsAHeldConversionAndTheOneBesideItUntilResume)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = vltest::stalled::missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    struct Case {
        const char *what;
        bool heldOnSource;
    };
    const Case cases[] = {
        {"held on its source's reads", true},
        {"held on its destination's writes", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        vltest::stalled::withoutLeakCheck(session);
        QTemporaryDir mounts;
        const QString backing = mounts.filePath(QStringLiteral("backing"));
        ASSERT_TRUE(QDir().mkpath(backing));
        const QString longMovie = session.makeLongMovie(QStringLiteral("long.mkv"));
        const QString beside = session.makeLongMovie(QStringLiteral("beside.mkv"));
        const QString after = session.makeMovie(QStringLiteral("after.mkv"));
        const QString same = session.makeMovie(QStringLiteral("same.mkv"));
        ASSERT_FALSE(longMovie.isEmpty() || beside.isEmpty() || after.isEmpty() || same.isEmpty());
        if (c.heldOnSource) {
            ASSERT_TRUE(QFile::copy(longMovie, backing + QStringLiteral("/held.mkv")));
            ASSERT_TRUE(QFile::copy(same, backing + QStringLiteral("/same.mkv")));
        }
        vltest::StalledFsMount drive(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                                 QLatin1String(c.heldOnSource ? "read" : "write"),
                                                 QStringLiteral("--deaf")},
                                     mounts.filePath(QStringLiteral("nas")));
        if (!drive.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        session.addUserFolder(drive.mountPoint());
        const QString local = session.makeFolder(QStringLiteral("out"));
        ASSERT_TRUE(session.start());

        const QString onDrive = drive.mountPoint();
        const QString held = session.openVideo(c.heldOnSource ? onDrive + QStringLiteral("/held.mkv") : longMovie);
        const QString sameDrive = session.openVideo(c.heldOnSource ? onDrive + QStringLiteral("/same.mkv") : same);
        const QString running = session.openVideo(beside);
        const QString next = session.openVideo(after);
        ASSERT_FALSE(held.isEmpty() || sameDrive.isEmpty() || running.isEmpty() || next.isEmpty());
        for (const QString &path : {held, sameDrive, running, next}) {
            const bool towardDrive = !c.heldOnSource && (path == held || path == sameDrive);
            EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"),
                                                            towardDrive ? onDrive : local)),
                      QString());
        }
        ASSERT_TRUE(drive.armAndWait());
        const auto start = [&](const QString &path) {
            EXPECT_EQ(vltest::errorName(session.call(path, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                      QString());
        };
        const auto status = [&](const QString &path) {
            return session.property(path, QStringLiteral("Status")).toLongLong();
        };
        const auto why = [&](const QString &path) {
            return session.property(path, QStringLiteral("ErrorText")).toString();
        };
        const auto isPaused = [&] {
            return session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                    QStringLiteral("org.vidlore.Vidlore1"))
                .toBool();
        };
        start(held);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to say it waits for the drive"), [&] {
            return why(held).contains(QStringLiteral("Waiting for")) && why(held).contains(onDrive);
        })) << why(held).toStdString();
        // The queue goes on with the local one, which converts beside it.
        start(running);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the local conversion to run beside the held one"),
                                    [&] { return status(running) >= 2; }));
        start(sameDrive);
        start(next);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the later videos to be queued"),
                                    [&] { return status(sameDrive) >= 1 && status(next) >= 1; }));

        ASSERT_EQ(vltest::errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
        EXPECT_TRUE(isPaused());
        const QString fault = faultSeen({
            {"the pause lifted by itself", [&] { return !isPaused(); }},
            {"the local conversion went on and ended", [&] { return status(running) >= 5; }},
            {"a queued video started while paused", [&] { return status(next) > 1; }},
            {"the held conversion's note went", [&] { return !why(held).contains(QStringLiteral("Waiting for")); }},
            {"the video on the held drive started", [&] { return status(sameDrive) > 1; }},
        });
        EXPECT_TRUE(fault.isEmpty()) << "while paused: " << fault.toStdString();

        ASSERT_EQ(vltest::errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
        EXPECT_FALSE(isPaused());
        // Resumed while the drive still stalls: the held one is still told,
        // and the video on its drive is still passed over.
        EXPECT_EQ(session.waitForStatus(running, 5), 5) << why(running).toStdString();
        EXPECT_EQ(session.waitForStatus(next, 5), 5) << why(next).toStdString();
        EXPECT_TRUE(why(held).contains(QStringLiteral("Waiting for"))) << why(held).toStdString();
        EXPECT_EQ(status(sameDrive), 1) << "the video on the held drive was started";
        EXPECT_FALSE(isPaused()) << "the queue paused without the user";

        // The drive answers: the held one and the one on its drive convert.
        drive.release();
        EXPECT_EQ(session.waitForStatus(held, 5), 5) << why(held).toStdString();
        EXPECT_FALSE(why(held).contains(QStringLiteral("Waiting for")));
        EXPECT_EQ(session.waitForStatus(sameDrive, 5), 5) << why(sameDrive).toStdString();
        EXPECT_TRUE(session.quit());
        EXPECT_EQ(session.exitCode(), 0);
    }
#endif
}

// Pause pressed while the only conversion running is one its source's drive
// holds (the queue went on without it, and it is told waiting): the pause is
// that conversion's. A video started meanwhile waits; once the user removes
// the held one, the queue runs again and that video converts. Run as an
// ordinary user.
TEST(StalledFileRunSessionTest, APauseOfAHeldConversionEndsWhenItIsRemoved)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = vltest::stalled::missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (!user)
        GTEST_SKIP() << "there is no user \"nobody\" to run the program as";
    VidloreSession session(user);
    ASSERT_TRUE(session.isReady());
    vltest::stalled::withoutLeakCheck(session);
    // Outside the session's folders, which start() gives to the user: the
    // drive's files pass through as they are, readable by everyone.
    QTemporaryDir mounts;
    ASSERT_TRUE(QFile::setPermissions(mounts.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                         | QFileDevice::ExeOther));
    const QString backing = mounts.filePath(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing));
    const QString longMovie = session.makeLongMovie(QStringLiteral("long.mkv"));
    const QString after = session.makeMovie(QStringLiteral("after.mkv"));
    ASSERT_FALSE(longMovie.isEmpty() || after.isEmpty());
    ASSERT_TRUE(QFile::copy(longMovie, backing + QStringLiteral("/held.mkv")));
    vltest::StalledFsMount drive(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                             QStringLiteral("read"), QStringLiteral("--deaf")},
                                 mounts.filePath(QStringLiteral("nas")));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    session.addUserFolder(drive.mountPoint());
    const QString out = session.makeFolder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    const QString held = session.openVideo(drive.mountPoint() + QStringLiteral("/held.mkv"));
    const QString next = session.openVideo(after);
    ASSERT_FALSE(held.isEmpty() || next.isEmpty());
    for (const QString &path : {held, next})
        EXPECT_EQ(vltest::errorName(session.setProperty(path, QStringLiteral("Destination"), out)), QString());
    const auto start = [&](const QString &path) {
        EXPECT_EQ(vltest::errorName(session.call(path, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
                  QString());
    };
    const auto status = [&](const QString &path) {
        return session.property(path, QStringLiteral("Status")).toLongLong();
    };
    const auto why = [&](const QString &path) {
        return session.property(path, QStringLiteral("ErrorText")).toString();
    };
    const auto isPaused = [&] {
        return session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                QStringLiteral("org.vidlore.Vidlore1"))
            .toBool();
    };
    ASSERT_TRUE(drive.armAndWait());
    start(held);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the held conversion to say it waits for the drive"), [&] {
        return why(held).contains(QStringLiteral("Waiting for")) && why(held).contains(drive.mountPoint());
    })) << why(held).toStdString();

    ASSERT_EQ(vltest::errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
    ASSERT_TRUE(isPaused());
    start(next);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the local video to be queued"), [&] { return status(next) >= 1; }));
    const QString fault = faultSeen({
        {"the pause lifted by itself", [&] { return !isPaused(); }},
        {"a queued video started while paused", [&] { return status(next) > 1; }},
    });
    EXPECT_TRUE(fault.isEmpty()) << "while paused: " << fault.toStdString();

    // The drive still stalls: the removal cannot wait for the held run.
    EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
              QString());
    QElapsedTimer clock;
    clock.start();
    while (isPaused() && clock.elapsed() < 20000)
        QThread::msleep(100);
    EXPECT_FALSE(isPaused()) << "the pause outlived the only conversion it held";
    if (!isPaused()) {
        EXPECT_EQ(session.waitForStatus(next, 5), 5) << why(next).toStdString();
    }
    drive.release();
    EXPECT_TRUE(session.quit());
    EXPECT_EQ(session.exitCode(), 0);
#endif
}

// The program killed while a drive holds it in a write: the system cannot
// take it down until the drive answers, and its name stays on the bus. A
// launch meanwhile says so at once, not that the program did not answer and
// should be ended, which the user already did.
TEST(StalledFileRunSessionTest, ALaunchAfterAKillThatADriveHoldsSaysWhatItWaitsFor)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = vltest::stalled::missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    vltest::stalled::withoutLeakCheck(session);
    QTemporaryDir mounts;
    const QString backing = mounts.filePath(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing));
    const QString longMovie = session.makeLongMovie(QStringLiteral("long.mkv"));
    const QString added = session.makeMovie(QStringLiteral("added.mkv"));
    ASSERT_FALSE(longMovie.isEmpty() || added.isEmpty());
    vltest::StalledFsMount drive(QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                             QStringLiteral("write"), QStringLiteral("--deaf")},
                                 mounts.filePath(QStringLiteral("nas")));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    session.addUserFolder(drive.mountPoint());
    ASSERT_TRUE(session.start());
    const QString held = session.openVideo(longMovie);
    ASSERT_FALSE(held.isEmpty());
    EXPECT_EQ(vltest::errorName(session.setProperty(held, QStringLiteral("Destination"), drive.mountPoint())), QString());
    ASSERT_TRUE(drive.armAndWait());
    EXPECT_EQ(vltest::errorName(session.call(held, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))),
              QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to say it waits for the drive"), [&] {
        return session.property(held, QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Waiting for"));
    }));
    const pid_t killed = pid_t(session.pid());
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    QProcess launch;
    launch.setProcessEnvironment(session.environment());
    QElapsedTimer told;
    told.start();
    launch.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--no-helper"), added});
    const bool ended = launch.waitForFinished(vltest::remainingMs());
    const qint64 took = told.elapsed();
    const QByteArray said = launch.readAllStandardError();
    drive.release();
    ASSERT_TRUE(ended);
    EXPECT_EQ(launch.exitCode(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("was ended") && said.contains("drive that does not answer")) << said.toStdString();
    EXPECT_FALSE(said.contains("end it,")) << said.toStdString();
    // The kernel tells the kill at once; the request's patience (30 s) is
    // for a program that does not answer.
    EXPECT_LT(took, 10000) << "the launch took " << took << " ms to say so";
    EXPECT_FALSE(said.contains("waiting for the running Vidlore to answer")) << said.toStdString();
#endif
}
