// Which mount holds a path, as the mount table lists it: the source of a
// FUSE mount without a device is what tells it from the next one mounted
// at the same place.
#include <VLMedia/files/VLFileSystemIdentity.h>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace {

TEST(FileSystemIdentityTest, TheMountHoldingAPathIsTheDeepestOnItsDeviceAndTheLastOfEqualOnes)
{
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "45 22 0:40 / /media/stick rw,nosuid - fuse /srv/first rw,user_id=0\n"
                             "46 45 0:41 / /media/stick rw,nosuid - fuse /srv/second rw,user_id=0\n"
                             "47 22 0:42 / /media/my\\040stick rw,nosuid shared:5 master:2 - fuse.sshfs me@host:/films rw\n"
                             "48 22 0:40 / /mnt/again rw - fuse /srv/first rw\n"
                             "49 22 0:43 / /mnt/broken rw\n";
    const struct {
        const char *path;
        dev_t device;
        const char *point;
        const char *type;
        const char *source;
    } cases[] = {
        {"/media/stick/Movies", makedev(0, 41), "/media/stick", "fuse", "/srv/second"},
        {"/media/stick/Movies", makedev(0, 40), "/media/stick", "fuse", "/srv/first"},
        {"/mnt/again", makedev(0, 40), "/mnt/again", "fuse", "/srv/first"},
        {"/media/my stick/Films", makedev(0, 42), "/media/my stick", "fuse.sshfs", "me@host:/films"},
        {"/home/me", makedev(8, 1), "/", "ext4", "/dev/sda1"},
        // Not below the device's mount points, or a line without its fields.
        {"/media/stickier", makedev(0, 40), "", "", ""},
        {"/mnt/broken", makedev(0, 43), "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const VLFileSystemIdentity::Mount mount = VLFileSystemIdentity::mountIn(table, QString::fromUtf8(c.path), c.device);
        EXPECT_EQ(mount.point, QString::fromUtf8(c.point));
        EXPECT_EQ(mount.type, QString::fromUtf8(c.type));
        EXPECT_EQ(mount.source, QString::fromUtf8(c.source));
    }
}

} // namespace
