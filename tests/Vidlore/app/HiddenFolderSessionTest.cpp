// What the launch does with an optimiser's hidden folder that is no longer
// where and what the program left, on the real program run as an ordinary
// user: renamed by another user of a shared folder during a write-back, and
// numbered anew by an exFAT drive mounted again after a kill during the copy.
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "WriteBackSessionFixture.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>

using vltest::VidloreSession;

namespace {

// The exFAT stick the user plugs in (every file theirs, closed to others),
// which can be unplugged and plugged in again at the same place.
class HiddenFolderExFatStick : public vltest::ExFatDrive {
public:
    HiddenFolderExFatStick(const QString &mountPoint, const QString &options)
        : ExFatDrive(mountPoint, 96ll << 20, options)
        , m_options(options)
    {
    }
    ~HiddenFolderExFatStick() override
    {
        if (!m_elsewhere.isEmpty())
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), m_elsewhere});
    }
    bool mountAgain() { return mountAt(m_mountPoint); }
    // Unplugged and plugged in again at `point` (its own mount point left
    // empty, where `point` is another).
    bool mountAt(const QString &point)
    {
        if (!vltest::waitFor(QStringLiteral("the stick to unmount"),
                             [&] { return vltest::run(QStringLiteral("umount"), {m_mountPoint}).exitCode == 0; }))
            return false;
        if (point == m_mountPoint)
            return mount(QStringLiteral("mount.exfat-fuse"),
                         {QStringLiteral("-o"), QStringLiteral("allow_other,") + m_options, m_device, m_mountPoint});
        QDir().mkpath(point);
        m_elsewhere = point;
        return vltest::run(QStringLiteral("mount.exfat-fuse"),
                           {QStringLiteral("-o"), QStringLiteral("allow_other,") + m_options, m_device, point})
                   .exitCode
               == 0;
    }

private:
    const QString m_options;
    QString m_elsewhere;
};

class HiddenFolderSessionTest : public vltest::NoiseFilmSessionFixture {
protected:
    // One launch that opens another film and quits: what it told over
    // D-Bus, and the log of that launch.
    QString launch() { return launchOpeningNoise({}, &lastLog); }

    // Runs `script` as `uid` in `folder`.
    static int runAs(uid_t uid, const QString &folder, const QString &script)
    {
        const QString id = QString::number(uid);
        return vltest::run(QStringLiteral("setpriv"),
                           {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                            QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("cd \"$1\" && ") + script, QStringLiteral("sh"), folder})
            .exitCode;
    }

    static QStringList hiddenFolders(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString lastLog;
};

// Another user of a group folder (2775) renames the user's hidden folder
// while the program is down, after a kill during the write-back; on a FUSE
// share mounted again, and on a local drive. The launch finds the folder
// under its new name before it says anything of the film: the film is
// finished from it and told finished through that folder, never told as
// waiting for a drive that is there; the next launch says nothing of it.
TEST_F(HiddenFolderSessionTest, AHiddenFolderRenamedByAnotherUserFinishesTheFilmAndSaysSo)
{
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share ? "a FUSE share mounted again" : "a local drive");
        const QString backing = outside.filePath(share ? QStringLiteral("share-backing") : QStringLiteral("local"));
        const QString point = share ? outside.filePath(QStringLiteral("share")) : backing;
        const QByteArray films = QFile::encodeName(backing + QStringLiteral("/films"));
        QDir().mkpath(QString::fromLocal8Bit(films));
        ::chmod(QFile::encodeName(backing).constData(), 0755);
        ASSERT_EQ(::chown(films.constData(), user->uid, 4242), 0);
        ASSERT_EQ(::chmod(films.constData(), 02775), 0);
        std::unique_ptr<vltest::StalledFsMount> mount;
        const auto mountShare = [&] {
            mount = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
            return mount->mounted();
        };
        if (share && !mountShare())
            GTEST_SKIP() << "no FUSE here";
        const QString folder = point + QStringLiteral("/films");
        const QString film = folder + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(linkedNoiseFilm(film));
        ASSERT_EQ(::chown(QFile::encodeName(film).constData(), user->uid, user->gid), 0);
        const QByteArray optimized = killWriteBack(film, Kill{qint64(5) << 20, false, true});
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        const QByteArray damaged = vltest::fileHash(film);
        ASSERT_NE(damaged, optimized);
        if (share) {
            mount.reset();
            ASSERT_TRUE(mountShare());
        }
        const QStringList hidden = hiddenFolders(folder);
        ASSERT_EQ(hidden.size(), 1);
        const QString renamed = QStringLiteral(".vidlore-optimize-ZZ4242");
        ASSERT_EQ(runAs(4242, folder, QStringLiteral("mv '%1' '%2'").arg(hidden.first(), renamed)), 0);

        const QString first = launch();
        const QString firstLog = lastLog;
        EXPECT_EQ(vltest::fileHash(film), optimized) << first.toStdString() << "\n" << firstLog.toStdString();
        EXPECT_FALSE(first.contains(QStringLiteral("drive is not there"))) << first.toStdString();
        EXPECT_TRUE(first.contains(film + QStringLiteral(" is whole again")) && first.contains(renamed))
            << first.toStdString();
        // The saved list that held the film knows the program changed it.
        EXPECT_FALSE(firstLog.contains(QStringLiteral("changed on disk while Vidlore was not running"))) << firstLog.toStdString();
        EXPECT_EQ(hiddenFolders(folder), QStringList()) << first.toStdString();
        const QString second = launch();
        EXPECT_FALSE(second.contains(film)) << second.toStdString();
        if (share) {
            mount->release();
            mount.reset();
        }
    }
}

// Killed while the optimised copy is made, on an exFAT stick the user
// mounts for themself (umask 077), unplugged and plugged in again: the
// stick numbers its files anew, so nothing proves the hidden folder is the
// one the program made. Nothing in it is removed (not the temporary copy
// either), and it is told with its size at every launch until the user
// deletes it; then nothing more is said.
TEST_F(HiddenFolderSessionTest, AHiddenFolderRenumberedOnExFatKeepsWhatItHoldsAndIsToldUntilDeleted)
{
    HiddenFolderExFatStick stick(outside.filePath(QStringLiteral("stick")),
                                 QStringLiteral("uid=%1,gid=%2,umask=077").arg(user->uid).arg(user->gid));
    if (!stick.mounted())
        GTEST_SKIP() << stick.skipReason().toStdString();
    const QString folder = stick.path(QStringLiteral("films"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString film = folder + QStringLiteral("/Film.mp4");
    ASSERT_TRUE(copyNoiseFilm(film));
    ASSERT_FALSE(killWriteBack(film, Kill{}).isEmpty()) << session.log().toStdString();
    const QStringList hidden = hiddenFolders(folder);
    ASSERT_EQ(hidden.size(), 1) << session.log().toStdString();
    const QString path = folder + QLatin1Char('/') + hidden.first();
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Mounted again with other names met first, so that the folder's number
    // is not the one it had by chance (the driver numbers names as they are
    // met, which a busy machine may order otherwise: tried a few times).
    struct stat after = before;
    for (int attempt = 0; attempt < 4 && after.st_ino == before.st_ino; ++attempt) {
        ASSERT_TRUE(stick.mountAgain());
        for (const char *name : {"a", "b", "c"})
            QDir().mkpath(stick.path(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(attempt)));
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    }
    if (after.st_ino == before.st_ino)
        GTEST_SKIP() << "the stick kept the folder's number through four mounts";
    const QStringList held = QDir(path).entryList(QDir::Files | QDir::Hidden);
    ASSERT_FALSE(held.isEmpty());

    for (const char *which : {"first", "second"}) {
        SCOPED_TRACE(which);
        const QString told = launch();
        EXPECT_TRUE(told.contains(QStringLiteral("The hidden folder ") + path + QStringLiteral(" (")) && told.contains(QStringLiteral(" MB)"))
                    && told.contains(QStringLiteral("Delete it yourself")))
            << told.toStdString() << "\n" << lastLog.toStdString();
        EXPECT_EQ(QDir(path).entryList(QDir::Files | QDir::Hidden), held) << lastLog.toStdString();
    }
    ASSERT_TRUE(QDir(path).removeRecursively());
    const QString afterDeleted = launch();
    EXPECT_FALSE(afterDeleted.contains(path)) << afterDeleted.toStdString();
}

// Killed while the optimised copy is made, on a drive the user's desktop
// mounts again at another place (the old name still taken): an exFAT stick,
// and a FUSE share known by its source. The hidden folder left there is
// found by its drive, told with its path there and its size at every launch,
// and nothing in it is removed (nothing sealed proves it the program's).
TEST_F(HiddenFolderSessionTest, AHiddenFolderOnADriveMountedElsewhereIsToldThereAndKept)
{
    for (const bool stickDrive : {true, false}) {
        SCOPED_TRACE(stickDrive ? "an exFAT stick" : "a FUSE share");
        const QString point = outside.filePath(stickDrive ? QStringLiteral("STICK") : QStringLiteral("SHARE"));
        const QString elsewhere = point + QStringLiteral("-1");
        std::unique_ptr<HiddenFolderExFatStick> stick;
        vltest::WriteBackSessionFuseMounts shares;
        const QString source = outside.filePath(QStringLiteral("share-source"));
        if (stickDrive) {
            stick = std::make_unique<HiddenFolderExFatStick>(point, QStringLiteral("uid=%1,gid=%2,umask=077").arg(user->uid).arg(user->gid));
            if (!stick->mounted()) {
                std::fprintf(stderr, "no exFAT stick: %s\n", qPrintable(stick->skipReason()));
                continue;
            }
        } else {
            ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
            if (!vltest::haveProgram(QStringLiteral("bindfs")) || !shares.mount(source, point)) {
                std::fprintf(stderr, "no bindfs here\n");
                continue;
            }
            ::chown(QFile::encodeName(source).constData(), user->uid, user->gid);
        }
        const QString folder = point + QStringLiteral("/films");
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chown(QFile::encodeName(folder).constData(), user->uid, user->gid);
        const QString film = folder + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(copyNoiseFilm(film));
        ::chown(QFile::encodeName(film).constData(), user->uid, user->gid);
        ASSERT_FALSE(killWriteBack(film, Kill{}).isEmpty()) << session.log().toStdString();
        const QStringList hidden = hiddenFolders(folder);
        ASSERT_EQ(hidden.size(), 1) << session.log().toStdString();
        if (stickDrive) {
            ASSERT_TRUE(stick->mountAt(elsewhere));
        } else {
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the share to unmount"), [&] { return shares.unmount(point); }));
            ASSERT_TRUE(shares.mount(source, elsewhere));
        }
        const QString there = elsewhere + QStringLiteral("/films/") + hidden.first();
        const QStringList held = QDir(there).entryList(QDir::Files | QDir::Hidden);
        ASSERT_FALSE(held.isEmpty());

        for (const char *which : {"first", "second"}) {
            SCOPED_TRACE(which);
            const QString told = launch();
            EXPECT_TRUE(told.contains(QStringLiteral("The hidden folder ") + there + QStringLiteral(" (")) && told.contains(QStringLiteral(" MB)"))
                        && told.contains(QStringLiteral("mounted at another place")))
                << told.toStdString() << "\n" << lastLog.toStdString();
            EXPECT_EQ(QDir(there).entryList(QDir::Files | QDir::Hidden), held) << lastLog.toStdString();
        }
        ASSERT_TRUE(QDir(there).removeRecursively());
        const QString afterDeleted = launch();
        EXPECT_FALSE(afterDeleted.contains(there)) << afterDeleted.toStdString();
    }
}

// Killed during the write-back on a FUSE share that the mount table does
// not tell apart (mounted from a source that names no place), and on one
// back from its server under another name; mounted again at another place.
// The launch finds the film by the user's own sealed record beside it there,
// finishes it without its being opened, and says where.
TEST_F(HiddenFolderSessionTest, AFilmOnAShareBackElsewhereUnderNoNameIsFinishedThereByItsRecord)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a share back under another source" : "a share of no source");
        const QString backing = outside.filePath(named ? QStringLiteral("named-backing") : QStringLiteral("backing"));
        const QString point = outside.filePath(named ? QStringLiteral("named-share") : QStringLiteral("share"));
        const QString elsewhere = point + QStringLiteral("-1");
        QDir().mkpath(backing + QStringLiteral("/films"));
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        ::chown(QFile::encodeName(backing + QStringLiteral("/films")).constData(), user->uid, user->gid);
        std::unique_ptr<vltest::StalledFsMount> mount;
        vltest::WriteBackSessionFuseMounts shares;
        if (named) {
            if (!vltest::haveProgram(QStringLiteral("bindfs")) || !shares.mount(backing, point)) {
                std::fprintf(stderr, "no bindfs here\n");
                continue;
            }
        } else {
            mount = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
            if (!mount->mounted())
                GTEST_SKIP() << "no FUSE here";
        }
        const QString film = point + QStringLiteral("/films/Film.mp4");
        ASSERT_TRUE(linkedNoiseFilm(film));
        ASSERT_EQ(::chown(QFile::encodeName(film).constData(), user->uid, user->gid), 0);
        const QByteArray optimized = killWriteBack(film, qint64(5) << 20);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        QString moved = backing;
        if (named) {
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the share to unmount"), [&] { return shares.unmount(point); }));
            moved = backing + QStringLiteral("-renamed");
            ASSERT_TRUE(QDir().rename(backing, moved));
            ASSERT_TRUE(shares.mount(moved, elsewhere));
        } else {
            mount.reset();
            mount = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, elsewhere);
            ASSERT_TRUE(mount->mounted());
        }
        const QString there = elsewhere + QStringLiteral("/films/Film.mp4");
        ASSERT_NE(vltest::fileHash(there), optimized);

        const QString told = launch();
        EXPECT_EQ(vltest::fileHash(there), optimized) << told.toStdString() << "\n" << lastLog.toStdString();
        EXPECT_EQ(vltest::fileHash(elsewhere + QStringLiteral("/films/Film (second name).mp4")), optimized);
        EXPECT_TRUE(told.contains(there + QStringLiteral(" is whole again")) && told.contains(film)) << told.toStdString();
        EXPECT_EQ(hiddenFolders(elsewhere + QStringLiteral("/films")), QStringList()) << lastLog.toStdString();
        EXPECT_TRUE(vltest::writeBackSessionListedCopy(session).isEmpty());
        const QString second = launch();
        EXPECT_FALSE(second.contains(QStringLiteral("Film.mp4"))) << second.toStdString();
        if (mount) {
            mount->release();
            mount.reset();
        }
    }
}

// A kill during the copy, or during the write-back, leaves the hidden folder
// on a share that gives every file one mode (as an SMB share mounted
// file_mode=0777): the user's own folder, open to others' writes. Nothing in
// it is removed, it is told with its size at every launch until the user
// deletes it, and never as another user's.
TEST_F(HiddenFolderSessionTest, AHiddenFolderOthersMayWriteKeepsWhatItHoldsAndIsToldUntilDeleted)
{
    for (const bool duringWriteBack : {false, true}) {
        SCOPED_TRACE(duringWriteBack ? "killed during the write-back" : "killed during the copy");
        const QString folder = outside.filePath(duringWriteBack ? QStringLiteral("films-b") : QStringLiteral("films"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user->uid, user->gid), 0);
        const QString film = folder + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(duringWriteBack ? linkedNoiseFilm(film) : copyNoiseFilm(film));
        ASSERT_EQ(::chown(QFile::encodeName(film).constData(), user->uid, user->gid), 0);
        ASSERT_FALSE((duringWriteBack ? killWriteBack(film, qint64(5) << 20) : killWriteBack(film, Kill{})).isEmpty())
            << session.log().toStdString();
        const QStringList hidden = hiddenFolders(folder);
        ASSERT_EQ(hidden.size(), 1) << session.log().toStdString();
        const QString path = folder + QLatin1Char('/') + hidden.first();
        ASSERT_EQ(runAs(user->uid, path, QStringLiteral("find . -type f -exec chmod 0666 {} + && chmod 0777 .")), 0);
        const QStringList held = QDir(path).entryList(QDir::Files | QDir::Hidden);
        ASSERT_FALSE(held.isEmpty());

        for (const char *which : {"first", "second"}) {
            SCOPED_TRACE(which);
            const QString told = launch();
            EXPECT_TRUE(told.contains(QStringLiteral("The hidden folder ") + path + QStringLiteral(" (")) && told.contains(QStringLiteral(" MB)"))
                        && told.contains(QStringLiteral("others may write it")))
                << told.toStdString() << "\n" << lastLog.toStdString();
            EXPECT_FALSE(told.contains(QStringLiteral("is not this user's own"))) << told.toStdString();
            EXPECT_EQ(QDir(path).entryList(QDir::Files | QDir::Hidden), held) << lastLog.toStdString();
        }
        ASSERT_TRUE(QDir(path).removeRecursively());
        const QString afterDeleted = launch();
        EXPECT_FALSE(afterDeleted.contains(path)) << afterDeleted.toStdString();
    }
}

} // namespace
