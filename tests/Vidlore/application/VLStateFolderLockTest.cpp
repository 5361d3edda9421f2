#include "StalledFsMount.h"
#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include "core/application/VLQuitDeadline.h"
#include "core/application/VLStateFolderLock.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray markerContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// flock belongs to the open file, so two locks of one process stand for two
// programs on the same folder.
TEST(StateFolderLockTest, OneProgramHoldsTheFolderAndACrashIsToldFromARunningSession)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    // The marker names the process and its machine, boot and pid namespace.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + " machine=" + VLTemporaryFileJournal::thisMachine().toLatin1()
                           + " boot=" + VLTemporaryFileJournal::thisBoot().toLatin1()
                           + " pidspace=" + VLRecordOwner::thisPidSpace().toLatin1() + " host=";
    const auto markerOf = [&](const QString &path) { return markerContents(path).left(pid.size()); };
    QString error;

    auto first = std::make_unique<VLStateFolderLock>(folder);
    ASSERT_EQ(first->lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    EXPECT_FALSE(first->previousSessionEndedAbnormally());
    EXPECT_EQ(markerOf(first->markerPath()), pid);

    // A second program while the first runs: refused, and the marker (the
    // first one's) is left as it is.
    VLStateFolderLock second(folder);
    EXPECT_EQ(second.lock(&error), VLStateFolderLock::Result::HeldByAnother);
    EXPECT_TRUE(error.contains(folder) && error.contains(QString::number(::getpid()))) << error.toStdString();
    EXPECT_FALSE(second.isLocked());
    EXPECT_EQ(markerOf(first->markerPath()), pid);

    // A normal quit removes the marker: the next one starts clean.
    first->unlockAndRemoveMarker();
    EXPECT_FALSE(QFile::exists(first->markerPath()));
    auto third = std::make_unique<VLStateFolderLock>(folder);
    ASSERT_EQ(third->lock(&error), VLStateFolderLock::Result::Locked);
    EXPECT_FALSE(third->previousSessionEndedAbnormally());

    // Ended without quitting (the lock goes with the process, the marker
    // stays): the next one sees a crashed session.
    third.reset();
    ASSERT_TRUE(QFile::exists(first->markerPath()));
    VLStateFolderLock fourth(folder);
    ASSERT_EQ(fourth.lock(&error), VLStateFolderLock::Result::Locked);
    EXPECT_TRUE(fourth.previousSessionEndedAbnormally());
    EXPECT_EQ(markerOf(fourth.markerPath()), pid);
}

// The first program's claim does not live only in the folder: whatever
// happens to the folder, a second one is refused, naming the first.
TEST(StateFolderLockTest, TheClaimHoldsWhateverHappensToTheFolder)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    const struct {
        const char *what;
        std::function<bool()> change;
    } cases[] = {
        {"its marker deleted", [&] { return QFile::remove(folder + QStringLiteral("/session.running")); }},
        {"moved away", [&] { return QDir().rename(folder, folder + QStringLiteral("-moved")); }},
        {"removed", [&] { return QDir(folder).removeRecursively(); }},
        {"read-only", [&] { return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0555) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VLStateFolderLock first(folder);
        QString error;
        ASSERT_EQ(first.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        ASSERT_TRUE(c.change());
        VLStateFolderLock::Result second = VLStateFolderLock::Result::Locked;
        ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] { second = VLStateFolderLock(folder).lock(&error); }));
        EXPECT_EQ(second, VLStateFolderLock::Result::HeldByAnother);
        EXPECT_TRUE(error.contains(folder) && error.contains(QString::number(::getpid()))) << error.toStdString();
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QDir(folder + QStringLiteral("-moved")).removeRecursively();
    }
}

// The claim outside the folder lives in a folder only the user may enter,
// named after the folder's path however it is reached; letting go empties it.
TEST(StateFolderLockTest, TheClaimIsAPrivateFileNamedAfterTheResolvedFolder)
{
    vltest::TempDir dir;
    const QString runtime = dir.path("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString folder = dir.path("state/vidlore");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(dir.path("state"), dir.path("linked")));

    VLStateFolderLock first(folder, runtime);
    QString error;
    ASSERT_EQ(first.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    EXPECT_EQ(first.claimProblem(), QString());
    const QStringList claims = QDir(runtime + QStringLiteral("/vidlore")).entryList(QDir::Files);
    ASSERT_EQ(claims.size(), 1);
    const QString claim = runtime + QStringLiteral("/vidlore/") + claims.first();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime + QStringLiteral("/vidlore")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(claim).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // It names its whole holder, as the marker does: a process id alone
    // means nothing in another pid namespace, where it may be the reader's.
    const QByteArray named = markerContents(claim);
    EXPECT_EQ(named, markerContents(first.markerPath()));
    EXPECT_TRUE(named.startsWith(QByteArray::number(qint64(::getpid())) + ' ')
                && named.contains(" machine=" + VLRecordOwner::thisMachine().toLatin1())
                && named.contains(" boot=" + VLRecordOwner::thisBoot().toLatin1())
                && named.contains(" pidspace=" + VLRecordOwner::thisPidSpace().toLatin1()))
        << named.toStdString();

    // Through a link, with the marker gone: the same claim refuses it.
    ASSERT_TRUE(QFile::remove(first.markerPath()));
    VLStateFolderLock second(dir.path("linked/vidlore"), runtime);
    EXPECT_EQ(second.lock(&error), VLStateFolderLock::Result::HeldByAnother);
    EXPECT_TRUE(error.contains(QStringLiteral("(process %1)").arg(::getpid()))) << error.toStdString();

    // The refusal names the holder the claim names, in either form, never
    // as a process of the reader's own space that it cannot be.
    const QByteArray me = QByteArray::number(qint64(::getpid()));
    const QByteArray here = " machine=" + VLRecordOwner::thisMachine().toLatin1() + " boot="
                            + VLRecordOwner::thisBoot().toLatin1();
    const struct {
        QByteArray claimed;
        const char *said;
        const char *neverSaid;
    } holders[] = {
        // A sandboxed launch, process 1 of a pid namespace of its own.
        {"1" + here + " pidspace=4026530001 host=box\n", "pid namespace 4026530001", "(process 1)"},
        // An older claim naming this process's own number: of a space this
        // one cannot see.
        {me + '\n', "a program that does not say who it is", "(process "},
        // An older claim naming another number: as it was told before.
        {"4242\n", "(process 4242)", "pid namespace"},
    };
    for (const auto &h : holders) {
        SCOPED_TRACE(h.claimed.toStdString());
        QFile file(claim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(h.claimed), h.claimed.size());
        file.close();
        VLStateFolderLock refused(folder, runtime);
        EXPECT_EQ(refused.lock(&error), VLStateFolderLock::Result::HeldByAnother);
        EXPECT_TRUE(error.contains(QLatin1String(h.said)) && !error.contains(QLatin1String(h.neverSaid)))
            << error.toStdString();
    }

    first.unlockAndRemoveMarker();
    EXPECT_EQ(markerContents(claim), QByteArray());
    VLStateFolderLock third(dir.path("linked/vidlore"), runtime);
    EXPECT_EQ(third.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
}

// A runtime folder that is not the user's own with mode 0700 is never used:
// another user could hold or remove the claim in it. The program still runs
// on the marker, and the problem names the folder, for the user to be told.
TEST(StateFolderLockTest, ARuntimeFolderOthersCouldEnterIsNotUsed)
{
    vltest::TempDir dir;
    const passwd *nobody = ::getpwnam("nobody");
    const struct {
        const char *what;
        std::function<bool(const QString &runtime)> make;
        const char *said;
    } cases[] = {
        {"missing", [](const QString &) { return true; }, "No such file"},
        {"a file", [](const QString &runtime) {
             QFile file(runtime);
             return file.open(QIODevice::WriteOnly);
         }, "Not a directory"},
        {"open to others", [](const QString &runtime) {
             return QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0777) == 0;
         }, "others may enter"},
        {"another user's", [nobody](const QString &runtime) {
             return nobody && ::geteuid() == 0 && QDir().mkpath(runtime)
                    && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0
                    && ::chown(QFile::encodeName(runtime).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
         }, "belongs to another user"},
        {"its claims folder a link elsewhere", [&dir](const QString &runtime) {
             return QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0
                    && QDir().mkpath(dir.path("elsewhere"))
                    && ::chmod(QFile::encodeName(dir.path("elsewhere")).constData(), 0700) == 0
                    && QFile::link(dir.path("elsewhere"), runtime + QStringLiteral("/vidlore"));
         }, "vidlore"},
    };
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString runtime = dir.path(QStringLiteral("runtime-%1").arg(made++));
        if (!c.make(runtime)) {
            ASSERT_STREQ(c.what, "another user's") << "could not make the runtime folder";
            continue; // not root: no other user's folder to make
        }
        VLStateFolderLock lock(dir.path(QStringLiteral("state-%1/vidlore").arg(made)), runtime);
        QString error;
        EXPECT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        EXPECT_TRUE(lock.isLocked());
        EXPECT_TRUE(lock.claimProblem().contains(runtime) && lock.claimProblem().contains(QLatin1String(c.said)))
            << lock.claimProblem().toStdString();
        const QFileInfo claims(runtime + QStringLiteral("/vidlore"));
        EXPECT_TRUE(!claims.exists() || claims.isSymLink()) << "nothing is made in it";
        EXPECT_TRUE(QDir(dir.path("elsewhere")).isEmpty());
    }
}

TEST(StateFolderLockTest, AFolderThatCannotHoldTheMarkerIsUnavailable)
{
    vltest::TempDir dir;
    // A file where the folder should be: not even root can make the marker.
    QFile file(dir.path("state"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    VLStateFolderLock lock(dir.path("state/vidlore"));
    QString error;
    EXPECT_EQ(lock.lock(&error), VLStateFolderLock::Result::Unavailable);
    EXPECT_TRUE(error.contains(dir.path("state/vidlore"))) << error.toStdString();
    EXPECT_FALSE(lock.isLocked());
}


// The running program notices its folder moved, removed or replaced: where
// nobody holds the folder at the path now it claims that one (a second
// program is then refused by it), where another program holds it the claim
// is lost and says so; a program in a sandbox with a runtime folder of its
// own is refused by the claim on the folder that holds the state folder.
TEST(StateFolderLockTest, ARunningProgramNoticesItsFolderMovedOrReplaced)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    QString error;
    VLStateFolderLock first(folder, dir.path("runtime-1"));
    ASSERT_TRUE(QDir().mkpath(dir.path("runtime-1")) && QDir().mkpath(dir.path("runtime-2")));
    ::chmod(QFile::encodeName(dir.path("runtime-1")).constData(), 0700);
    ::chmod(QFile::encodeName(dir.path("runtime-2")).constData(), 0700);
    ASSERT_EQ(first.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    EXPECT_EQ(first.checkClaim(&error), VLStateFolderLock::Claim::Held);

    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-moved")));
    VLStateFolderLock sandboxed(folder, dir.path("runtime-2"));
    EXPECT_EQ(sandboxed.lock(&error), VLStateFolderLock::Result::HeldByAnother) << "a runtime folder of its own";
    EXPECT_TRUE(error.contains(QString::number(::getpid()))) << error.toStdString();

    EXPECT_EQ(first.checkClaim(&error), VLStateFolderLock::Claim::Reclaimed);
    EXPECT_TRUE(QFile::exists(first.markerPath()));
    EXPECT_EQ(first.checkClaim(&error), VLStateFolderLock::Claim::Held);

    // Replaced by a folder another program holds.
    ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
    QFile other(first.markerPath());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    other.write("4242\n");
    other.flush();
    ASSERT_EQ(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
    error.clear();
    EXPECT_EQ(first.checkClaim(&error), VLStateFolderLock::Claim::Lost);
    EXPECT_TRUE(error.contains(folder) && error.contains(QStringLiteral("4242"))) << error.toStdString();
}

#ifdef VL_STALLED_FS_PATH
// The quit's end of the session while the marker's drive does not answer:
// it waits a moment for the marker's removal, records it as work left
// running, and lets go of the claims (a launch may take them), closing no
// descriptor the removal still calls through; the removal, answered later,
// leaves the marker, which may be another program's by then.
TEST(StateFolderLockTest, TheQuitLetsGoOfTheClaimsWhileTheMarkersDriveDoesNotAnswer)
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    vltest::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path("backing")) && QDir().mkpath(dir.path("runtime")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path("runtime")).constData(), 0700), 0);
    vltest::StalledFsMount drive({QStringLiteral("--backing"), dir.path("backing"), QStringLiteral("--stall"),
                                  QStringLiteral("write"), QStringLiteral("--deaf")},
                                 dir.path("state"));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    VLStateFolderLock lock(dir.path("state/vidlore"), dir.path("runtime"));
    QString error;
    ASSERT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(); };
    const qsizetype held = descriptors();
    ASSERT_TRUE(drive.armAndWait());

    QElapsedTimer ended;
    ended.start();
    EXPECT_FALSE(lock.endSession(std::chrono::milliseconds(200)));
    EXPECT_LT(ended.elapsed(), 5000);
    EXPECT_TRUE(VLQuitDeadline::endsAbruptly()) << "the removal still waits: work left running";
    EXPECT_EQ(descriptors(), held) << "a descriptor was closed while the removal may call through it";
    // Free for the next launch: the claim in the runtime folder and the marker.
    const QStringList claims = QDir(dir.path("runtime/vidlore")).entryList({QStringLiteral("*.lock")}, QDir::Files);
    ASSERT_EQ(claims.size(), 1);
    for (const QString &path : {dir.path("runtime/vidlore/") + claims.first(), dir.path("state/vidlore/session.running")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(::flock(file.handle(), LOCK_EX | LOCK_NB), 0) << path.toStdString();
    }

    drive.release();
    // Ended: checkClaim waits for the removal to let go of the lock's state.
    EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Held);
    EXPECT_TRUE(QFile::exists(dir.path("backing/vidlore/session.running"))) << "removed after the claims were let go of";
    EXPECT_EQ(descriptors(), held) << "closed on its way out, while another thread may reuse the number";
}
#endif

} // namespace
