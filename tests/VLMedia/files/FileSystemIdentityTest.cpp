// Which mount holds a path, as the mount table lists it: the source of a
// FUSE mount without a device is what tells it from the next one mounted
// at the same place. An identity kept per device number follows the mounts.
#include <VLMedia/files/VLFileSystemIdentity.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// FUSE mounts (bindfs) made for one test, lazily unmounted when it ends.
class IdentityTestMounts {
public:
    ~IdentityTestMounts()
    {
        for (const QString &point : std::as_const(m_points))
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), point});
    }
    bool mount(const QString &source, const QString &point)
    {
        QDir().mkpath(point);
        if (vltest::run(QStringLiteral("bindfs"), {source, point}).exitCode != 0)
            return false;
        m_points.append(point);
        return true;
    }
    bool unmount(const QString &point)
    {
        m_points.removeOne(point);
        return vltest::run(QStringLiteral("umount"), {point}).exitCode == 0;
    }

private:
    QStringList m_points;
};

dev_t deviceOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}

// The identity is kept per device number, and the number of a FUSE mount is
// given to the next one once it is unmounted: the next mount's files get
// their own identity, not the one kept for the number.
TEST(FileSystemIdentityTest, AnIdentityKeptPerDeviceFollowsTheMountThatTakesItsNumber)
{
    if (::geteuid() != 0 || !vltest::haveProgram(QStringLiteral("bindfs")) || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting with bindfs needs root, bindfs and /dev/fuse";
    vltest::TempDir dir;
    IdentityTestMounts mounts;
    const QString first = dir.path(QStringLiteral("first"));
    const QString second = dir.path(QStringLiteral("second"));
    for (const QString &source : {first, second}) {
        ASSERT_TRUE(QDir().mkpath(source));
        QFile film(source + QStringLiteral("/Film.mkv"));
        ASSERT_TRUE(film.open(QIODevice::WriteOnly));
    }
    const QString drive = dir.path(QStringLiteral("drive"));
    ASSERT_TRUE(mounts.mount(first, drive));
    const QString film = drive + QStringLiteral("/Film.mkv");
    const dev_t device = deviceOf(film);
    const QString identity = VLFileSystemIdentity::ofDevice(film, device);
    EXPECT_EQ(identity, QStringLiteral("mount:fuse:") + first);
    EXPECT_EQ(VLFileSystemIdentity::of(film), identity);
    EXPECT_EQ(VLFileSystemIdentity::ofDevice(film, device), identity);

    ASSERT_TRUE(mounts.unmount(drive));
    // At another place, and at the same place after another mount.
    const QString elsewhere = dir.path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(mounts.mount(second, elsewhere));
    const QString other = elsewhere + QStringLiteral("/Film.mkv");
    if (deviceOf(other) != device)
        std::fprintf(stderr, "another mount took the device number meanwhile\n");
    EXPECT_EQ(VLFileSystemIdentity::ofDevice(other, deviceOf(other)), QStringLiteral("mount:fuse:") + second);
    ASSERT_TRUE(mounts.mount(first, drive));
    if (deviceOf(film) == device)
        std::fprintf(stderr, "the drive came back under its number: another test's mount took and gave it back\n");
    EXPECT_EQ(VLFileSystemIdentity::ofDevice(film, deviceOf(film)), identity);
}

// A share known by its source (a FUSE mount without a device) is found
// where it is mounted again from that source, by the mount table alone:
// another share mounted meanwhile at another place is never taken for it,
// and a share not mounted is found nowhere.
TEST(FileSystemIdentityTest, AShareIsFoundWhereverItIsMountedFromItsSource)
{
    if (::geteuid() != 0 || !vltest::haveProgram(QStringLiteral("bindfs")) || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting with bindfs needs root, bindfs and /dev/fuse";
    vltest::TempDir dir;
    IdentityTestMounts mounts;
    const QString source = dir.path(QStringLiteral("source"));
    const QString other = dir.path(QStringLiteral("other"));
    for (const QString &folder : {source, other}) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/films")));
        QFile film(folder + QStringLiteral("/films/Film.mkv"));
        ASSERT_TRUE(film.open(QIODevice::WriteOnly));
    }
    const QString share = dir.path(QStringLiteral("share"));
    ASSERT_TRUE(mounts.mount(source, share));
    const QString film = share + QStringLiteral("/films/Film.mkv");
    const QString identity = VLFileSystemIdentity::of(film);
    const QString within = VLFileSystemIdentity::pathInFileSystem(film);
    ASSERT_TRUE(VLFileSystemIdentity::isShareSource(identity)) << identity.toStdString();
    EXPECT_EQ(VLFileSystemIdentity::placesOf(identity, within), QStringList{film});
    const QString medium = VLFileSystemIdentity::mediumOf(film);
    EXPECT_TRUE(medium.startsWith(QLatin1String("share:")) && medium.endsWith(QLatin1Char(':') + source)) << medium.toStdString();

    ASSERT_TRUE(mounts.unmount(share));
    EXPECT_EQ(VLFileSystemIdentity::placesOf(identity, within), QStringList());
    const QString elsewhere = dir.path(QStringLiteral("share-1"));
    ASSERT_TRUE(mounts.mount(other, share));
    ASSERT_TRUE(mounts.mount(source, elsewhere));
    EXPECT_EQ(VLFileSystemIdentity::placesOf(identity, within), QStringList{elsewhere + QStringLiteral("/films/Film.mkv")});
}

// A network share (NFS, SMB) has a device number of no device (major 0)
// and an identity of its own: mounted again elsewhere, it is found by the
// source its medium names, from the mount table alone (a share that does not
// answer is never asked), and a share of another source never is. Its
// source is only where to look: a share met by another name of its server
// is not taken for a clone of it.
TEST(FileSystemIdentityTest, ANetworkShareIsFoundWhereverItIsMountedFromItsSource)
{
    const QString identity = QStringLiteral("fs:6969:0a1b2c3d:00000000");
    const QString medium = QStringLiteral("share:nfs4:nas:/export/videos");
    const QString within = QStringLiteral("/films/Film.mp4");
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "50 22 0:53 / /mnt/other rw,relatime - nfs4 nas:/export/music rw,vers=4.2\n"
                             "51 22 0:54 / /media/nas\\040videos rw,relatime - nfs4 nas:/export/videos rw,vers=4.2\n"
                             "52 22 0:55 /films /mnt/films rw,relatime - nfs4 nas:/export/videos rw,vers=4.2\n"
                             "53 22 0:56 / /mnt/tmp rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(VLFileSystemIdentity::placesIn(table, identity, within, medium),
              (QStringList{QStringLiteral("/media/nas videos/films/Film.mp4"), QStringLiteral("/mnt/films/Film.mp4")}));
    EXPECT_EQ(VLFileSystemIdentity::placesIn(table, identity, within, QStringLiteral("share:nfs4:nas:/export/films")),
              QStringList());
    // Without a medium that names it, no mount without a device is asked.
    EXPECT_EQ(VLFileSystemIdentity::placesIn(table, identity, within, {}), QStringList());

    EXPECT_FALSE(VLFileSystemIdentity::isOtherMedium(medium, QStringLiteral("share:nfs4:192.168.1.5:/export/videos")));
    EXPECT_FALSE(VLFileSystemIdentity::isOtherMedium(QStringLiteral("id:usb-Stick_1"), medium));
    EXPECT_TRUE(VLFileSystemIdentity::isOtherMedium(QStringLiteral("id:usb-Stick_1"), QStringLiteral("loop:/clone.img")));
    EXPECT_FALSE(VLFileSystemIdentity::isOtherMedium({}, QStringLiteral("loop:/clone.img")));
}

// A FUSE share whose source names no place is looked for on every FUSE
// mount without a device, at the film's path within it: never on a drive
// with a device (exFAT's FUSE driver included) or a mount of another kind,
// and only where the mount's folder holds that path.
TEST(FileSystemIdentityTest, ASharePathIsLookedForOnEveryFuseMountWithoutADevice)
{
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "50 22 0:53 / /mnt/share\\0401 rw - fuse stalled rw,user_id=0\n"
                             "51 22 0:54 / /mnt/sshfs rw - fuse.sshfs me@nas:/videos rw\n"
                             "52 22 0:55 /music /mnt/music rw - fuse.sshfs me@nas:/videos rw\n"
                             "53 22 7:3 / /media/STICK rw - fuseblk /dev/loop3 rw\n"
                             "54 22 0:56 / /mnt/nfs rw - nfs4 nas:/videos rw\n";
    EXPECT_EQ(VLFileSystemIdentity::sharePlacesIn(table, QStringLiteral("/films/Film.mp4")),
              (QStringList{QStringLiteral("/mnt/share 1/films/Film.mp4"), QStringLiteral("/mnt/sshfs/films/Film.mp4")}));
    EXPECT_EQ(VLFileSystemIdentity::sharePlacesIn(table, QStringLiteral("/music/a.mp4")),
              (QStringList{QStringLiteral("/mnt/share 1/music/a.mp4"), QStringLiteral("/mnt/sshfs/music/a.mp4"),
                           QStringLiteral("/mnt/music/a.mp4")}));
    EXPECT_EQ(VLFileSystemIdentity::sharePlacesIn(table, QString()), QStringList());
}

} // namespace
