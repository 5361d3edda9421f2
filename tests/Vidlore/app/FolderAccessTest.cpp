// The headless folder-access check, seen from outside: the program runs as a
// user who cannot write the destination, and nothing may ask a window for a
// folder.
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using vltest::VidloreSession;

namespace {

TEST(FolderAccessTest, HeadlessStartWithoutAccessToTheDestinationKeepsTheVideoPending)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Root may write into every folder, so the check never refuses it.
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (::geteuid() == 0 && !user)
        GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to run the program as";

    VidloreSession session(user);
    ASSERT_TRUE(session.isReady());
    const QString source = session.path(QStringLiteral("in/Movie.mkv"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).absolutePath()));
    ASSERT_TRUE(vltest::makeMovie(source));
    const QString destination = session.path(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(destination));
    ASSERT_TRUE(session.start());
    // After start, which hands the folders over: no write bit for anyone.
    ASSERT_TRUE(QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                       | QFileDevice::ReadOther | QFileDevice::ExeOther));

    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), destination);
    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));

    QString log;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line 'prepareForProcessing failed: '"), [&] {
        log = session.log();
        return log.contains(QStringLiteral("prepareForProcessing failed: "));
    })) << log.toStdString();
    EXPECT_TRUE(log.contains(destination)) << log.toStdString();
    EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 0);
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFile::exists(source));
    ASSERT_TRUE(session.quit());
}

} // namespace
