// New videos in a watched folder reach the application once, when they have
// stopped changing.
#include "FakeNotifications.h"
#include "HelperSession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ctime>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using vltest::HelperSession;
using vltest::StandInApplication;

namespace {

// Writes a file outside the folder with the given modification time, so
// that it appears in the folder at once, complete, when moved in.
void writeFile(const QString &path, const QDateTime &modified, const QByteArray &data = QByteArray(64, 'v'))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
    file.flush(); // closing would write again and move the time to now
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

void moveInto(const QString &staged, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    ASSERT_TRUE(QFile::rename(staged, target)) << target.toStdString();
}

QString uriOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Marks `path` as the application marks its writes, as written to `place`
// ("<size>:<mtime in ms>:<inode>:<place with its folder resolved>"); false
// where the filesystem takes no mark.
bool markAsWritten(const QString &path, const QString &place)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const QFileInfo where(place);
    const QByteArray value = QByteArray::number(qint64(info.st_size)) + ':'
                             + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()) + ':'
                             + QByteArray::number(quint64(info.st_ino)) + ':'
                             + QFile::encodeName(QFileInfo(where.absolutePath()).canonicalFilePath() + QLatin1Char('/')
                                                 + where.fileName());
    return setxattr(QFile::encodeName(path).constData(), "user.vidlore.written", value.constData(), size_t(value.size()), 0)
           == 0;
}

// Writes a small file under a name given as bytes, which need not be UTF-8.
bool writeRawFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "video", 5) == 5;
    ::close(fd);
    // A minute old: stable at once.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
    return written && ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// A notification server on a connection of its own.
struct HandOverNotifications {
    explicit HandOverNotifications(const QString &address)
        : name(QStringLiteral("notifications-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                        QDBusConnection::ExportAllSlots)
                     && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~HandOverNotifications() { QDBusConnection::disconnectFromBus(name); }
    bool isRegistered() const { return registered; }

    QString name;
    FakeNotifications server;
    bool registered = false;
};

// A ramfs (a filesystem without user extended attributes) mounted for one
// test; lazily unmounted when it goes.
class HandOverRamfsMount {
public:
    explicit HandOverRamfsMount(const QString &path)
    {
        if (::geteuid() != 0)
            return;
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"), QStringLiteral("ramfs"), path});
        if (mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0)
            m_path = path;
    }
    ~HandOverRamfsMount()
    {
        if (m_path.isEmpty())
            return;
        QProcess umount;
        umount.start(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
        umount.waitForFinished(30000);
    }
    bool isMounted() const { return !m_path.isEmpty(); }

private:
    QString m_path;
};

// A session whose helper watches `W` (made with old.mkv and .hidden/h.mkv
// in it) and whose stand-in application may be there.
struct WatchedFolderFixture {
    explicit WatchedFolderFixture(HelperSession::Options options)
        : session((options.chooseFolder = QString(), options))
    {
        folder = session.path(QStringLiteral("W"));
        staging = session.path(QStringLiteral("staging"));
        QDir().mkpath(staging);
        writeFile(folder + QStringLiteral("/old.mkv"), QDateTime::currentDateTime().addSecs(-3600));
        writeFile(folder + QStringLiteral("/.hidden/h.mkv"), QDateTime::currentDateTime().addSecs(-3600));
        choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
    }

    bool startWatching()
    {
        if (!session.startHelper(choose))
            return false;
        uuid = session.addWatchFolder().value(QStringLiteral("uuid")).toString();
        return !uuid.isEmpty();
    }

    // Stages `name` with a modification time a minute ago and moves it in.
    void dropOldVideo(const QString &name)
    {
        writeFile(staging + QLatin1Char('/') + name, QDateTime::currentDateTime().addSecs(-60));
        moveInto(staging + QLatin1Char('/') + name, folder + QLatin1Char('/') + name);
    }

    HelperSession session;
    QProcessEnvironment choose;
    QString folder;
    QString staging;
    QString uuid;
};

// Rescans every half second by default, so that a test can see that nothing
// more goes over after a few of them (HelperSession::waitForScans).
HelperSession::Options options(double settleSeconds, int rescanIntervalMs = 500)
{
    HelperSession::Options result;
    result.settleSeconds = settleSeconds;
    result.rescanIntervalMs = rescanIntervalMs;
    return result;
}

} // namespace

TEST(WatchFolderHandOver, NewVideoArrivesOnceAlsoAcrossRestarts)
{
    WatchedFolderFixture fixture(options(2.0));
    StandInApplication application(fixture.session.address());
    ASSERT_TRUE(application.isRegistered());
    ASSERT_TRUE(fixture.startWatching());

    const QString video = fixture.folder + QStringLiteral("/new one.mkv");
    fixture.dropOldVideo(QStringLiteral("new one.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!application.calls.isEmpty()"), [&] { return !application.calls.isEmpty(); }));
    fixture.session.waitForScans(fixture.folder, 2); // a second hand-over would come now
    ASSERT_EQ(application.calls.size(), 1);
    EXPECT_EQ(application.calls.first().uris, QStringList{uriOf(video)});
    EXPECT_TRUE(application.calls.first().uris.first().endsWith(QStringLiteral("/new%20one.mkv")));
    EXPECT_EQ(application.calls.first().platformData, (QVariantMap{{QStringLiteral("vidlore-hand-over"), true}}));
    EXPECT_TRUE(HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains(QStringLiteral("/new one.mkv")));
    EXPECT_TRUE(fixture.session.helperLog().contains(QStringLiteral("Open: ") + uriOf(video)));

    // A video in a new subfolder is noticed too, under its relative entry.
    // (A file written before the new folder's watch is in place waits for the
    // next rescan, at most 15 s later.)
    fixture.dropOldVideo(QStringLiteral("Season 1/a.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 2"), [&] { return application.calls.size() == 2; }));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains((\"/Season 1/a.mkv\"))"), [&] {
        return HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains(QStringLiteral("/Season 1/a.mkv"));
    }));

    // Autostart survives a restart, which hands nothing over a second time;
    // the next video asks for processing.
    fixture.session.callHelper(QStringLiteral("SetAutostart"), {true, fixture.uuid});
    ASSERT_TRUE(fixture.session.stopHelper());
    HelperSession::Options fastRescan = options(2.0);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VIDLORE_TEST_RESCAN_INTERVAL"), QStringLiteral("500"));
    ASSERT_TRUE(fixture.session.startHelper(environment));
    const QList<QVariantMap> folders = fixture.session.watchFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.first().value(QStringLiteral("autostart")), QVariant(true));
    fixture.session.waitForScans(fixture.folder, 2); // a rescan or two
    EXPECT_EQ(application.calls.size(), 2);

    const QString next = fixture.folder + QStringLiteral("/next.mkv");
    fixture.dropOldVideo(QStringLiteral("next.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 3"), [&] { return application.calls.size() == 3; }));
    EXPECT_EQ(application.calls.last().uris, QStringList{uriOf(next)});
    EXPECT_EQ(application.calls.last().platformData.value(QStringLiteral("vidlore-print")), QVariant(true));

    // A handed-over file that is deleted leaves the snapshot; the same name
    // coming back is a new video.
    ASSERT_TRUE(QFile::remove(next));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("!HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains((\"/next.mkv\"))"), [&] {
        return !HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains(QStringLiteral("/next.mkv"));
    }));
    fixture.dropOldVideo(QStringLiteral("next.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 4"), [&] { return application.calls.size() == 4; }));

    for (const QString &uri : application.openedURIs()) {
        EXPECT_FALSE(uri.endsWith(QStringLiteral("/old.mkv")));
        EXPECT_FALSE(uri.contains(QStringLiteral("/.hidden/")));
    }
}

TEST(WatchFolderHandOver, WaitsUntilTheFileHasStoppedChanging)
{
    // A negative delay counts by its size.
    WatchedFolderFixture fixture(options(-2.0));
    StandInApplication application(fixture.session.address());
    ASSERT_TRUE(fixture.startWatching());

    // Written just now: not before it is the settle time old.
    const QString fresh = fixture.folder + QStringLiteral("/fresh.mkv");
    writeFile(fresh, QDateTime::currentDateTime());
    const QDateTime written = QDateTime::currentDateTime();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));
    EXPECT_GE(written.msecsTo(QDateTime::currentDateTime()), 1800);
    // The first look may come in the same millisecond as the write (0.000000).
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the look that found it too fresh"), [&] {
        return fixture.session.helperLog().contains(
            QRegularExpression(QStringLiteral("File modification delay not reached: -?\\d\\.\\d{6} vs\\. 2\\.000000")));
    })) << fixture.session.helperLog().toStdString();

    // A date in the future waits for one more check; a jump by more than the
    // settle time between checks waits again; a file that grew since the
    // previous check waits, even with a date that did not move. Each change
    // must come between the helper's first and second look, half a second
    // apart, which a busy machine may hold the test past: a second look that
    // came first hands the file over as it was, the change then makes it a
    // new version that goes over once more, and the step is tried again with
    // another file (as often as it takes, within the test's time).
    qsizetype handed = application.calls.size();
    const auto changeBetweenLooks = [&](const QString &name, const QDateTime &date,
                                        const std::function<void(const QString &path)> &change,
                                        const std::function<bool(const QString &path)> &waited) {
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE(attempt);
            const QString path = fixture.folder + QStringLiteral("/%1-%2.mkv").arg(name).arg(attempt);
            const QString staged = fixture.staging + QStringLiteral("/%1-%2.mkv").arg(name).arg(attempt);
            const QString futureLine =
                QStringLiteral("File modification date in the future, check for relative change in next cycle.");
            const qsizetype futureLines = fixture.session.helperLog().count(futureLine);
            writeFile(staged, date);
            moveInto(staged, path);
            if (!vltest::waitFor(QStringLiteral("the first look at ") + path, [&] {
                    return fixture.session.helperLog().count(futureLine) > futureLines;
                }))
                return QString();
            change(path);
            if (!vltest::waitFor(QStringLiteral("the change of ") + path + QStringLiteral(" to be seen, or the file to go over twice"),
                                 [&] { return waited(path) || application.calls.size() >= handed + 2; }))
                return QString();
            if (waited(path)) {
                if (!vltest::waitFor(QStringLiteral("the hand-over of ") + path,
                                     [&] { return application.calls.size() == handed + 1; }))
                    return QString();
                handed = application.calls.size();
                return path;
            }
            // The second look came first: both versions went over.
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the second version of ") + path + QStringLiteral(" to go over"),
                                        [&] { return application.calls.size() >= handed + 2; }));
            handed = application.calls.size();
        }
    };

    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    const qsizetype jumps = fixture.session.helperLog().count(QStringLiteral("Relative modification delay too small: 30.000000"));
    const QString future = changeBetweenLooks(
        QStringLiteral("future"), later,
        [&](const QString &path) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(later.addSecs(30), QFileDevice::FileModificationTime));
        },
        [&](const QString &) {
            return fixture.session.helperLog().count(QStringLiteral("Relative modification delay too small: 30.000000")) > jumps;
        });
    ASSERT_FALSE(future.isEmpty()) << fixture.session.helperLog().toStdString();
    EXPECT_EQ(application.calls.last().uris, QStringList{uriOf(future)});

    const QDateTime farLater = QDateTime::currentDateTime().addSecs(7200);
    const QString growing = changeBetweenLooks(
        QStringLiteral("growing"), farLater, [&](const QString &path) { writeFile(path, farLater, QByteArray(4096, 'w')); },
        [&](const QString &path) {
            return fixture.session.helperLog().contains(QStringLiteral("File size changed since the last check: ") + uriOf(path));
        });
    ASSERT_FALSE(growing.isEmpty()) << fixture.session.helperLog().toStdString();
    EXPECT_EQ(application.calls.last().uris, QStringList{uriOf(growing)});

    // An empty file, however old its date (the name an output claims on
    // exFAT, dated to the even second, before the output is renamed over
    // it), is not yet a video: looked at again by the rescans, it goes over
    // once it holds something.
    const QString claimed = fixture.folder + QStringLiteral("/claimed.mkv");
    writeFile(fixture.staging + QStringLiteral("/claimed.mkv"), QDateTime::currentDateTime().addSecs(-60), QByteArray());
    moveInto(fixture.staging + QStringLiteral("/claimed.mkv"), claimed);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the rescans to look at the empty file twice"), [&] {
        return fixture.session.helperLog().count(QStringLiteral("File holds no data yet: ") + uriOf(claimed)) >= 2;
    })) << fixture.session.helperLog().toStdString();
    EXPECT_EQ(application.calls.size(), handed);
    writeFile(fixture.staging + QStringLiteral("/claimed.mkv"), QDateTime::currentDateTime().addSecs(-60));
    ASSERT_EQ(::rename(QFile::encodeName(fixture.staging + QStringLiteral("/claimed.mkv")).constData(),
                       QFile::encodeName(claimed).constData()),
              0);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the hand-over of the filled file"),
                                [&] { return application.calls.size() == handed + 1; }));
    EXPECT_EQ(application.calls.last().uris, QStringList{uriOf(claimed)});
}

// A copy that pauses longer than the settle time looks finished and goes
// over half-way; once it is whole it is a new version and goes over again,
// once, also across a restart.
TEST(WatchFolderHandOver, FileThatChangesAfterItsHandOverGoesOverAgainWhenStable)
{
    WatchedFolderFixture fixture(options(1.0, 500));
    StandInApplication application(fixture.session.address());
    ASSERT_TRUE(fixture.startWatching());

    const QString video = fixture.folder + QStringLiteral("/copied.mkv");
    const QByteArray half(256 * 1024, 'a');
    QFile copy(video);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    ASSERT_EQ(copy.write(half), half.size());
    ASSERT_TRUE(copy.flush());
    // The pause: long enough for the half file to go over.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));
    EXPECT_EQ(application.calls.first().sizes, QList<qint64>{half.size()});
    ASSERT_EQ(copy.write(half), half.size());
    copy.close();
    const qint64 whole = 2 * half.size();

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 2"), [&] { return application.calls.size() == 2; }));
    EXPECT_EQ(application.calls.last().uris, QStringList{uriOf(video)});
    EXPECT_EQ(application.calls.last().sizes, QList<qint64>{whole});
    // Logged once the answer is in, a moment after the call.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("fixture.session.helperLog().contains( (\"Handed over again, it changed since the last time: \") + uriOf(video))"), [&] {
        return fixture.session.helperLog().contains(
            QStringLiteral("Handed over again, it changed since the last time: ") + uriOf(video));
    }));
    EXPECT_EQ(HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).count(QStringLiteral("/copied.mkv")), 1);

    // The whole file is not handed over again, by the rescans or after a
    // restart of the helper.
    fixture.session.waitForScans(fixture.folder, 2);
    ASSERT_TRUE(fixture.session.stopHelper());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VIDLORE_TEST_RESCAN_INTERVAL"), QStringLiteral("500"));
    ASSERT_TRUE(fixture.session.startHelper(environment));
    fixture.session.waitForScans(fixture.folder, 2);
    EXPECT_EQ(application.calls.size(), 2);

    // Changed while the helper was away (its time only): over again.
    {
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 3"), [&] { return application.calls.size() == 3; }));
    EXPECT_EQ(application.calls.last().sizes, QList<qint64>{whole});
    // Files there when watching began keep out while they do not change.
    for (const QString &uri : application.openedURIs())
        EXPECT_FALSE(uri.endsWith(QStringLiteral("/old.mkv")));
}

// An update preset writes into its source and marks it as the application's
// own write; an autostart folder must not hand that file over again (and
// again, once per rescan). Any other change still goes over. The outputs the
// application writes into the folder (marked before they take their name)
// never go over at all: a folder that holds the destination would convert
// them without end. The mark holds only for the file at the place it was
// written to: a copy of an output (cp -a copies the mark) or an output moved
// in from elsewhere is a new video.
TEST(WatchFolderHandOver, ApplicationsOwnWriteIsNotHandedOverAgain)
{
    WatchedFolderFixture fixture(options(1.0, 500));
    StandInApplication application(fixture.session.address());
    ASSERT_TRUE(fixture.startWatching());

    // Made aside, a minute old and marked as the application's write at
    // `markedFor` ("" for the target itself; `mark` false leaves it
    // unmarked), then moved into place at once.
    const auto putFile = [&](const QString &target, qsizetype size, bool mark, const QString &markedFor = {}) {
        const QString staged = fixture.staging + QLatin1Char('/') + QFileInfo(target).fileName();
        writeFile(staged, QDateTime::currentDateTime().addSecs(-60), QByteArray(size, 'u'));
        QDir().mkpath(QFileInfo(target).absolutePath());
        bool marked = true;
        if (mark)
            marked = markAsWritten(staged, markedFor.isEmpty() ? target : markedFor);
        EXPECT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()), 0);
        return marked;
    };
    const QString output = fixture.folder + QStringLiteral("/Vidlore/film.m4v");
    if (!putFile(output, 96, true))
        GTEST_SKIP() << "no user extended attributes here";
    // Beside it, unmarked, marked for another place (moved in) and a copy of
    // the output with its mark: new videos each.
    putFile(fixture.folder + QStringLiteral("/Vidlore/mine.m4v"), 64, false);
    putFile(fixture.folder + QStringLiteral("/Vidlore/moved.m4v"), 64, true, fixture.staging + QStringLiteral("/moved.m4v"));
    const QString copy = fixture.folder + QStringLiteral("/Vidlore/copy.m4v");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), output, copy}), 0);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("fixture.session.helperLog().contains((\"Not handing over, the application wrote it: \") + uriOf(output))"), [&] {
        return fixture.session.helperLog().contains(QStringLiteral("Not handing over, the application wrote it: ") +
                                                    uriOf(output));
    })) << fixture.session.helperLog().toStdString();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 3"), [&] { return application.calls.size() == 3; }));
    fixture.session.waitForScans(fixture.folder, 2); // a few rescans
    QStringList opened = application.openedURIs();
    opened.sort();
    EXPECT_EQ(opened, (QStringList{uriOf(copy), uriOf(fixture.folder + QStringLiteral("/Vidlore/mine.m4v")),
                                   uriOf(fixture.folder + QStringLiteral("/Vidlore/moved.m4v"))}));
    EXPECT_TRUE(HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains(QStringLiteral("/Vidlore/film.m4v")));
    application.calls.clear();

    const QString video = fixture.folder + QStringLiteral("/updated.mkv");
    fixture.dropOldVideo(QStringLiteral("updated.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));

    // Each version is moved over the watched file.
    ASSERT_TRUE(putFile(video, 128, true));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("fixture.session.helperLog().contains((\"Not handing over again, the application wrote it: \") + uriOf(video))"), [&] {
        return fixture.session.helperLog().contains(QStringLiteral("Not handing over again, the application wrote it: ") +
                                                    uriOf(video));
    })) << fixture.session.helperLog().toStdString();
    fixture.session.waitForScans(fixture.folder, 2); // a few rescans
    EXPECT_EQ(application.calls.size(), 1);
    // Taken into the snapshot once: the rescans do not look at it again.
    EXPECT_EQ(fixture.session.helperLog().count(QStringLiteral("Not handing over again")), 1);

    // A stale mark (the file changed after the application wrote it) and no
    // mark: a new version each time.
    {
        // Changed aside after the mark and moved in whole: the helper cannot
        // see the marked version in between, however slowly the test runs.
        const qsizetype before = application.calls.size();
        const QString staged = fixture.staging + QStringLiteral("/updated.mkv");
        writeFile(staged, QDateTime::currentDateTime().addSecs(-60), QByteArray(192, 'u'));
        ASSERT_TRUE(markAsWritten(staged, video));
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("changed");
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(video).constData()), 0);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the hand-over of the version changed after its mark"),
                                    [&] { return application.calls.size() == before + 1; }));
        EXPECT_EQ(application.calls.last().sizes, QList<qint64>{192 + 7});
    }
    {
        const qsizetype before = application.calls.size();
        putFile(video, 256, false);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the hand-over of the unmarked version"),
                                    [&] { return application.calls.size() == before + 1; }));
        EXPECT_EQ(application.calls.last().sizes, QList<qint64>{256});
    }
}

// Where the filesystem keeps no extended attributes, the application records
// its writes in its state folder instead; the helper leaves out what the
// record lists at that place, and hands over everything else: a copy of an
// output, an output moved in, a video of the user's.
TEST(WatchFolderHandOver, RecordStandsInForTheMarkWhereNoneIsKept)
{
    HelperSession session(options(0.5, 500));
    const QString ram = session.path(QStringLiteral("ram"));
    QDir().mkpath(ram);
    HandOverRamfsMount mount(ram);
    if (!mount.isMounted())
        GTEST_SKIP() << "no ramfs can be mounted here (it needs root)";
    const QString folder = ram + QStringLiteral("/Videos");
    const QString staging = ram + QStringLiteral("/staging");
    QDir().mkpath(folder + QStringLiteral("/Out"));
    QDir().mkpath(staging);
    StandInApplication application(session.address());
    QProcessEnvironment choose;
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
    ASSERT_TRUE(session.startHelper(choose));
    ASSERT_FALSE(session.addWatchFolder().value(QStringLiteral("uuid")).toString().isEmpty());

    // The application's record, as it writes it.
    const QString recordFile = session.stateHome() + QStringLiteral("/vidlore/written-files.record");
    QDir().mkpath(QFileInfo(recordFile).absolutePath());
    QByteArray record;
    const auto recordWrite = [&](const QString &staged, const QString &target) {
        const QFileInfo info(staged);
        record += QByteArray::number(info.size()) + ' ' + QByteArray::number(info.lastModified().toMSecsSinceEpoch())
                  + ' ' + QFile::encodeName(target).toPercentEncoding("/") + '\n';
        QFile file(recordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record);
    };
    const struct {
        const char *name;
        // Where the record says it was written, "" for nowhere.
        const char *recordedAt;
        bool handedOver;
    } cases[] = {
        {"Out/film.m4v", "Out/film.m4v", false},
        {"film.m4v", "", true},             // a copy of it, with the same time
        {"Out/moved.m4v", "Elsewhere/moved.m4v", true},
        {"Out/mine.mkv", "", true},
    };
    QStringList expected;
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString staged = staging + QLatin1Char('/') + QFileInfo(name).fileName();
        writeFile(staged, QDateTime::currentDateTime().addSecs(-60));
        ASSERT_NE(setxattr(QFile::encodeName(staged).constData(), "user.vidlore.written", "1:1", 3, 0), 0)
            << "ramfs took an extended attribute";
        if (*c.recordedAt)
            recordWrite(staged, folder + QLatin1Char('/') + QString::fromLatin1(c.recordedAt));
        moveInto(staged, folder + QLatin1Char('/') + name);
        if (c.handedOver)
            expected.append(uriOf(folder + QLatin1Char('/') + name));
    }
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() >= expected.size()"), [&] { return application.calls.size() >= expected.size(); }))
        << session.helperLog().toStdString();
    session.waitForScans(folder, 2); // a few rescans
    QStringList opened = application.openedURIs();
    opened.sort();
    expected.sort();
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(session.helperLog().contains(QStringLiteral("Not handing over, the application wrote it: ")
                                             + uriOf(folder + QStringLiteral("/Out/film.m4v"))));
}

TEST(WatchFolderHandOver, WaitsForTheApplicationAndRetriesRefusals)
{
    WatchedFolderFixture fixture(options(0.5, 1000));
    ASSERT_TRUE(fixture.startWatching());

    fixture.dropOldVideo(QStringLiteral("waiting.mkv"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("fixture.session.helperLog().contains((\"Could not find Vidlore!\"))"), [&] {
        return fixture.session.helperLog().contains(QStringLiteral("Could not find Vidlore!"));
    }));
    EXPECT_TRUE(HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).isEmpty() ||
                !HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid)).contains(QStringLiteral("/waiting.mkv")));

    // The application appears and refuses once: the file goes over at the
    // next try, once.
    StandInApplication application(fixture.session.address());
    application.failuresToSend = 1;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));
    EXPECT_EQ(application.failuresToSend, 0);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the refused hand-over"), [&] {
        return fixture.session.helperLog().contains(
            QStringLiteral("Open %1 FAILED: ").arg(uriOf(fixture.folder + QStringLiteral("/waiting.mkv"))));
    }));
    fixture.session.waitForScans(fixture.folder, 2);
    EXPECT_EQ(application.calls.size(), 1);
}

// Names that cannot go over: a control character (the snapshot cannot store
// it) and bytes that are no UTF-8 (nothing here can name the file; the folder
// walk did not even list it, so it was skipped with no word). Each is told
// once, in the log and in a desktop notice that names them by their bytes as
// the application's window does; the folder's other videos go over.
TEST(WatchFolderHandOver, NamesThatCannotGoOverAreToldAndLeftAlone)
{
    WatchedFolderFixture fixture(options(0.5, 1000));
    StandInApplication application(fixture.session.address());
    HandOverNotifications notifications(fixture.session.address());
    ASSERT_TRUE(notifications.isRegistered());
    ASSERT_TRUE(fixture.startWatching());

    // Markup and accents are stored as they are.
    const QString good = QStringLiteral("Tom & Jerry <1> \u00e9t\u00e9.mkv");
    fixture.dropOldVideo(QStringLiteral("bad\x01name.mkv"));
    const QByteArray folder = QFile::encodeName(fixture.folder);
    const QByteArray latin1Name = folder + "/caf\xe9.mkv";
    const QByteArray latin1Folder = folder + "/Sa\xefson 1";
    ASSERT_TRUE(writeRawFile(latin1Name));
    ASSERT_EQ(::mkdir(latin1Folder.constData(), 0755), 0);
    ASSERT_TRUE(writeRawFile(latin1Folder + "/e1.mkv"));
    ASSERT_TRUE(writeRawFile(folder + "/notes \xe9.txt")); // no video
    fixture.dropOldVideo(good);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("fixture.session.helperLog().contains( (\"Not looking into a folder whose name is not valid UTF-8: file://%1/Sa%EFson%201\") .arg(fixture.folder))"), [&] {
        return fixture.session.helperLog().contains(
            QStringLiteral("Not looking into a folder whose name is not valid UTF-8: file://%1/Sa%EFson%201")
                .arg(fixture.folder));
    })) << fixture.session.helperLog().toStdString();
    fixture.session.waitForScans(fixture.folder, 2); // two rescans
    ASSERT_EQ(application.calls.size(), 1);
    EXPECT_EQ(application.calls.first().uris, QStringList{uriOf(fixture.folder + QLatin1Char('/') + good)});
    const QString log = fixture.session.helperLog();
    EXPECT_EQ(log.count(QStringLiteral("Not handing over a file whose name the snapshot cannot store")), 1);
    EXPECT_EQ(log.count(QStringLiteral("whose name is not valid UTF-8")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Not handing over a file whose name is not valid UTF-8: file://%1/caf%E9.mkv")
                            .arg(fixture.folder)),
              1);
    // The notices travel over the bus apart from the log.
    const auto toldSoFar = [&] {
        QString bodies;
        for (const FakeNotifications::Notice &notice : std::as_const(notifications.server.notices))
            bodies += notice.body;
        return bodies;
    };
    vltest::waitFor(QStringLiteral("desktop notices naming the three files"), [&] {
        const QString bodies = toldSoFar();
        return bodies.contains(QStringLiteral("caf\\xE9.mkv")) && bodies.contains(QStringLiteral("Sa\\xEFson 1")) &&
               bodies.contains(QStringLiteral("bad\\x01name.mkv"));
    });
    for (const FakeNotifications::Notice &notice : std::as_const(notifications.server.notices))
        EXPECT_EQ(notice.appName, QStringLiteral("Vidlore"));
    const QString told = toldSoFar();
    EXPECT_TRUE(told.contains(QStringLiteral("caf\\xE9.mkv"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Sa\\xEFson 1"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("bad\\x01name.mkv"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("notes")));
    EXPECT_FALSE(told.contains(QChar::ReplacementCharacter)) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("are not UTF-8 text"))) << told.toStdString();

    // The snapshot stays readable, so a restart hands nothing over again.
    bool readable = false;
    EXPECT_EQ(HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid), &readable),
              (QStringList{QStringLiteral("/old.mkv"), QLatin1Char('/') + good}));
    EXPECT_TRUE(readable);
    ASSERT_TRUE(fixture.session.stopHelper());
    ASSERT_TRUE(fixture.session.startHelper());
    fixture.session.waitForScans(fixture.folder, 2);
    EXPECT_EQ(application.calls.size(), 1);
}

TEST(WatchFolderHandOver, OnlyVisibleVideosByTheirNameGoOver)
{
    WatchedFolderFixture fixture(options(0.5));
    StandInApplication application(fixture.session.address());
    ASSERT_TRUE(fixture.startWatching());

    const struct {
        const char *name;
        bool handedOver;
    } cases[] = {
        {"clip.MKV", true},       {"x.webm", true},         {"show.ts", true},  {"rec.m2ts", true},
        {"film.mp4", true},       {"old.avi", true},        {"a.mkv.part", false}, {"notes.txt", false},
        {".h.mp4", false},        {".dir/d.mkv", false},    {"sub/.x/e.mkv", true},
        // What the application writes before its output takes its place.
        {"sub/.vidlore-tmp-Xy12-f.m4v", false}, {"sub/.vidlore-optimize-Ab12/f.m4v", false},
    };
    QStringList expected;
    for (const auto &c : cases) {
        fixture.dropOldVideo(QString::fromLatin1(c.name));
        if (c.handedOver)
            expected.append(uriOf(fixture.folder + QLatin1Char('/') + QString::fromLatin1(c.name)));
    }
    // Directories named like videos are no videos; an empty recording
    // package is not there yet.
    QDir().mkpath(fixture.folder + QStringLiteral("/x.mkv"));
    QDir().mkpath(fixture.folder + QStringLiteral("/rec.eyetv"));

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() >= expected.size()"), [&] { return application.calls.size() >= expected.size(); }));
    fixture.session.waitForScans(fixture.folder, 2);
    QStringList opened = application.openedURIs();
    opened.sort();
    expected.sort();
    EXPECT_EQ(opened, expected);
}

TEST(WatchFolderHandOver, SnapshotFileAcrossRestarts)
{
    WatchedFolderFixture fixture(options(0.5, 500));
    StandInApplication application(fixture.session.address());
    writeFile(fixture.folder + QStringLiteral("/b.mkv"), QDateTime::currentDateTime().addSecs(-3600));
    ASSERT_TRUE(fixture.startWatching());
    const QString snapshot = fixture.session.snapshotFile(fixture.uuid);
    QStringList entries = HelperSession::readSnapshot(snapshot);
    entries.sort(); // in the order the folder lists them
    EXPECT_EQ(entries, (QStringList{QStringLiteral("/b.mkv"), QStringLiteral("/old.mkv")}));

    // Deleted while the helper was away: purged at the first rescan, and
    // nothing is handed over.
    ASSERT_TRUE(fixture.session.stopHelper());
    ASSERT_TRUE(QFile::remove(fixture.folder + QStringLiteral("/b.mkv")));
    ASSERT_TRUE(fixture.session.startHelper());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("HelperSession::readSnapshot(snapshot) == QStringList{(\"/old.mkv\")}"), [&] {
        return HelperSession::readSnapshot(snapshot) == QStringList{QStringLiteral("/old.mkv")};
    }));

    // Unreadable: made again from what is there, nothing handed over.
    ASSERT_TRUE(fixture.session.stopHelper());
    {
        QFile file(snapshot);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><plist><array><string>/old.mkv</str");
    }
    ASSERT_TRUE(fixture.session.startHelper());
    bool readable = false;
    EXPECT_EQ(HelperSession::readSnapshot(snapshot, &readable), QStringList{QStringLiteral("/old.mkv")});
    EXPECT_TRUE(readable);
    fixture.session.waitForScans(fixture.folder, 2);
    EXPECT_TRUE(application.calls.isEmpty());

    // A string holding a NUL, in the snapshot and in the states beside it:
    // libplist's getter aborted the helper at every start. The text ends at
    // the NUL; nothing is handed over.
    ASSERT_TRUE(fixture.session.stopHelper());
    {
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        QFile file(snapshot);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head + QByteArray("<array><string>/old.mkv</string><string>/gone\0.mkv</string></array></plist>\n", 76));
        file.close();
        QFile states(QFileInfo(snapshot).absolutePath() + QStringLiteral("/states_%1.plist").arg(fixture.uuid));
        ASSERT_TRUE(states.open(QIODevice::WriteOnly));
        states.write(head + QByteArray("<dict><key>/old.mkv</key><string>64\0 1</string></dict></plist>\n", 63));
    }
    ASSERT_TRUE(fixture.session.startHelper());
    fixture.session.waitForScans(fixture.folder, 2); // a rescan or two
    EXPECT_TRUE(fixture.session.helperOwnsName());
    EXPECT_TRUE(application.calls.isEmpty());
    EXPECT_TRUE(HelperSession::readSnapshot(snapshot).contains(QStringLiteral("/old.mkv")));

    // An empty array is a snapshot: what is there counts as new.
    ASSERT_TRUE(fixture.session.stopHelper());
    {
        QFile file(snapshot);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n");
    }
    ASSERT_TRUE(fixture.session.startHelper());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() == 1"), [&] { return application.calls.size() == 1; }));
    EXPECT_EQ(application.calls.first().uris, QStringList{uriOf(fixture.folder + QStringLiteral("/old.mkv"))});
}

// About 7 s: the helper's start and end, a settle time and two rescans.
TEST(WatchFolderHandOver, PackagesGoOverAsOneItem)
{
    WatchedFolderFixture fixture(options(0.5, 1000));
    StandInApplication application(fixture.session.address());
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    writeFile(fixture.folder + QStringLiteral("/Old.eyetv/000001.mpg"), hourAgo);
    ASSERT_TRUE(fixture.startWatching());
    QStringList entries = HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid));
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("/Old.eyetv"),
                                    QStringLiteral("/old.mkv")}));

    // A recording and a DVD image, each a folder of MPEG streams, moved in.
    const QDateTime minuteAgo = QDateTime::currentDateTime().addSecs(-60);
    writeFile(fixture.staging + QStringLiteral("/Show.eyetv/000002.mpg"), minuteAgo);
    writeFile(fixture.staging + QStringLiteral("/Show.eyetv/Info.plist"), minuteAgo);
    writeFile(fixture.staging + QStringLiteral("/Film.dvdmedia/VIDEO_TS/VTS_01_1.VOB"), minuteAgo);
    writeFile(fixture.staging + QStringLiteral("/Film.dvdmedia/VIDEO_TS/VIDEO_TS.IFO"), minuteAgo);
    moveInto(fixture.staging + QStringLiteral("/Show.eyetv"), fixture.folder + QStringLiteral("/Show.eyetv"));
    moveInto(fixture.staging + QStringLiteral("/Film.dvdmedia"), fixture.folder + QStringLiteral("/Film.dvdmedia"));

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("application.calls.size() >= 2"), [&] { return application.calls.size() >= 2; }));
    // Something added to a package that went over is no new video.
    writeFile(fixture.folder + QStringLiteral("/Show.eyetv/000003.mpg"), minuteAgo);
    fixture.session.waitForScans(fixture.folder, 2); // two rescans
    QStringList opened = application.openedURIs();
    opened.sort();
    EXPECT_EQ(opened, (QStringList{uriOf(fixture.folder + QStringLiteral("/Film.dvdmedia")),
                                   uriOf(fixture.folder + QStringLiteral("/Show.eyetv"))}));
    entries = HelperSession::readSnapshot(fixture.session.snapshotFile(fixture.uuid));
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("/Film.dvdmedia"), QStringLiteral("/Old.eyetv"),
                                    QStringLiteral("/Show.eyetv"), QStringLiteral("/old.mkv")}));
}
