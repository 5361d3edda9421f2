// The drives conversions are held on: which paths need a held drive, told by
// the mount table alone (a path on the same mount, however deep, and not one
// on another mount, even one whose name begins the same way), held until
// the run that holds them lets go.
#include "core/video/VLHeldDrives.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HeldDrives, APathNeedsAHeldDriveWhenItIsOnTheSameMount)
{
    // /proc and /sys are mounts of their own on every Linux system.
    const QStringList held = {QStringLiteral("/proc/self")};
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/proc/1/status")}, held), QStringLiteral("/proc/self"));
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/proc")}, held), QStringLiteral("/proc/self"));
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/sys/kernel")}, held), QString());
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/procession/film.mkv")}, held), QString());
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/proc/../sys/kernel")}, held), QString());
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QString()}, held), QString());
    // A video needs the drive when its source or its destination is on it.
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/sys/film.mkv"), QStringLiteral("/proc/out")}, held),
              QStringLiteral("/proc/self"));
    EXPECT_EQ(VLHeldDrives::folderOnDriveOf({QStringLiteral("/proc/1")}, {}), QString());
}

// A drive reached through a bind mount of it is the same drive, however it
// is named; one with a name that begins the same way is not. Run in a child
// of its own, in a user and mount namespace, so the bind mount needs no
// rights and leaves nothing behind.
TEST(HeldDrives, ABindMountOfAHeldDriveIsOnIt)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString bound = scratch.filePath(QStringLiteral("proc"));
    ASSERT_TRUE(QDir().mkpath(bound));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray target = QFile::encodeName(bound);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("/proc", target.constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        const bool through = VLHeldDrives::folderOnDriveOf({bound + QStringLiteral("/1")}, {QStringLiteral("/proc/self")})
                             == QStringLiteral("/proc/self");
        const bool back = VLHeldDrives::folderOnDriveOf({QStringLiteral("/proc/1")}, {bound}) == bound;
        const bool beside = VLHeldDrives::folderOnDriveOf({scratch.path()}, {bound}).isEmpty();
        ::_exit(through && back && beside ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespace for a bind mount here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a bind mount of the held drive was judged by its name";
}

// A file is judged by where its links lead, as far as they are read.
TEST(HeldDrives, AFileIsNamedAsTheKernelNamesIt)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = QDir(scratch.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/share/Films")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/local")));
    QFile film(root + QStringLiteral("/share/Films/film.mkv"));
    ASSERT_TRUE(film.open(QIODevice::WriteOnly));
    film.close();
    const auto link = [&](const QString &target, const QString &name) {
        return QFile::link(target, root + name) ? root + name : QString();
    };
    // Relative, through a linked folder, a chain, and one whose target is
    // gone (named by the link read).
    ASSERT_FALSE(link(QStringLiteral("../share/Films/film.mkv"), QStringLiteral("/local/relative.mkv")).isEmpty());
    ASSERT_FALSE(link(root + QStringLiteral("/share"), QStringLiteral("/local/share")).isEmpty());
    ASSERT_FALSE(link(root + QStringLiteral("/local/share/Films/film.mkv"), QStringLiteral("/local/through.mkv")).isEmpty());
    ASSERT_FALSE(link(QStringLiteral("relative.mkv"), QStringLiteral("/local/chain.mkv")).isEmpty());
    ASSERT_FALSE(link(root + QStringLiteral("/share/gone.mkv"), QStringLiteral("/local/gone.mkv")).isEmpty());
    const QString real = root + QStringLiteral("/share/Films/film.mkv");
    const struct {
        const char *path;
        QString expected;
    } cases[] = {
        {"/share/Films/film.mkv", real},
        {"/local/relative.mkv", real},
        {"/local/through.mkv", real},
        {"/local/chain.mkv", real},
        {"/local/share/Films/film.mkv", real},
        {"/local/gone.mkv", root + QStringLiteral("/share/gone.mkv")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(VLHeldDrives::kernelPathWithin(root + QString::fromLatin1(c.path), std::chrono::seconds(10)), c.expected);
    }
    EXPECT_EQ(VLHeldDrives::kernelPathWithin(QString(), std::chrono::seconds(1)), QString());
}

TEST(HeldDrives, ARunHoldsItsDriveUntilItIsReleased)
{
    int run = 0;
    int other = 0;
    VLHeldDrives::hold(&run, {QStringLiteral("/mnt/share"), QStringLiteral("/srv/share")});
    VLHeldDrives::hold(&other, {QStringLiteral("/mnt/share")});
    QStringList folders = VLHeldDrives::folders();
    folders.sort();
    EXPECT_EQ(folders, (QStringList{QStringLiteral("/mnt/share"), QStringLiteral("/srv/share")}));
    VLHeldDrives::release(&run);
    EXPECT_EQ(VLHeldDrives::folders(), QStringList{QStringLiteral("/mnt/share")});
    VLHeldDrives::release(&other);
    EXPECT_TRUE(VLHeldDrives::folders().isEmpty());
}

} // namespace
