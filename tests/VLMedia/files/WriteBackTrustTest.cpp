#include "StalledFsMount.h"
#include "TestSupport.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWriteBackEvidence.h>
#include <VLMedia/files/VLWriteBackTrust.h>
#include <VLMedia/platform/VLFileState.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool trustTestWrite(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The system call the thread `tid` of this process waits in; -1 where it
// runs or cannot be told.
long trustTestWaitingCall(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long call = file.readAll().split(' ').value(0).trimmed().toLong(&ok);
    return ok ? call : -1;
}

} // namespace

#ifdef VL_STALLED_FS_PATH
// The state folder's drive stops answering while one look records what it
// told there (its writes held): an evidence check of a film's hidden folder
// meanwhile, with the key read before, or of a folder that needs no key
// (another user's), answers at once; only what writes to the state folder
// waits for the drive.
TEST(WriteBackTrustTest, AStalledStateFolderHoldsOnlyWhatNeedsIt)
{
    vltest::TempDir dir;
    const QString backing = dir.path(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing));
    vltest::StalledFsMount drive({QStringLiteral("--backing"), backing, QStringLiteral("--stall"), QStringLiteral("write"),
                                  QStringLiteral("--deaf")},
                                 dir.path(QStringLiteral("state")));
    if (!drive.mounted())
        GTEST_SKIP() << "stalled-fs could not mount (no FUSE here)";
    const QString state = drive.mountPoint();

    // A write-back cut short between two pieces, its record sealed with the
    // key in the state folder, and a folder of another user's beside it.
    const QString videos = dir.path(QStringLiteral("videos"));
    const QString film = videos + QStringLiteral("/Film.mp4");
    const QString hidden = videos + QStringLiteral("/.vidlore-optimize-Ab12Cd");
    ASSERT_TRUE(trustTestWrite(film, QByteArray(3 << 20, 'o')) && trustTestWrite(hidden + QStringLiteral("/Film.mp4"), QByteArray(3 << 20, 'c')));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(videos + QStringLiteral("/Link.mp4")).constData()), 0);
    VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(state + QStringLiteral("/temporaries.journal"),
                                                                               VLWriteBackTrust::inFolder(state)));
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {rlim_t(1 << 20), rlim_t(1 << 20)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool touched = false;
        QString reason;
        VLWriteBack::run(hidden + QStringLiteral("/Film.mp4"), film, VLFileState::ofEntry(film), &touched, &reason);
        ::_exit(touched ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    VLTemporaryFileJournal::setShared({});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write-back did not stop part-way";
    const QString foreign = videos + QStringLiteral("/.vidlore-optimize-Zz99Yy");
    ASSERT_TRUE(trustTestWrite(foreign + QStringLiteral("/Film.mp4"), "theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(foreign + QStringLiteral("/Film.mp4")).constData(), 4242, 4242), 0);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 4242, 4242), 0);

    const std::shared_ptr<VLWriteBackTrust> trust = VLWriteBackTrust::inFolder(state);
    ASSERT_EQ(VLWriteBackEvidence::open(hidden, trust.get()).standing(), VLWriteBackEvidence::Standing::Proven)
        << "the key is read while the drive answers";
    ASSERT_TRUE(drive.armAndWait());

    std::atomic<pid_t> recorder{0};
    std::atomic<bool> recorded{false};
    std::thread telling([&] {
        recorder = pid_t(::syscall(SYS_gettid));
        trust->firstTelling(QStringLiteral("a folder told of"));
        recorded = true;
    });
    // Whatever fails, the drive answers again and the look ends.
    const std::shared_ptr<void> ending(nullptr, [&](void *) {
        drive.release();
        telling.join();
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the record of what was told to wait on the drive"), [&] {
        const long call = recorder ? trustTestWaitingCall(recorder) : -1;
        return call == SYS_ftruncate || call == SYS_pwrite64 || call == SYS_fdatasync;
    }));

    for (const QString &folder : {hidden, foreign}) {
        SCOPED_TRACE(folder.toStdString());
        std::atomic<bool> checked{false};
        VLWriteBackEvidence::Standing standing = VLWriteBackEvidence::Standing::Missing;
        std::thread check([&] {
            standing = VLWriteBackEvidence::open(folder, trust.get()).standing();
            checked = true;
        });
        const bool answered = vltest::waitFor(QStringLiteral("the evidence check to answer"), [&] { return checked.load(); });
        if (!answered)
            drive.release();
        check.join();
        ASSERT_TRUE(answered) << "it waited on the state folder's drive";
        EXPECT_EQ(standing, folder == hidden ? VLWriteBackEvidence::Standing::Proven : VLWriteBackEvidence::Standing::Untrusted);
    }
    EXPECT_FALSE(recorded) << "the drive held the record all along";
}
#endif
