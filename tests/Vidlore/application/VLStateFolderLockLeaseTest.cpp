// The lease of the state folder: what keeps a second machine off where the
// share keeps file locks on each machine. Another machine is stood in for by
// leases written with another machine id; flock belongs to the open file, so
// two locks of one process stand for two programs.
#include "TestSupport.h"

#include "core/application/VLStateFolderLock.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/time.h>
#include <unistd.h>

namespace {

// Short, so that a stale lease is met within the test.
const VLStateFolderLockLease::Timing FastLease{std::chrono::milliseconds(100), std::chrono::milliseconds(1500),
                                               std::chrono::milliseconds(30)};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".planted");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

VLStateFolderLockLease::Holder otherMachine(qint64 renewals = 1)
{
    VLStateFolderLockLease::Holder holder;
    holder.machine = QStringLiteral("0123456789abcdef0123456789abcdef");
    holder.boot = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    holder.host = QStringLiteral("laptop");
    holder.pidSpace = QStringLiteral("4026531111");
    // The same id as this process: an id names no process across machines.
    holder.pid = qint64(::getpid());
    holder.started = "12345";
    holder.renewals = renewals;
    holder.renewed = 1;
    return holder;
}

// Each lease found in the folder, and what a second program does: refused
// while it is renewed or its process runs here, at once where it is known to
// have ended, and after watching it unchanged for the bound (told whose it
// was) where it is another machine's. A refused program leaves the first
// one's marker as it is.
TEST(StateFolderLockLeaseTest, ALeaseIsJudgedOnlyByWhatThisMachineCanSee)
{
    VLStateFolderLockLease::Holder thisMachineEnded = VLStateFolderLockLease::Holder::ofThisProcess();
    thisMachineEnded.pid = 99999999;
    VLStateFolderLockLease::Holder earlierBoot = VLStateFolderLockLease::Holder::ofThisProcess();
    earlierBoot.boot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    earlierBoot.pid = qint64(::getppid());
    // A boot this machine recorded as its own (VLMachineBoots): still
    // watched, as a copy of this machine's disk holds the record too.
    VLStateFolderLockLease::Holder recordedBoot = earlierBoot;
    recordedBoot.boot = QStringLiteral("11111111-1111-1111-1111-111111111111");
    VLRecordOwner::setThisMachinesBoots({recordedBoot.boot});
    const auto forget = qScopeGuard([] { VLRecordOwner::setThisMachinesBoots({}); });
    // The first process, which runs here as long as the machine does.
    VLStateFolderLockLease::Holder running = VLStateFolderLockLease::Holder::ofThisProcess();
    running.pid = 1;
    {
        QFile stat(QStringLiteral("/proc/1/stat"));
        ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
        const QByteArray text = stat.readAll();
        running.started = text.mid(text.lastIndexOf(')') + 2).split(' ').value(19);
    }
    VLStateFolderLockLease::Holder olderRunning = running;
    olderRunning.pidSpace.clear();
    VLStateFolderLockLease::Holder otherSpace = running;
    otherSpace.pidSpace = QStringLiteral("4026539999");
    // Left by a program of another machine that took the folder over and
    // quit since: it claims nothing.
    VLStateFolderLockLease::Holder released = otherMachine();
    released.released = 2;
        enum class Renewed { No, Yes, Removed };
    struct Case {
        const char *what;
        QByteArray lease;
        Renewed renewed;
        VLStateFolderLock::Result result;
        bool waits;
        const char *told;
    };
    const QList<Case> cases{
        {"another machine's, renewed", otherMachine().encode(), Renewed::Yes, VLStateFolderLock::Result::HeldByAnother,
         false, "laptop"},
        {"another machine's, not renewed", otherMachine().encode(), Renewed::No, VLStateFolderLock::Result::Locked, true,
         "Vidlore on laptop under another machine id (machine 0123456789abcdef0123456789abcdef, boot "
         "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee, pid namespace 4026531111: another computer, or this one before its "
         "machine id changed)"},
        {"another machine's, removed while watched", otherMachine().encode(), Renewed::Removed,
         VLStateFolderLock::Result::Locked, false, ""},
        {"no lease this version reads, not renewed", "written by something else\n", Renewed::No,
         VLStateFolderLock::Result::Locked, true, "session.lease"},
        {"this machine's, its process ended", thisMachineEnded.encode(), Renewed::No, VLStateFolderLock::Result::Locked,
         false, ""},
        // Its process id means nothing here: not named.
        {"this machine id's, of a boot it never recorded (a clone, or a record lost), not renewed", earlierBoot.encode(),
         Renewed::No, VLStateFolderLock::Result::Locked, true,
         "another start (boot 00000000-0000-0000-0000-000000000000, pid namespace "},
        {"this machine's, of an earlier boot it recorded, not renewed", recordedBoot.encode(), Renewed::No,
         VLStateFolderLock::Result::Locked, true, "another start (boot 11111111-1111-1111-1111-111111111111, pid namespace "},
        {"of a boot this machine recorded, renewed (a copy made of its disk while it ran)", recordedBoot.encode(),
         Renewed::Yes, VLStateFolderLock::Result::HeldByAnother, false, "laptop"},
        {"a clone of this machine (its id, another boot), renewed", earlierBoot.encode(), Renewed::Yes,
         VLStateFolderLock::Result::HeldByAnother, false, "laptop"},
        {"this machine's, its process running", running.encode(), Renewed::No, VLStateFolderLock::Result::HeldByAnother,
         false, "process 1"},
        {"of an older version naming no pid namespace, its process running here", olderRunning.encode(), Renewed::No,
         VLStateFolderLock::Result::HeldByAnother, false, "process 1"},
        // Its process 1 is not this namespace's process 1.
        {"this machine's in this boot but another pid namespace, not renewed", otherSpace.encode(), Renewed::No,
         VLStateFolderLock::Result::Locked, true, "pid namespace 4026539999"},
        {"this machine's in this boot but another pid namespace, renewed", otherSpace.encode(), Renewed::Yes,
         VLStateFolderLock::Result::HeldByAnother, false, "laptop"},
        {"another machine's, left released at its quit", released.encode(), Renewed::No,
         VLStateFolderLock::Result::Locked, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString folder = dir.path("state/vidlore");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString lease = folder + QStringLiteral("/session.lease");
        const QString marker = folder + QStringLiteral("/session.running");
        ASSERT_TRUE(writeBytes(lease, c.lease));
        ASSERT_TRUE(writeBytes(marker, "4242 machine=0123456789abcdef0123456789abcdef boot=x host=laptop\n"));
        VLStateFolderLock lock(folder, dir.path("runtime"), FastLease);
        // What a save made meanwhile tells of the folder.
        const std::function<QString()> waiting = lock.waitingProbe();
        std::mutex toldMutex;
        QString toldWhileWaiting;
        std::atomic<bool> done{false};
        std::thread other([&] {
            for (qint64 renewal = 2; !done; ++renewal) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (const QString now = waiting(); !now.isEmpty()) {
                    std::lock_guard guard(toldMutex);
                    toldWhileWaiting = now;
                }
                if (c.renewed == Renewed::Yes)
                    writeBytes(lease, otherMachine(renewal).encode());
                else if (c.renewed == Renewed::Removed && renewal == 3)
                    QFile::remove(lease);
            }
        });
        QString error;
        const auto started = std::chrono::steady_clock::now();
        const VLStateFolderLock::Result result = lock.lock(&error);
        const auto took = std::chrono::steady_clock::now() - started;
        done = true;
        other.join();
        EXPECT_EQ(result, c.result) << error.toStdString();
        if (c.waits) {
            EXPECT_GE(took, FastLease.staleAfter);
            // Told as a claim waited out, naming whose, never as a drive.
            EXPECT_TRUE(toldWhileWaiting.contains(QStringLiteral("waits up to 1.5 s")) && toldWhileWaiting.contains(QLatin1String(c.told)))
                << toldWhileWaiting.toStdString();
        } else {
            EXPECT_LT(took, FastLease.staleAfter);
        }
        EXPECT_TRUE(waiting().isEmpty()) << "told no more once judged";
        const QString told = result == VLStateFolderLock::Result::Locked ? lock.takeoverNote() : error;
        if (*c.told) {
            EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
        } else {
            EXPECT_TRUE(told.isEmpty()) << told.toStdString();
        }
        if (result == VLStateFolderLock::Result::Locked) {
            const auto held = VLStateFolderLockLease::Holder::decode(fileBytes(lease));
            ASSERT_TRUE(held.has_value());
            EXPECT_TRUE(held->isSameProcess(VLStateFolderLockLease::Holder::ofThisProcess()));
            lock.unlockAndRemoveMarker();
            // One taken over from another program is left released, for
            // that program to learn who took the folder (it may still
            // run); it claims nothing. Others are removed.
            if (c.waits) {
                const auto left = VLStateFolderLockLease::Holder::decode(fileBytes(lease));
                ASSERT_TRUE(left.has_value()) << "left released at the quit";
                EXPECT_TRUE(left->isSameProcess(VLStateFolderLockLease::Holder::ofThisProcess()));
                EXPECT_GT(left->released, 0);
                VLStateFolderLock next(folder, dir.path("runtime-next"), FastLease);
                EXPECT_EQ(next.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
                EXPECT_TRUE(next.takeoverNote().isEmpty()) << next.takeoverNote().toStdString();
                next.unlockAndRemoveMarker();
            }
            EXPECT_FALSE(QFile::exists(lease)) << "let go of at the quit";
        } else {
            EXPECT_TRUE(fileBytes(marker).startsWith("4242 ")) << "another's marker is left as it is";
        }
    }
}

// The holder renews its lease; where another machine took it over (this
// program's share did not answer it long enough), the folder is no longer
// this program's: it saves there no more, and its quit leaves the other's
// marker and lease as they are.
TEST(StateFolderLockLeaseTest, AProgramWhoseLeaseAnotherMachineTookOverHasLostTheFolder)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    VLStateFolderLock lock(folder, dir.path("runtime"), FastLease);
    QString error;
    ASSERT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    const QString lease = folder + QStringLiteral("/session.lease");
    const QByteArray first = fileBytes(lease);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the lease to be renewed"), [&] { return fileBytes(lease) != first; }));
    EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Held);

    // As the other machine does it: its lease renamed into place, its
    // marker (the same file, its lock not reaching here) written over.
    VLStateFolderLockLease::Holder other = otherMachine();
    other.renewed = QDateTime::currentMSecsSinceEpoch();
    const QByteArray taken = other.encode();
    ASSERT_TRUE(writeBytes(lease, taken));
    {
        QFile marker(lock.markerPath());
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write("4242 machine=0123456789abcdef0123456789abcdef boot=x host=laptop\n");
    }
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the claim to be lost"), [&] {
        return lock.checkClaim(&error) == VLStateFolderLock::Claim::Lost;
    }));
    EXPECT_TRUE(error.contains(QStringLiteral("laptop"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("took it over"))) << error.toStdString();
    std::this_thread::sleep_for(FastLease.renewal * 3);
    EXPECT_EQ(fileBytes(lease), taken) << "never renewed over another's";
    lock.unlockAndRemoveMarker();
    EXPECT_EQ(fileBytes(lease), taken);
    EXPECT_TRUE(fileBytes(lock.markerPath()).startsWith("4242 "));
}

// The program that took the folder over has quit since, before this one's
// drive answered again: its quit removed the marker and left its lease
// released. This program is told who took the folder and that it has ended,
// never that the folder was moved or that a program runs; it does not claim
// the folder again (its list there may be later than this session's).
TEST(StateFolderLockLeaseTest, AProgramWhoseFolderWasTakenOverByOneThatQuitSinceIsToldSo)
{
    for (const bool seenByRenewal : {false, true}) {
        SCOPED_TRACE(seenByRenewal ? "found by a renewal first" : "found by the save's check");
        vltest::TempDir dir;
        const QString folder = dir.path("state/vidlore");
        VLStateFolderLockLease::Timing timing = FastLease;
        // Without renewals meanwhile, as where the drive did not answer.
        if (!seenByRenewal)
            timing.renewal = std::chrono::hours(1);
        VLStateFolderLock lock(folder, dir.path("runtime"), timing);
        QString error;
        ASSERT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        const QString lease = folder + QStringLiteral("/session.lease");
        VLStateFolderLockLease::Holder quit = otherMachine();
        // After this program's claim was written, as a takeover comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        quit.renewed = QDateTime::currentMSecsSinceEpoch() - 1000;
        quit.released = QDateTime::currentMSecsSinceEpoch();
        const QByteArray quitAt = QDateTime::fromMSecsSinceEpoch(quit.released)
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                      .toUtf8();
        ASSERT_TRUE(writeBytes(lease, quit.encode()));
        ASSERT_TRUE(QFile::remove(lock.markerPath()));
        if (seenByRenewal)
            std::this_thread::sleep_for(FastLease.renewal * 4);

        EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Lost);
        for (const QByteArray &said : {QByteArray("Vidlore on laptop"), QByteArray("took it over"),
                                       "has quit since, at " + quitAt, QByteArray("does not claim the folder again")})
            EXPECT_TRUE(error.contains(QString::fromUtf8(said))) << said.constData() << ": " << error.toStdString();
        for (const char *never : {"moved or replaced", "already running", "does not say who it is"})
            EXPECT_FALSE(error.contains(QLatin1String(never))) << never << ": " << error.toStdString();
        EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Lost) << "stays lost";
        EXPECT_FALSE(QFile::exists(lock.markerPath())) << "no marker made";
        lock.unlockAndRemoveMarker();
        EXPECT_EQ(fileBytes(lease), quit.encode()) << "the other's lease is left as it is";
    }
}

// A lease of another program found in place of this one's is a takeover only
// where it was written after this program last renewed its own. A state
// folder put back from a backup or synced into place holds a lease as old as
// the copy: the folder is lost all the same (that program may use it), but
// the user is told what is known, never that it took the folder over.
TEST(StateFolderLockLeaseTest, AnOldLeaseFoundInPlaceOfThisProgramsIsNeverToldAsATakeover)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 dayAgo = now - 24 * 3600 * 1000;
    const QString dayAgoText = QDateTime::fromMSecsSinceEpoch(dayAgo).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    struct Case {
        const char *what;
        // The whole folder replaced (its marker with it), else the lease alone.
        bool folderReplaced;
        qint64 leaseRenewed;
        // The lease file's time kept from the copy (as `cp -a`, rsync or a
        // restore keep it), else written now.
        bool fileTimeKept;
        QList<QString> told;
        QList<QString> never;
    };
    const QString old = QStringLiteral("last renewed at ") + dayAgoText;
    const QString notNewer = QStringLiteral("not newer than this program's last renewal");
    const QString tookOver = QStringLiteral("took it over");
    const QList<Case> cases{
        {"the folder put back from a backup", true, dayAgo, true, {old, notNewer, QStringLiteral("is gone")}, {tookOver}},
        {"the lease alone put back, its time kept", false, dayAgo, true, {old, notNewer}, {tookOver}},
        // Written now, but by a copy: its own time is a day older than its file.
        {"the folder synced into place without its times", true, dayAgo, false, {old, QStringLiteral("is gone")},
         {tookOver, notNewer}},
        {"another machine's program taking the lease over", false, now, false, {tookOver}, {notNewer}},
        {"a folder put in place that another machine's program took", true, now, false, {tookOver}, {notNewer}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString folder = dir.path("state/vidlore");
        VLStateFolderLockLease::Timing timing = FastLease;
        // No renewal after the claim: the lease found is judged against it.
        timing.renewal = std::chrono::hours(1);
        VLStateFolderLock lock(folder, dir.path("runtime"), timing);
        QString error;
        ASSERT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        // A takeover comes after the claim, also by the drive's coarse clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        const QString into = c.folderReplaced ? dir.path("copy/vidlore") : folder;
        ASSERT_TRUE(QDir().mkpath(into));
        VLStateFolderLockLease::Holder other = otherMachine();
        other.renewed = c.leaseRenewed;
        const QString lease = into + QStringLiteral("/session.lease");
        ASSERT_TRUE(writeBytes(lease, other.encode()));
        if (c.fileTimeKept) {
            const struct timeval times[2] = {{time_t(dayAgo / 1000), 0}, {time_t(dayAgo / 1000), 0}};
            ASSERT_EQ(::utimes(QFile::encodeName(lease).constData(), times), 0);
        }
        if (c.folderReplaced) {
            QFile marker(into + QStringLiteral("/") + QFileInfo(lock.markerPath()).fileName());
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
            marker.write("4242 machine=0123456789abcdef0123456789abcdef boot=x host=laptop\n");
            marker.close();
            ASSERT_TRUE(QDir().rename(folder, dir.path("state/vidlore.before")));
            ASSERT_TRUE(QDir().rename(into, folder));
        }

        EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Lost);
        EXPECT_TRUE(error.contains(QStringLiteral("laptop"))) << error.toStdString();
        for (const QString &said : c.told)
            EXPECT_TRUE(error.contains(said)) << said.toStdString() << ": " << error.toStdString();
        for (const QString &never : c.never)
            EXPECT_FALSE(error.contains(never)) << never.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(lock.checkClaim(&error), VLStateFolderLock::Claim::Lost) << "stays lost";
        lock.unlockAndRemoveMarker();
        EXPECT_EQ(fileBytes(folder + QStringLiteral("/session.lease")), other.encode()) << "left as it is";
    }
}

// A lease of a boot this machine recorded as its own, left unrenewed: one
// last written before this boot began is an earlier boot's, which stays this
// machine's; one written since is a copy's of this machine (its disk copied
// while it ran holds the record too), whose records are left alone from then
// on.
TEST(StateFolderLockLeaseTest, ALeaseWrittenSinceThisBootBeganIsACopysNeverAnEarlierBoots)
{
    VLStateFolderLockLease::Holder holder = VLStateFolderLockLease::Holder::ofThisProcess();
    holder.pid = 4242;
    for (const bool writtenBeforeThisBoot : {true, false}) {
        SCOPED_TRACE(writtenBeforeThisBoot ? "written before this boot" : "written since");
        holder.boot = QStringLiteral("22222222-2222-2222-2222-22222222222%1").arg(int(writtenBeforeThisBoot));
        VLRecordOwner::setThisMachinesBoots({holder.boot});
        const auto forget = qScopeGuard([] { VLRecordOwner::setThisMachinesBoots({}); });
        vltest::TempDir dir;
        const QString folder = dir.path("state/vidlore");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString lease = folder + QStringLiteral("/session.lease");
        ASSERT_TRUE(writeBytes(lease, holder.encode()));
        if (writtenBeforeThisBoot) {
            const struct timeval times[2] = {{86400, 0}, {86400, 0}};
            ASSERT_EQ(::utimes(QFile::encodeName(lease).constData(), times), 0);
        }
        VLStateFolderLock lock(folder, dir.path("runtime"), FastLease);
        QString error;
        ASSERT_EQ(lock.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        EXPECT_EQ(VLRecordOwner::isBootOfThisMachine(holder.boot), writtenBeforeThisBoot);
        lock.unlockAndRemoveMarker();
    }
}

} // namespace
