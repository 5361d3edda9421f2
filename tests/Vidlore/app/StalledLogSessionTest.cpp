// The real program whose logs' folder is on a drive that stops answering (a
// home on a share): the log's writer is held in its write, and neither a
// request for the log nor the end of the program waits for it.
#include "StalledFileSupport.h"
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/application/VLQuitDeadline.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

#include <unistd.h>

using vltest::VidloreSession;

// GetLog answers within its bound with the lines kept in memory, saying the
// log's drive does not answer; a Quit sent after it, or SIGTERM, ends the
// program within the quit's bound while the drive still holds the writer.
TEST(StalledFileSessionTest, ALogOnADriveThatStopsAnsweringHoldsNeitherGetLogNorTheEnd)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (const QString missing = vltest::stalled::missingForStalls(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const auto user = VidloreSession::unprivilegedUser();
    if (!user)
        GTEST_SKIP() << "needs root and the user \"nobody\"";
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "ended by SIGTERM" : "ended by Quit");
        VidloreSession session(user);
        ASSERT_TRUE(session.isReady());
        vltest::stalled::withoutLeakCheck(session);
        // The logs' folder on a drive of its own, outside the session's
        // folders (which are walked when given to the user), reached
        // through a link where the program keeps its logs.
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        QFile::setPermissions(place.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        const QString backing = place.filePath(QStringLiteral("backing"));
        ASSERT_TRUE(QDir().mkpath(backing));
        ASSERT_TRUE(vltest::giveTo(backing, *user));
        vltest::StalledFsMount drive({QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                      QStringLiteral("write"), QStringLiteral("--deaf")},
                                     place.filePath(QStringLiteral("logs")));
        if (!drive.mounted())
            GTEST_SKIP() << "stalled-fs could not mount here";
        ASSERT_TRUE(QDir().mkpath(session.stateHome() + QStringLiteral("/vidlore")));
        ASSERT_TRUE(QFile::link(drive.mountPoint(), session.stateHome() + QStringLiteral("/vidlore/logs")));
        session.addUserFolder(drive.mountPoint());
        ASSERT_TRUE(session.start());

        // The drive stops answering: the writer is held in its next write,
        // which the lines logged from now on wait behind.
        ASSERT_TRUE(drive.armAndWait());
        session.callApp(QStringLiteral("SetLogLevel"), {qulonglong(31)});
        const QString missing = session.path(QStringLiteral("missing.mkv"));
        session.callApp(QStringLiteral("OpenVideo"), {missing});
        session.callApp(QStringLiteral("ListVideos"));

        QElapsedTimer asked;
        asked.start();
        const QDBusMessage log = session.callApp(QStringLiteral("GetLog"));
        EXPECT_LT(asked.elapsed(), 5000) << "GetLog waited on the log's drive";
        ASSERT_EQ(vltest::errorName(log), QString()) << log.errorMessage().toStdString();
        const QString text = log.arguments().value(0).toString();
        EXPECT_TRUE(text.contains(QStringLiteral("The log's drive does not answer"))) << text.toStdString();
        EXPECT_TRUE(text.contains(drive.mountPoint()) || text.contains(QStringLiteral("/vidlore/logs")))
            << text.toStdString();
        // The main thread answers still.
        asked.restart();
        session.callApp(QStringLiteral("ListVideos"));
        EXPECT_LT(asked.elapsed(), 2000);

        QElapsedTimer ended;
        ended.start();
        if (terminate) {
            ::kill(pid_t(session.pid()), SIGTERM);
        } else {
            const QDBusMessage reply = session.callApp(QStringLiteral("Quit"), {true});
            EXPECT_EQ(vltest::errorName(reply), QString()) << reply.errorMessage().toStdString();
        }
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the program to give its bus name back"), [&] {
            return !session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
        }));
        EXPECT_LT(ended.elapsed(), VLQuitDeadline::Limit.count() + 2000) << "the end took longer than its bound";
        // The drive answers again: the writer's thread, held in the kernel,
        // lets the process go.
        drive.release();
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.exitCode(), 0);
        drive.unmount();
    }
#endif
}
