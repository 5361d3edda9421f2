// The drives conversions are held on: which paths need a held drive, told by
// the mount table alone (a path on the same mount, however deep, and not one
// on another mount, even one whose name begins the same way), held until
// the run that holds them lets go.
#include "core/video/VLHeldDrives.h"

#include "TestSupport.h"

#include <gtest/gtest.h>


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
