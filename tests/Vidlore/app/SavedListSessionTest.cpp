// The saved list of the real program across kills, damage and missing
// folders: `vidlore --headless --no-helper` in a private session.
#include "TestSupport.h"
#include "VidloreSession.h"
#include "../HostileSavedLists.h"

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"

#include <VLMedia/platform/VLArchive.h>

#include <gtest/gtest.h>

#include <QCborArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

constexpr const char *VideoInterface = "org.vidlore.Video1";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class SavedListSessionTest : public testing::Test {
protected:
    explicit SavedListSessionTest(std::optional<VidloreSession::User> user = std::nullopt) : session(user) {}

    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    QString savedList() const { return session.stateHome() + QStringLiteral("/vidlore/videos.cbor"); }
    QStringList keptCopies() const
    {
        return QDir(session.stateHome() + QStringLiteral("/vidlore"))
            .entryList({QStringLiteral("videos.damaged-*.cbor")}, QDir::Files);
    }

    QString movie(const QString &relativePath, int seconds = 1)
    {
        const QString path = session.path(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(vltest::makeMovie(path, false, seconds));
        return path;
    }

    QVariant value(const QString &video, const QString &keyPath)
    {
        const QDBusMessage reply = session.call(video, QString::fromLatin1(VideoInterface), QStringLiteral("GetValue"), {keyPath});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QDBusMessage setValue(const QString &video, const QString &keyPath, const QVariant &value)
    {
        return session.call(video, QString::fromLatin1(VideoInterface), QStringLiteral("SetValue"),
                            {keyPath, QVariant::fromValue(QDBusVariant(value))});
    }
    // The loading rules and the lookup write the name too: edits begin once
    // that work is done.
    void waitForMetadata(const QString &video)
    {
        session.call(video, QString::fromLatin1(VideoInterface), QStringLiteral("WaitUntilMetadataUpdateComplete"));
    }

    // "file | name | destination | status" of each listed video, in list order.
    QStringList listed()
    {
        QStringList result;
        for (const QString &video : session.listVideos()) {
            const QDBusMessage reply = session.call(video, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("GetAll"), {QString::fromLatin1(VideoInterface)});
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            result.append(QStringList{properties.value(QStringLiteral("FileURL")).toString(),
                                      properties.value(QStringLiteral("FileName")).toString(),
                                      properties.value(QStringLiteral("Destination")).toString(),
                                      properties.value(QStringLiteral("Status")).toString()}
                              .join(QStringLiteral(" | ")));
        }
        return result;
    }
    bool waitForListed(qsizetype count)
    {
        return vltest::waitFor(QStringLiteral("%1 listed videos").arg(count),
                               [&] { return session.listVideos().size() == count; });
    }
    void kill(int signal)
    {
        ::kill(static_cast<pid_t>(session.pid()), signal);
        ASSERT_TRUE(session.waitForExit());
    }

    VidloreSession session;
};

// A long list, killed at several moments of its restore, comes back whole:
// no save during a restore drops the entries not yet restored.
TEST_F(SavedListSessionTest, ALongListKilledDuringItsRestoreComesBackWhole)
{
    constexpr int Count = 3000;
    const QString source = movie(QStringLiteral("source.mkv"));
    const QString folder = session.path(QStringLiteral("list"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < Count; ++i) {
        const QString link = folder + QStringLiteral("/v%1.mkv").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()), 0);
    }
    ASSERT_TRUE(session.start());
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{folder}})), QString());
    ASSERT_TRUE(waitForListed(Count)) << session.listVideos().size() << " listed";
    const QStringList videos = session.listVideos();
    const QString elsewhere = session.path(QStringLiteral("elsewhere"));
    for (const int i : {0, Count / 2, Count - 1}) {
        session.setProperty(videos.at(i), QStringLiteral("FileName"), QStringLiteral("Renamed %1.m4v").arg(i));
        session.setProperty(videos.at(i), QStringLiteral("Destination"), elsewhere);
    }
    const QStringList expected = listed();
    ASSERT_EQ(expected.size(), Count);
    ASSERT_TRUE(expected.at(Count / 2).contains(QStringLiteral("Renamed %1.m4v | %2").arg(Count / 2).arg(elsewhere)));
    ASSERT_TRUE(session.quit());

    // Each launch restores what the killed one left.
    for (const int killAfterMs : {1000, 2500, 5000}) {
        SCOPED_TRACE(killAfterMs);
        ASSERT_TRUE(session.start());
        QThread::msleep(killAfterMs);
        kill(SIGKILL);
    }
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(Count)) << session.listVideos().size() << " listed";
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(keptCopies().isEmpty());
    ASSERT_TRUE(session.quit());
}

// Killed at random moments while titles are edited, the saved list always
// reads back whole.
TEST_F(SavedListSessionTest, KillsWhileTitlesAreEditedLeaveAWholeList)
{
    QStringList sources;
    for (int i = 0; i < 4; ++i)
        sources.append(movie(QStringLiteral("in/Movie %1.mkv").arg(i)));
    ASSERT_TRUE(session.start());
    for (const QString &source : std::as_const(sources))
        ASSERT_FALSE(session.openVideo(source).isEmpty());
    ASSERT_TRUE(session.quit());

    QRandomGenerator random(42);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(sources.size()));
        const QStringList videos = session.listVideos();
        for (const QString &video : videos)
            waitForMetadata(video);
        // Edits for a while around the saves' interval, then the kill.
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + random.bounded(100, 3000);
        int edit = 0;
        while (QDateTime::currentMSecsSinceEpoch() < until) {
            setValue(videos.at(edit % videos.size()), QStringLiteral("metaData.name"),
                     QStringLiteral("Title %1 of round %2").arg(edit).arg(round));
            ++edit;
        }
        kill(SIGKILL);
        bool damaged = true;
        const QCborMap state = VLSavedVideoList(savedList(), {}).load(&damaged);
        EXPECT_FALSE(damaged);
        EXPECT_EQ(state.value(QStringLiteral("videos")).toArray().size(), sources.size());
    }
    EXPECT_TRUE(keptCopies().isEmpty());
    // No half-written list is left beside it (the killed program's lease
    // and marker are, for the next launch).
    const QStringList left = QDir(session.stateHome() + QStringLiteral("/vidlore")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("session.lease"), QStringLiteral("session.running"), QStringLiteral("videos.cbor")}));
}

// An edit is saved at once: a kill right after its D-Bus answer, a moment
// after another save (within the saves' interval of it), loses nothing.
TEST_F(SavedListSessionTest, AnEditIsKeptByAKillRightAfterItsAnswer)
{
    const QString first = movie(QStringLiteral("in/First.mkv"));
    const QString second = movie(QStringLiteral("in/Second.mkv"));
    ASSERT_TRUE(session.start());
    ASSERT_FALSE(session.openVideo(first).isEmpty());
    ASSERT_FALSE(session.openVideo(second).isEmpty());
    ASSERT_TRUE(session.quit());

    struct Case {
        const char *what;
        std::function<QDBusMessage(const QStringList &videos)> edit;
        std::function<void(const QStringList &videos)> check;
        qsizetype listedAfter = 2;
    };
    const QList<Case> cases = {
        {"a title",
         [&](const QStringList &videos) { return setValue(videos.at(0), QStringLiteral("metaData.name"), QStringLiteral("Kept Title")); },
         [&](const QStringList &videos) {
             EXPECT_EQ(value(videos.at(0), QStringLiteral("metaData.name")).toString(), QStringLiteral("Kept Title"));
         }},
        {"a tag",
         [&](const QStringList &videos) {
             return setValue(videos.at(0), QStringLiteral("metaData.longDescription"), QStringLiteral("Kept description"));
         },
         [&](const QStringList &videos) {
             EXPECT_EQ(value(videos.at(0), QStringLiteral("metaData.longDescription")).toString(),
                       QStringLiteral("Kept description"));
         }},
        {"an option of the conversion",
         [&](const QStringList &videos) {
             return session.setProperty(videos.at(0), QStringLiteral("FileName"), QStringLiteral("Kept.m4v"));
         },
         [&](const QStringList &videos) {
             EXPECT_EQ(session.property(videos.at(0), QStringLiteral("FileName")).toString(), QStringLiteral("Kept.m4v"));
         }},
        {"a removal",
         [&](const QStringList &videos) {
             return session.call(videos.at(1), QString::fromLatin1(VideoInterface), QStringLiteral("Remove"));
         },
         [&](const QStringList &videos) {
             EXPECT_TRUE(session.property(videos.at(0), QStringLiteral("FileURL")).toString().endsWith(QStringLiteral("First.mkv")));
         },
         1},
    };
    int round = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(2));
        QStringList videos = session.listVideos();
        for (const QString &video : std::as_const(videos))
            waitForMetadata(video);
        // A save of a moment ago: the edit comes within the interval of it.
        ASSERT_EQ(errorName(setValue(videos.at(0), QStringLiteral("metaData.rating"), 10 + round++)), QString());
        ASSERT_EQ(errorName(test.edit(videos)), QString());
        kill(SIGKILL);

        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(test.listedAfter)) << session.listVideos().size() << " listed";
        videos = session.listVideos();
        test.check(videos);
        if (test.listedAfter == 2) {
            ASSERT_TRUE(session.quit());
        }
    }
    ASSERT_TRUE(session.quit());
}

// A damaged list: the program starts, logs it, keeps the file aside, lists
// what it can read; the next clean save leaves the kept copy alone.
TEST_F(SavedListSessionTest, ADamagedListIsKeptAsideAndWhatCanBeReadIsListed)
{
    constexpr int Count = 20;
    const QString source = movie(QStringLiteral("source.mkv"));
    ASSERT_TRUE(QDir().mkpath(session.path(QStringLiteral("in"))));
    QStringList files;
    for (int i = 0; i < Count; ++i) {
        files.append(session.path(QStringLiteral("in/v%1.mkv").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(files.last()).constData()), 0);
    }
    ASSERT_TRUE(session.start());
    for (int i = 0; i < Count; ++i) {
        const QString video = session.openVideo(files.at(i));
        ASSERT_FALSE(video.isEmpty());
        waitForMetadata(video);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("The title of video %1").arg(i))),
                  QString());
    }
    const QStringList expected = listed();
    ASSERT_TRUE(session.quit());
    const QByteArray whole = readAll(savedList());
    ASSERT_TRUE(whole.contains("The title of video 12"));

    QByteArray flipped = whole;
    const qsizetype title = whole.indexOf("The title of video 12");
    flipped[title + 5] = static_cast<char>(flipped[title + 5] ^ 0x20);
    struct Damage {
        const char *name;
        QByteArray bytes;
    };
    for (const Damage &damage : {Damage{"cut to half", whole.left(whole.size() / 2)}, Damage{"a flipped byte", flipped}}) {
        SCOPED_TRACE(damage.name);
        for (const QString &kept : keptCopies())
            QFile::remove(session.stateHome() + QStringLiteral("/vidlore/") + kept);
        ASSERT_TRUE(writeAll(savedList(), damage.bytes));
        ASSERT_TRUE(session.start());
        // The launch reads the list in the background: its copy, then its line.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the damaged list kept aside"), [&] { return keptCopies().size() == 1; }));
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log line 'could not be read whole'"), [&] { return session.log().contains(QStringLiteral("could not be read whole")); }))
            << qPrintable(session.log());
        ASSERT_EQ(keptCopies().size(), 1);
        const QString kept = session.stateHome() + QStringLiteral("/vidlore/") + keptCopies().first();
        EXPECT_EQ(readAll(kept), damage.bytes);

        // The whole entries: all but the flipped one, or those before the cut.
        const QCborArray readableEntries = VLSavedVideoList(kept, {}).load().value(QStringLiteral("videos")).toArray();
        QStringList readable = expected;
        if (damage.bytes == flipped) {
            readable.removeAt(12);
        } else {
            EXPECT_GE(readableEntries.size(), 1);
            readable = readable.mid(0, readableEntries.size());
        }
        ASSERT_EQ(readableEntries.size(), readable.size());
        ASSERT_TRUE(waitForListed(readable.size())) << session.listVideos().size() << " listed";
        EXPECT_EQ(listed(), readable);
        ASSERT_TRUE(session.quit());
        EXPECT_EQ(readAll(kept), damage.bytes);
        bool damaged = true;
        EXPECT_EQ(VLSavedVideoList(savedList(), {}).load(&damaged).value(QStringLiteral("videos")).toArray().size(),
                  readable.size());
        EXPECT_FALSE(damaged);
    }
}

// A saved video whose folder is missing at a launch (an unmounted drive)
// stays saved and is listed again, with its edits, once the folder is back.
TEST_F(SavedListSessionTest, AVideoInAMissingFolderComesBackWithItsEdits)
{
    const QString source = movie(QStringLiteral("drive/Movies/Movie.mkv"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    waitForMetadata(video);
    session.setProperty(video, QStringLiteral("FileName"), QStringLiteral("Edited.m4v"));
    ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("Edited Title"))), QString());
    ASSERT_TRUE(session.quit());

    const QString moved = session.path(QStringLiteral("drive/Movies-away"));
    ASSERT_TRUE(QDir().rename(session.path(QStringLiteral("drive/Movies")), moved));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log line 'is not available'"), [&] { return session.log().contains(QStringLiteral("is not available")); }))
        << qPrintable(session.log());
    EXPECT_TRUE(session.listVideos().isEmpty());
    ASSERT_TRUE(session.quit());

    ASSERT_TRUE(QDir().rename(moved, session.path(QStringLiteral("drive/Movies"))));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(1));
    const QString restored = session.listVideos().first();
    EXPECT_EQ(session.property(restored, QStringLiteral("FileName")).toString(), QStringLiteral("Edited.m4v"));
    EXPECT_EQ(value(restored, QStringLiteral("metaData.name")).toString(), QStringLiteral("Edited Title"));
    ASSERT_TRUE(session.quit());
}

// Mounts made for one test, in the order made; lazily unmounted, last first,
// when it ends. A FUSE driver started in the foreground is the test's own
// process, to be stopped as a hung network mount is; it is let go on first.
class SavedListMounts {
public:
    ~SavedListMounts()
    {
        for (QProcess *driver : std::as_const(m_drivers))
            ::kill(static_cast<pid_t>(driver->processId()), SIGCONT);
        // Also once the test's deadline has passed: a mount left behind
        // outlives the test.
        for (auto mount = m_points.crbegin(); mount != m_points.crend(); ++mount)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), *mount});
        for (QProcess *driver : std::as_const(m_drivers)) {
            driver->terminate();
            driver->waitForFinished();
        }
        qDeleteAll(m_drivers);
    }
    bool mount(const QStringList &arguments, const QString &point,
               const QString &program = QStringLiteral("mount"))
    {
        QDir().mkpath(point);
        if (vltest::run(program, arguments + QStringList{point}).exitCode != 0)
            return false;
        m_points.append(point);
        return true;
    }
    // bindfs in the foreground; its process, or nullptr when it did not mount.
    QProcess *mountInForeground(const QString &source, const QString &point)
    {
        QDir().mkpath(point);
        auto *driver = new QProcess;
        m_drivers.append(driver);
        driver->setProcessChannelMode(QProcess::ForwardedChannels);
        driver->start(QStringLiteral("bindfs"), {QStringLiteral("-f"), QStringLiteral("-o"),
                                                 QStringLiteral("allow_other"), source, point});
        if (!vltest::waitFor(QStringLiteral("bindfs to mount %1").arg(point), [&] {
                return driver->state() == QProcess::NotRunning || QStorageInfo(point).rootPath() == point;
            }) || driver->state() == QProcess::NotRunning)
            return nullptr;
        m_points.append(point);
        return driver;
    }
    bool unmount(const QString &point)
    {
        if (vltest::run(QStringLiteral("umount"), {point}).exitCode != 0)
            return false;
        m_points.removeOne(point);
        return true;
    }

private:
    QStringList m_points;
    QList<QProcess *> m_drivers;
};

// The saved list as an ordinary user meets it with drives that take turns
// at one mount point, and with one that stops answering.
class SavedListDrivesSessionTest : public SavedListSessionTest {
protected:
    SavedListDrivesSessionTest() : SavedListSessionTest(VidloreSession::unprivilegedUser()) {}

    void SetUp() override
    {
        if (::geteuid() != 0 || !vltest::haveProgram(QStringLiteral("mount")) || !VidloreSession::unprivilegedUser())
            GTEST_SKIP() << "mounting needs root and mount, and the program runs as \"nobody\"";
        SavedListSessionTest::SetUp();
    }

    static bool canMountFuse()
    {
        return vltest::haveProgram(QStringLiteral("bindfs")) && QFileInfo::exists(QStringLiteral("/dev/fuse"));
    }

    // Two drives take turns at one mount point: a video saved from the first
    // is not dropped while the second is there, with a folder of the same
    // name, and comes back with its edits when its drive does. Only once its
    // own drive shows it gone is it left out, where the drive can be told
    // apart (`goneIsProvable`); where only the source it was mounted from
    // tells it, never.
    void expectTheFirstDrivesVideoBack(const std::function<bool(const QString &drive, const QString &point)> &insert,
                                       bool goneIsProvable = true)
    {
        const QString first = session.path(QStringLiteral("drives/first"));
        const QString second = session.path(QStringLiteral("drives/second"));
        const QString stick = session.path(QStringLiteral("media/stick"));
        for (const QString &drive : {first, second})
            ASSERT_TRUE(QDir().mkpath(drive + QStringLiteral("/Movies")));
        ASSERT_TRUE(vltest::makeMovie(first + QStringLiteral("/Movies/Film.mkv")));
        const QString film = stick + QStringLiteral("/Movies/Film.mkv");

        ASSERT_TRUE(insert(first, stick));
        ASSERT_TRUE(session.start());
        const QString video = session.openVideo(film);
        ASSERT_FALSE(video.isEmpty());
        waitForMetadata(video);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("From the first drive"))),
                  QString());
        ASSERT_TRUE(session.quit());

        ASSERT_TRUE(mounts.unmount(stick));
        ASSERT_TRUE(insert(second, stick));
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log line 'is not available'"),
                                    [&] { return session.log().contains(QStringLiteral("is not available")); }))
            << qPrintable(session.log());
        EXPECT_FALSE(session.log().contains(QStringLiteral("is gone")));
        EXPECT_TRUE(session.listVideos().isEmpty());
        ASSERT_TRUE(session.quit());

        ASSERT_TRUE(mounts.unmount(stick));
        ASSERT_TRUE(insert(first, stick));
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(1)) << qPrintable(session.log());
        EXPECT_EQ(value(session.listVideos().first(), QStringLiteral("metaData.name")).toString(),
                  QStringLiteral("From the first drive"));
        ASSERT_TRUE(session.quit());

        ASSERT_TRUE(QFile::remove(film));
        ASSERT_TRUE(session.start());
        const QString told = goneIsProvable ? QStringLiteral("is gone; it is left out") : QStringLiteral("is not available");
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log line '%1'").arg(told), [&] { return session.log().contains(told); }))
            << qPrintable(session.log());
        ASSERT_TRUE(session.quit());
        // Only the list's entries count: a video gone for good is also
        // recorded as removed, for lists elsewhere that still hold it.
        const QByteArray entries =
            VLSavedListRecords::decode(readAll(savedList())).state.value(QStringLiteral("videos")).toCbor();
        EXPECT_EQ(entries.contains("Film.mkv"), !goneIsProvable);
    }

    SavedListMounts mounts;
};

TEST_F(SavedListDrivesSessionTest, AVideoOfADriveStaysSavedWhileAnotherIsMountedInItsPlace)
{
    const QString drives = session.path(QStringLiteral("drives"));
    for (const QString &drive : {QStringLiteral("first"), QStringLiteral("second")}) {
        if (!mounts.mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=16m"),
                           QStringLiteral("tmpfs")},
                          drives + QLatin1Char('/') + drive))
            GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    expectTheFirstDrivesVideoBack(
        [&](const QString &drive, const QString &point) { return mounts.mount({QStringLiteral("--bind"), drive}, point); });
}

// FUSE mounts without a device (sshfs, rclone, bindfs) have no UUID, no file
// system id and no birth time: where each was mounted from tells them apart,
// but never shows a file gone. Also two remotes mounted from one source
// ("localhost:/videos" through two tunnels; here two drives that take turns
// at the folder both are mounted from) keep each other's videos.
TEST_F(SavedListDrivesSessionTest, AVideoOfAFuseMountStaysSavedWhileAnotherIsMountedInItsPlace)
{
    if (!canMountFuse())
        GTEST_SKIP() << "bindfs and /dev/fuse are needed";
    expectTheFirstDrivesVideoBack(
        [&](const QString &drive, const QString &point) {
            return mounts.mount({QStringLiteral("-o"), QStringLiteral("allow_other"), drive}, point, QStringLiteral("bindfs"));
        },
        false);
}

TEST_F(SavedListDrivesSessionTest, TwoFuseRemotesOfOneSourceKeepEachOthersVideos)
{
    if (!canMountFuse())
        GTEST_SKIP() << "bindfs and /dev/fuse are needed";
    const QString source = session.path(QStringLiteral("remote"));
    expectTheFirstDrivesVideoBack(
        [&](const QString &drive, const QString &point) {
            mounts.unmount(source);
            return mounts.mount({QStringLiteral("--bind"), drive}, source)
                   && mounts.mount({QStringLiteral("-o"), QStringLiteral("allow_other"), source}, point, QStringLiteral("bindfs"));
        },
        false);
}

// The watch-folder helper hands a file over again when it was stopped before
// it stored the hand-over. A file handed over again as it was after its drive
// was mounted again, under another device number, is that same hand-over and
// is listed once, also at another place; once changed, it is a new version.
TEST_F(SavedListDrivesSessionTest, AFileHandedOverAgainAfterItsDriveWasMountedAgainIsListedOnce)
{
    if (!canMountFuse())
        GTEST_SKIP() << "bindfs and /dev/fuse are needed";
    const QString drive = session.path(QStringLiteral("drives/remote"));
    ASSERT_FALSE(session.makeMovie(QStringLiteral("drives/remote/Film.mkv")).isEmpty());
    const QString share = session.path(QStringLiteral("media/share"));
    const QString elsewhere = session.path(QStringLiteral("media/elsewhere"));
    const auto mountDrive = [&](const QString &source, const QString &point) {
        return mounts.mount({QStringLiteral("-o"), QStringLiteral("allow_other"), source}, point, QStringLiteral("bindfs"));
    };
    const auto deviceOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
    };
    const auto handOver = [&](const QString &file) {
        return session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                            QStringLiteral("Open"),
                            {QStringList{QUrl::fromLocalFile(file).toString()},
                             QVariantMap{{QStringLiteral("vidlore-hand-over"), true}}});
    };
    const auto notListedAgain = [&] { return session.log().count(QStringLiteral("Not listed again, handed over before")); };

    // The hand-over left out is told in an information line.
    QSettings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat)
        .setValue(QStringLiteral("VLLogLevel"), 31);
    // Mounted once the session's files were made the program user's: a FUSE
    // mount shows a file's status as it was for a moment after a change.
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(mountDrive(drive, share));
    QString film = share + QStringLiteral("/Film.mkv");
    ASSERT_EQ(errorName(handOver(film)), QString());
    ASSERT_TRUE(waitForListed(1));

    // Each time another mount takes the drive's device number first.
    const struct {
        const char *what;
        QString point;
        QString taker;
    } remounts[] = {
        {"at the same place", share, QStringLiteral("media/other")},
        {"at another place", elsewhere, QStringLiteral("media/another")},
    };
    for (const auto &remount : remounts) {
        SCOPED_TRACE(remount.what);
        const dev_t before = deviceOf(film);
        ASSERT_TRUE(mounts.unmount(QFileInfo(film).absolutePath()));
        // Other tests mount and unmount beside this one: where one of them
        // took the number and gave it back meanwhile, the drive mounts again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_TRUE(mountDrive(session.makeFolder(QStringLiteral("drives/other")),
                                   session.makeFolder(remount.taker + QString::number(attempt))));
            ASSERT_TRUE(mountDrive(drive, remount.point));
            film = remount.point + QStringLiteral("/Film.mkv");
            if (deviceOf(film) != before)
                break;
            ASSERT_TRUE(mounts.unmount(remount.point));
        }
        EXPECT_NE(deviceOf(film), before);
        const qsizetype told = notListedAgain();
        ASSERT_EQ(errorName(handOver(film)), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log line 'Not listed again'"), [&] { return notListedAgain() > told; }))
            << qPrintable(session.log());
        EXPECT_EQ(session.listVideos().size(), 1);
    }

    QFile changed(film);
    ASSERT_TRUE(changed.open(QIODevice::Append));
    ASSERT_EQ(changed.write("more"), 4);
    changed.close();
    ASSERT_EQ(errorName(handOver(film)), QString());
    ASSERT_TRUE(waitForListed(2));
    ASSERT_TRUE(session.quit());
}

// A drive that stops answering (a network mount that hangs) once its file
// system was told: edits go on being saved, as saving reads nothing of it.
TEST_F(SavedListDrivesSessionTest, EditsAreSavedWhileTheVideosDriveHangs)
{
    if (!canMountFuse())
        GTEST_SKIP() << "bindfs and /dev/fuse are needed";
    const QString drive = session.path(QStringLiteral("drives/remote"));
    ASSERT_FALSE(session.makeMovie(QStringLiteral("drives/remote/Film.mkv")).isEmpty());
    const QString share = session.path(QStringLiteral("media/share"));
    QProcess *driver = mounts.mountInForeground(drive, share);
    ASSERT_TRUE(driver);
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(share + QStringLiteral("/Film.mkv"));
    ASSERT_FALSE(video.isEmpty());
    waitForMetadata(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the drive's identity in the saved list"),
                                [&] { return readAll(savedList()).contains(QFile::encodeName(QStringLiteral("mount:fuse:") + drive)); }));

    ASSERT_EQ(::kill(static_cast<pid_t>(driver->processId()), SIGSTOP), 0);
    for (int edit = 0; edit < 2; ++edit) {
        const QString name = QStringLiteral("Edited while the drive hangs %1").arg(edit);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), name)), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("\"%1\" in the saved list").arg(name),
                                    [&] { return readAll(savedList()).contains(name.toUtf8()); }));
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(driver->processId()), SIGCONT), 0);
    ASSERT_TRUE(session.quit());
}

// A conversion stopped by SIGTERM or a kill comes back pending with its edits.
TEST_F(SavedListSessionTest, AVideoWhoseConversionWasStoppedComesBackPending)
{
    const QString source = movie(QStringLiteral("in/Long.mkv"), 600);
    const QString out = session.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(session.start());
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        waitForMetadata(video);
        session.setProperty(video, QStringLiteral("Destination"), out);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("Stopped Title"))), QString());
        const QDateTime started = QDateTime::currentDateTime();
        session.call(video, QString::fromLatin1(VideoInterface), QStringLiteral("Start"));
        // Paused once the conversion writes its output, well before its end
        // (a remux of the whole movie takes a second or two).
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"),
            [&] {
                const qint64 status = session.property(video, QStringLiteral("Status")).toLongLong();
                return status >= 5 || (status >= 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
            }));
        session.callApp(QStringLiteral("TogglePause"));
        if (session.property(video, QStringLiteral("Status")).toLongLong() >= 5)
            GTEST_SKIP() << "the conversion ended before it could be paused";
        // The list saved since the start holds the running video.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the saved list to be written again"), [&] { return QFileInfo(savedList()).lastModified() > started; }));
        // What the killed job leaves beside its destination: its temporary output.
        const QStringList leftovers = QDir(out).entryList(QDir::Files | QDir::Hidden);
        kill(signal);

        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(1)) << qPrintable(session.log());
        if (signal == SIGKILL) {
            EXPECT_TRUE(session.log().contains(QStringLiteral("The previous session did not end normally.")));
            EXPECT_EQ(leftovers.size(), 1);
            EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        const QString restored = session.listVideos().first();
        EXPECT_EQ(session.property(restored, QStringLiteral("Status")).toLongLong(), 0);
        EXPECT_EQ(value(restored, QStringLiteral("metaData.name")).toString(), QStringLiteral("Stopped Title"));
        EXPECT_EQ(errorName(session.call(restored, QString::fromLatin1(VideoInterface), QStringLiteral("Remove"))), QString());
        ASSERT_TRUE(session.quit());
    }
}

// A video started as soon as it was opened and killed while it converts,
// before any later save: it comes back pending.
TEST_F(SavedListSessionTest, AVideoKilledRightAfterItsConversionStartedComesBack)
{
    const QString source = movie(QStringLiteral("in/Long.mkv"), 600);
    const QString out = session.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    session.call(video, QString::fromLatin1(VideoInterface), QStringLiteral("Start"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()"), [&] { return !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty(); }));
    kill(SIGKILL);

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(1)) << qPrintable(session.log());
    EXPECT_EQ(session.property(session.listVideos().first(), QStringLiteral("FileURL")).toString(), source);
    EXPECT_EQ(session.property(session.listVideos().first(), QStringLiteral("Status")).toLongLong(), 0);
    ASSERT_TRUE(session.quit());
}

// A saved video whose file has become a named pipe is never opened: the
// restore goes on past it, and the program answers and quits. Opening the
// pipe would wait for a writer for good.
TEST_F(SavedListSessionTest, ASavedVideoWhoseFileBecameANamedPipeNeverHoldsTheLaunch)
{
    const QString piped = movie(QStringLiteral("in/Piped.mkv"));
    const QString other = movie(QStringLiteral("in/Other.mkv"));
    ASSERT_TRUE(session.start());
    ASSERT_FALSE(session.openVideo(piped).isEmpty());
    ASSERT_FALSE(session.openVideo(other).isEmpty());
    ASSERT_TRUE(session.quit());
    ASSERT_TRUE(QFile::remove(piped));
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped).constData(), 0600), 0);

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(1)) << qPrintable(session.log());
    EXPECT_EQ(session.property(session.listVideos().first(), QStringLiteral("FileURL")).toString(), other);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the saved file that became a named pipe"),
                                [&] { return session.log().contains(QStringLiteral("named pipe")); }))
        << qPrintable(session.log());
    ASSERT_TRUE(session.quit());
}

} // namespace

// A list set aside taken back in over D-Bus: each video takes the later of
// its two edits, whichever it is; the entry that gives way is kept in a file
// told by its name (the running list's, in a list set aside of its own; the
// taken-in list's, in that list, which stays set aside); a video only the
// taken-in list holds is listed. Taken in again, nothing changes.
TEST_F(SavedListSessionTest, AListTakenBackInKeepsEachVideosLaterEditAndLosesNone)
{
    const QString x = movie(QStringLiteral("in/X.mkv"));
    const QString y = movie(QStringLiteral("in/Y.mkv"));
    const QString w = movie(QStringLiteral("in/W.mkv"));
    ASSERT_TRUE(session.start());
    for (const auto &[file, title] : {std::pair{x, QStringLiteral("X here")}, std::pair{y, QStringLiteral("Y here")},
                                      std::pair{w, QStringLiteral("W there")}}) {
        const QString video = session.openVideo(file);
        ASSERT_FALSE(video.isEmpty());
        waitForMetadata(video);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), title)), QString());
    }
    ASSERT_TRUE(session.quit());

    // The program's own entries, edited by hand: the list saved keeps X and
    // Y; the one set aside holds X edited later, Y edited long before, and W.
    const VLSavedListRecords::Reading saved = VLSavedListRecords::decode(readAll(savedList()));
    QHash<QString, QCborMap> entries;
    for (const QCborValue &entry : saved.state.value(QStringLiteral("videos")).toArray())
        entries.insert(VLSavedListChoice::entryFile(entry), entry.toMap());
    ASSERT_EQ(entries.size(), 3);
    const auto retitled = [](QCborMap entry, const QString &title, qint64 at) {
        VLArchive archive = VLArchive::fromMap(entry);
        VLArchive metaData = archive.objectValue(QStringLiteral("metaData"));
        metaData.setString(QStringLiteral("name"), title);
        archive.setObject(QStringLiteral("metaData"), metaData);
        entry = archive.map();
        entry.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), at}, {QStringLiteral("by"), QStringLiteral("mB/7/1")}});
        return entry;
    };
    QCborArray kept{entries.value(x), entries.value(y)};
    QCborMap list = saved.state;
    list.insert(QStringLiteral("videos"), kept);
    ASSERT_TRUE(writeAll(savedList(), VLSavedListRecords::encode(list, saved.stamp)));
    VLSavedListStamp other;
    other.machine = QStringLiteral("mB");
    other.pid = 7;
    other.started = 1;
    other.generation = saved.stamp.generation + 1;
    other.written = QDateTime::currentMSecsSinceEpoch();
    const QCborArray asideVideos{retitled(entries.value(x), QStringLiteral("X there, later"), other.written),
                                 retitled(entries.value(y), QStringLiteral("Y there, earlier"), 1000), entries.value(w)};
    QCborMap asideList = saved.state;
    asideList.insert(QStringLiteral("videos"), asideVideos);
    const QString folder = session.stateHome() + QStringLiteral("/vidlore/");
    const QString aside = folder + QStringLiteral("videos.not-restored-by-hand.cbor");
    ASSERT_TRUE(writeAll(aside, VLSavedListRecords::encode(asideList, other)));

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(2));
    const auto titles = [&] {
        QStringList found;
        for (const QString &video : session.listVideos()) {
            waitForMetadata(video);
            found.append(value(video, QStringLiteral("metaData.name")).toString());
        }
        found.sort();
        return found;
    };
    const auto setAside = [&] {
        QMap<QString, QStringList> lists;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("videos.not-restored-*")}, QDir::Files)) {
            QStringList names;
            for (const QCborValue &entry :
                 VLSavedListRecords::decode(readAll(folder + name)).state.value(QStringLiteral("videos")).toArray())
                names.append(VLArchive::fromMap(entry.toMap()).objectValue(QStringLiteral("metaData")).stringValue(QStringLiteral("name")));
            lists.insert(folder + name, names);
        }
        return lists;
    };
    const QStringList expected{QStringLiteral("W there"), QStringLiteral("X there, later"), QStringLiteral("Y here")};
    QMap<QString, QStringList> after;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "taken in" : "taken in again");
        const QDBusMessage taken = session.callApp(QStringLiteral("TakeInSavedList"), {aside});
        ASSERT_EQ(errorName(taken), QString()) << taken.errorMessage().toStdString();
        const QString said = taken.arguments().value(0).toString();
        EXPECT_TRUE(said.contains(aside + QStringLiteral(" stays set aside"))) << said.toStdString();
        EXPECT_TRUE(said.contains(y)) << said.toStdString();
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the later edits listed"), [&] { return titles() == expected; }))
            << titles().join(QStringLiteral(", ")).toStdString();
        // X's earlier edit, replaced, is kept in a list set aside named in
        // the answer; Y's earlier one stays in the list taken in.
        const QMap<QString, QStringList> lists = setAside();
        EXPECT_EQ(lists.value(aside), (QStringList{QStringLiteral("X there, later"), QStringLiteral("Y there, earlier"),
                                                   QStringLiteral("W there")}));
        if (round == 0) {
            ASSERT_EQ(lists.size(), 2);
            const QString replaced = lists.firstKey() == aside ? lists.lastKey() : lists.firstKey();
            EXPECT_EQ(lists.value(replaced), QStringList{QStringLiteral("X here")});
            EXPECT_TRUE(said.contains(QStringLiteral("kept as ") + replaced)) << said.toStdString();
            after = lists;
        } else {
            EXPECT_EQ(lists, after) << "taken in again, something changed";
            EXPECT_TRUE(said.contains(QStringLiteral("no video changed"))) << said.toStdString();
        }
    }
    ASSERT_TRUE(session.quit());
    // What the next launch restores: the later edits, each with its mark.
    QStringList restored;
    for (const QCborValue &entry : VLSavedListRecords::decode(readAll(savedList())).state.value(QStringLiteral("videos")).toArray()) {
        restored.append(VLArchive::fromMap(entry.toMap()).objectValue(QStringLiteral("metaData")).stringValue(QStringLiteral("name")));
        // An entry taken in keeps the time of its edit there, though the
        // program, restoring it, derives what of it is the user's anew.
        if (VLSavedListChoice::entryFile(entry) == x) {
            EXPECT_EQ(VLSavedListEdits::markOf(entry).at, other.written);
            EXPECT_EQ(VLSavedListEdits::markOf(entry).by, QStringLiteral("mB/7/1"));
        }
    }
    restored.sort();
    EXPECT_EQ(restored, expected);
}

// A list set aside that cannot be read whole, taken in: its whole entries are
// listed, the file stays where it is, and the answer says so; it is never
// taken for a list with nothing newer and removed.
TEST_F(SavedListSessionTest, AListSetAsideThatCannotBeReadWholeIsKeptWhenTakenIn)
{
    const QString x = movie(QStringLiteral("in/X.mkv"));
    const QString y = movie(QStringLiteral("in/Y.mkv"));
    const QString w = movie(QStringLiteral("in/W.mkv"));
    ASSERT_TRUE(session.start());
    for (const auto &[file, title] : {std::pair{x, QStringLiteral("X here")}, std::pair{y, QStringLiteral("Y here")}}) {
        const QString video = session.openVideo(file);
        ASSERT_FALSE(video.isEmpty());
        waitForMetadata(video);
        ASSERT_EQ(errorName(setValue(video, QStringLiteral("metaData.name"), title)), QString());
    }
    ASSERT_TRUE(session.quit());

    // W's entry: X's, of W's file, edited on another machine.
    const QByteArray real = readAll(savedList());
    const QCborArray videos = VLSavedListRecords::decode(real).state.value(QStringLiteral("videos")).toArray();
    ASSERT_EQ(videos.size(), 2);
    QCborMap whole = videos.at(0).toMap();
    whole.insert(QStringLiteral("fileURL"), QCborValue(QUrl::fromLocalFile(w)));
    whole.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()},
                                                   {QStringLiteral("by"), QStringLiteral("mB/7/1")}});
    const QString folder = session.stateHome() + QStringLiteral("/vidlore/");
    const QList<HostileSavedList> hostile = hostileSavedLists(real, whole);
    for (qsizetype i = 0; i < hostile.size(); ++i)
        ASSERT_TRUE(writeAll(folder + QStringLiteral("videos.not-restored-hostile-%1.cbor").arg(i), hostile.at(i).bytes));

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(2));
    for (qsizetype i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile.at(i).what);
        const QString aside = folder + QStringLiteral("videos.not-restored-hostile-%1.cbor").arg(i);
        const QDBusMessage taken = session.callApp(QStringLiteral("TakeInSavedList"), {aside});
        ASSERT_EQ(errorName(taken), QString()) << taken.errorMessage().toStdString();
        const QString said = taken.arguments().value(0).toString();
        EXPECT_TRUE(said.contains(aside + QStringLiteral(" could not be read whole (")) && said.contains(QStringLiteral("it is kept at ") + aside))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("The file goes"))) << said.toStdString();
    }
    // The whole entry of the first is listed.
    ASSERT_TRUE(waitForListed(3));
    ASSERT_TRUE(session.quit());
    for (qsizetype i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile.at(i).what);
        EXPECT_EQ(readAll(folder + QStringLiteral("videos.not-restored-hostile-%1.cbor").arg(i)), hostile.at(i).bytes);
    }
}
