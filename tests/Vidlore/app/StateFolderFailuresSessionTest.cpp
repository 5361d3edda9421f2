// The user's last edits survive every failure of the state folder, as an
// ordinary user meets it: one table of the failure (its drive stalled at the
// launch or at the end, made read-only, full, failing with I/O errors) x how
// the program ends (Quit, SIGTERM, kill -9, a log-out that empties the
// runtime folder, kill -9 between a kept copy's sync and its rename) x
// whether another machine sharing the home saved a newer list meanwhile. In every cell the last titles come back, or the newest list
// wins and the user is told of the other one, which is kept; no launch or
// Quit exceeds its bound.
#include "Ext4Drive.h"
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "StoppedCalls.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/application/VLQuitDeadline.h"
#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListRecords.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLArchive.h>

#include <gtest/gtest.h>

#include <QCborArray>
#include <QDateTime>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <optional>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

// A namespace of its own: the unity build joins this file with others.
namespace vlstatefolderfailures {

using vltest::VidloreSession;
using vltest::giveTo;

namespace {

enum class Failure { StallAtLaunch, StallAtEnd, ReadOnly, Full, IoError };
enum class Ending { Quit, Terminate, Kill, LogOut, KillBeforeRename };

const char *failureName(Failure failure)
{
    switch (failure) {
    case Failure::StallAtLaunch: return "StallAtLaunch";
    case Failure::StallAtEnd: return "StallAtEnd";
    case Failure::ReadOnly: return "ReadOnly";
    case Failure::Full: return "Full";
    case Failure::IoError: return "IoError";
    }
    return "";
}

const char *endingName(Ending ending)
{
    switch (ending) {
    case Ending::Quit: return "Quit";
    case Ending::Terminate: return "SIGTERM";
    case Ending::Kill: return "Kill";
    case Ending::LogOut: return "LogOut";
    case Ending::KillBeforeRename: return "KillBeforeRename";
    }
    return "";
}

const QString LastTitle = QStringLiteral("The last edit");
const QString EarlierTitle = QStringLiteral("An earlier edit");
const QString OtherMachineTitle = QStringLiteral("Edited on the other machine");
const QString KeptTitle = QStringLiteral("Kept before the kill");

// The launch answers while the state folder does not: the program's
// patience for it (1 s) and the claim's moment, with room for a busy machine.
constexpr qint64 LaunchBoundMs = 4000;
// A second launch's hand-over is answered within this.
constexpr qint64 HandOverBoundMs = 2000;

QStringList titlesIn(const QByteArray &bytes)
{
    QStringList titles;
    const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(bytes);
    for (const QCborValue &entry : reading.state.value(QStringLiteral("videos")).toArray())
        titles.append(VLArchive::fromMap(entry.toMap()).objectValue(QStringLiteral("metaData")).stringValue(QStringLiteral("name")));
    return titles;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// The files of the user's kept-copy folders under /var/tmp that belong to
// the list at `listPath` (its copy, its generation, its copies set aside).
QStringList keptFilesOf(uid_t uid, const QString &listPath)
{
    const QString prefix = QStringLiteral("vidlore-%1").arg(uid);
    const QString key = VLKeptListFolder::keptName(listPath).chopped(int(qstrlen(".cbor")));
    QStringList files;
    for (const QFileInfo &folder : QDir(QStringLiteral("/var/tmp")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.fileName() != prefix && !folder.fileName().startsWith(prefix + QLatin1Char('-')))
            continue;
        for (const QFileInfo &file : QDir(folder.absoluteFilePath()).entryInfoList({key + QLatin1Char('*')}, QDir::Files))
            files.append(file.absoluteFilePath());
    }
    return files;
}

// The state folder's drive, which fails as the cell says.
class StateDrive {
public:
    StateDrive(Failure failure, const QString &place, const VidloreSession::User &user)
        : m_failure(failure)
    {
        const QString backing = place + QStringLiteral("/backing");
        m_mountPoint = place + QStringLiteral("/state");
        switch (failure) {
        case Failure::StallAtLaunch:
        case Failure::StallAtEnd:
        case Failure::IoError: {
            QDir().mkpath(backing);
            giveTo(backing, user);
            // Stalls as a share does, holding the program's threads in the
            // kernel; or fails every write, as a dying disk does.
            const QStringList options =
                failure == Failure::IoError
                    ? QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"), QStringLiteral("write"),
                                  QStringLiteral("--eio")}
                    : QStringList{QStringLiteral("--backing"), backing, QStringLiteral("--stall"),
                                  QStringLiteral("stat,open,read,write"), QStringLiteral("--deaf")};
            m_fuse = std::make_unique<vltest::StalledFsMount>(options, m_mountPoint);
            m_files = backing;
            m_mounted = m_fuse->mounted();
            if (!m_mounted)
                m_skipReason = QStringLiteral("stalled-fs could not mount here");
            break;
        }
        case Failure::ReadOnly:
        case Failure::Full:
            m_ext4 = std::make_unique<vltest::Ext4Drive>(m_mountPoint);
            m_files = m_mountPoint;
            m_mounted = m_ext4->mounted();
            m_skipReason = m_ext4->skipReason();
            if (m_mounted)
                giveTo(m_mountPoint, user);
            break;
        }
    }
    ~StateDrive() { repair(); }

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    const QString &mountPoint() const { return m_mountPoint; }
    // Where the drive's files are, seen past its failure.
    QString file(const QString &name) const { return m_files + QLatin1Char('/') + name; }

    bool fail()
    {
        switch (m_failure) {
        case Failure::StallAtLaunch:
        case Failure::StallAtEnd:
        case Failure::IoError: {
            return m_fuse->armAndWait();
        }
        case Failure::ReadOnly:
            return m_ext4->setReadOnly();
        case Failure::Full:
            return m_ext4->fill();
        }
        return false;
    }
    void repair()
    {
        if (m_fuse)
            m_fuse->release();
        if (m_ext4 && m_failure == Failure::ReadOnly)
            m_ext4->setWritable();
        if (m_ext4 && m_failure == Failure::Full)
            m_ext4->empty();
    }
    // The calls a stalled drive holds keep the ended program's threads.
    bool holdsThreads() const { return m_failure == Failure::StallAtLaunch || m_failure == Failure::StallAtEnd; }

private:
    Failure m_failure;
    QString m_mountPoint;
    QString m_files;
    bool m_mounted = false;
    QString m_skipReason;
    std::unique_ptr<vltest::StalledFsMount> m_fuse;
    std::unique_ptr<vltest::Ext4Drive> m_ext4;
};

} // namespace

// The program as an ordinary user, its state folder on a drive that fails.
class StateFolderSession : public testing::Test {
protected:
    StateFolderSession() : session(VidloreSession::unprivilegedUser()) {}

    void prepare(Failure failure)
    {
        if (::geteuid() != 0 || !VidloreSession::unprivilegedUser() || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
            GTEST_SKIP() << "needs root, the user \"nobody\" and /dev/fuse";
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
#ifndef VL_STALLED_FS_PATH
        GTEST_SKIP() << "stalled-fs is not built here";
#endif
        ASSERT_TRUE(session.isReady());
        user = *VidloreSession::unprivilegedUser();
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
        ASSERT_TRUE(drives.isValid());
        QFile::setPermissions(drives.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ExeOther);
        drive = std::make_unique<StateDrive>(failure, drives.path(), user);
        if (!drive->mounted())
            GTEST_SKIP() << drive->skipReason().toStdString();
        session.setEnvironmentValue(QStringLiteral("XDG_STATE_HOME"), drive->mountPoint());
        // A thread left in the drive at the end is part of what is tested.
        session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // The main thread never touches the state folder.
        session.addUserFolder(drive->mountPoint());
        listPath = drive->mountPoint() + QStringLiteral("/vidlore/videos.cbor");
        session.removeKeptFiles();
    }

    void TearDown() override
    {
        if (drive)
            drive->repair();
    }

    QString keptCopy() const
    {
        for (const QString &file : keptFilesOf(user.uid, listPath)) {
            if (file.endsWith(VLKeptListFolder::keptName(listPath)))
                return file;
        }
        return {};
    }
    // The temporaries of the kept copy's writes.
    QStringList keptTemporaries() const
    {
        return keptFilesOf(user.uid, listPath).filter(VLKeptListFolder::keptName(listPath) + QStringLiteral(".saving-"));
    }
    QStringList setAside() const
    {
        QStringList found;
        for (const QString &file : keptFilesOf(user.uid, listPath)) {
            if (file.contains(QLatin1String(".not-restored-")))
                found.append(file);
        }
        // As the program names them.
        for (const QString &name : QDir(drive->file(QStringLiteral("vidlore"))).entryList({QStringLiteral("videos.not-restored-*")}))
            found.append(drive->mountPoint() + QStringLiteral("/vidlore/") + name);
        return found;
    }

    QDBusMessage setTitle(const QString &video, const QString &title)
    {
        return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                            {QStringLiteral("metaData.name"), QVariant::fromValue(QDBusVariant(title))});
    }
    void waitForMetadata(const QString &video)
    {
        EXPECT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"),
                                                 QStringLiteral("WaitUntilMetadataUpdateComplete"))),
                  QString());
    }
    QString title(const QString &video)
    {
        waitForMetadata(video);
        const QDBusMessage reply = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                                {QStringLiteral("metaData.name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    bool told(const QString &text)
    {
        return vltest::waitFor(QStringLiteral("the user to be told \"%1\"").arg(text), [&] {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                               [&](const QString &error) { return error.contains(text); });
        });
    }
    // Starts the program and checks the launch's bound: its list answered
    // soon after it took its name, whatever the state folder does.
    bool launch()
    {
        if (!session.start())
            return false;
        QElapsedTimer answered;
        answered.start();
        const QDBusMessage reply = session.callApp(QStringLiteral("ListVideos"));
        EXPECT_EQ(vltest::errorName(reply), QString());
        EXPECT_LT(answered.elapsed(), LaunchBoundMs) << "the launch waited for the state folder";
        return true;
    }
    bool ownsName()
    {
        return session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value();
    }
    bool waitForListed(qsizetype count)
    {
        return vltest::waitFor(QStringLiteral("%1 listed videos").arg(count), [&] { return session.listVideos().size() == count; });
    }

    // Ends the program as the cell says, the bound checked; returns once its
    // bus name is free (killed: at once).
    void end(Ending ending)
    {
        QElapsedTimer ended;
        ended.start();
        switch (ending) {
        case Ending::Quit: {
            const QDBusMessage reply = session.callApp(QStringLiteral("Quit"), {true});
            EXPECT_EQ(vltest::errorName(reply), QString()) << reply.errorMessage().toStdString();
            EXPECT_LT(ended.elapsed(), VLQuitDeadline::Limit.count()) << "Quit answered past the quit's bound";
            break;
        }
        case Ending::Terminate:
        case Ending::LogOut:
            ::kill(pid_t(session.pid()), SIGTERM);
            break;
        case Ending::Kill:
            ::kill(pid_t(session.pid()), SIGKILL);
            break;
        case Ending::KillBeforeRename:
            // Killed already, at its rename.
            break;
        }
        // Killed, a program with a thread held in the drive keeps its
        // connection (and name) until the drive answers: waited for later.
        if (ending == Ending::Kill || ending == Ending::KillBeforeRename)
            return;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the program to give its bus name back"), [&] { return !ownsName(); }));
        EXPECT_LT(ended.elapsed(), VLQuitDeadline::Limit.count() + 2000) << "the end took longer than its bound";
        if (ending == Ending::LogOut) {
            // The session's end empties the runtime folder.
            QDirIterator it(session.runtimeDir(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                const QString entry = it.next();
                if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
                    QDir(entry).removeRecursively();
                else
                    QFile::remove(entry);
            }
        }
    }

    VidloreSession session;
    VidloreSession::User user{};
    SignalRecorder recorder;
    QTemporaryDir drives;
    std::unique_ptr<StateDrive> drive;
    QString listPath;
};

class StateFolderFailuresSessionTest : public StateFolderSession,
                                       public testing::WithParamInterface<std::tuple<Failure, Ending, bool>> {
protected:
    void SetUp() override { prepare(std::get<0>(GetParam())); }
};

TEST_P(StateFolderFailuresSessionTest, TheLastTitlesComeBackOrTheNewestListWinsAndTheOtherIsTold)
{
    const auto [failure, ending, otherMachine] = GetParam();
    const QString film = session.makeMovie(QStringLiteral("in/Film.mkv"));
    ASSERT_FALSE(film.isEmpty());

    // A session that saves its list into the state folder.
    ASSERT_TRUE(launch());
    QString video = session.openVideo(film);
    ASSERT_FALSE(video.isEmpty());
    waitForMetadata(video);
    ASSERT_EQ(vltest::errorName(setTitle(video, EarlierTitle)), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the earlier edit in the state folder's list"),
                                [&] { return titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))) == QStringList{EarlierTitle}; }));

    if (failure == Failure::StallAtLaunch) {
        ASSERT_TRUE(session.quit());
        ASSERT_TRUE(drive->fail());
        recorder.errors.clear();
        ASSERT_TRUE(launch());
        EXPECT_TRUE(told(QStringLiteral("does not answer")));
        // A second launch hands a file over: answered at once.
        QElapsedTimer handOver;
        handOver.start();
        QDBusMessage open = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        open.setArguments({QStringList{QUrl::fromLocalFile(film).toString()}, QVariantMap()});
        const QDBusMessage answer = session.bus().call(open, QDBus::Block, vltest::remainingMs());
        EXPECT_EQ(vltest::errorName(answer), QString());
        EXPECT_LT(handOver.elapsed(), HandOverBoundMs) << "the hand-over waited for the state folder";
        ASSERT_TRUE(waitForListed(1));
        video = session.listVideos().first();
        waitForMetadata(video);
    } else {
        ASSERT_TRUE(drive->fail());
    }
    // The save of the last edit is killed as it renames its temporary,
    // synced, over the copy kept before it (the call names the copy).
    std::unique_ptr<vltest::StoppedCalls> renames;
    if (ending == Ending::KillBeforeRename) {
        ASSERT_EQ(vltest::errorName(setTitle(video, KeptTitle)), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edit before the kill in the kept copy"),
                                    [&] { return titlesIn(bytesOf(keptCopy())) == QStringList{KeptTitle}; }));
        if (failure != Failure::StallAtLaunch) {
            EXPECT_TRUE(told(QStringLiteral("They are kept in")));
        }
        renames = std::make_unique<vltest::StoppedCalls>(QStringLiteral("renameat,renameat2"),
                                                         vltest::StoppedCalls::At::KillBefore);
        ASSERT_TRUE(renames->attach({VLKeptListFolder::keptName(listPath)}, session.pid()));
    }
    // The call is answered once its edit is saved: killed before the save's
    // rename, the program never answers it.
    // A program killed while a thread waits on the stalled drive keeps its
    // bus connection until the drive answers: the call is not waited for.
    if (ending == Ending::KillBeforeRename) {
        QDBusMessage edit = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), video,
                                                           QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"));
        edit << QStringLiteral("metaData.name") << QVariant::fromValue(QDBusVariant(LastTitle));
        ASSERT_TRUE(session.bus().send(edit));
    } else {
        ASSERT_EQ(vltest::errorName(setTitle(video, LastTitle)), QString());
    }
    // Told where the list is kept, at that moment; a kill waits for it.
    if (failure != Failure::StallAtLaunch && ending != Ending::KillBeforeRename) {
        EXPECT_TRUE(told(QStringLiteral("They are kept in")));
    }
    if (ending == Ending::Kill) {
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last edit in the kept copy"),
                                    [&] { return titlesIn(bytesOf(keptCopy())) == QStringList{LastTitle}; }));
    }
    if (ending == Ending::KillBeforeRename) {
        ASSERT_TRUE(renames->waitForKill());
    }
    end(ending);
    // A launch whose state folder never answered never read its record of
    // the films an interrupted optimizing left incomplete: its quit says so,
    // and where that record is. One that read it says nothing of it.
    if (ending == Ending::Quit && failure == Failure::StallAtLaunch) {
        EXPECT_TRUE(told(drive->mountPoint() + QStringLiteral("/vidlore/incomplete-films")))
            << recorder.errors.join(QLatin1Char('\n')).toStdString();
    } else if (failure == Failure::ReadOnly || failure == Failure::Full) {
        vltest::handlePostedEvents();
        EXPECT_FALSE(recorder.errors.join(QLatin1Char('\n')).contains(QStringLiteral("incomplete-films")))
            << recorder.errors.join(QLatin1Char('\n')).toStdString();
    }
    QString killedSave;
    if (ending == Ending::KillBeforeRename) {
        EXPECT_EQ(titlesIn(bytesOf(keptCopy())), QStringList{KeptTitle}) << "the kept copy: " << keptCopy().toStdString();
        ASSERT_EQ(keptTemporaries().size(), 1) << keptTemporaries().join(QLatin1Char(' ')).toStdString();
        killedSave = keptTemporaries().first();
        EXPECT_EQ(titlesIn(bytesOf(killedSave)), QStringList{LastTitle});
    } else {
        EXPECT_EQ(titlesIn(bytesOf(keptCopy())), QStringList{LastTitle}) << "the kept copy: " << keptCopy().toStdString();
    }

    // The drive takes files again; the ended program lets go of it.
    drive->repair();
    ASSERT_TRUE(session.waitForExit());
    if (otherMachine) {
        // Meanwhile the other machine retitled the video and saved its list,
        // as a newer generation.
        const vltest::ProcessResult restamped = vltest::run(
            QStringLiteral(VIDLORE_TOOL_PATH),
            {QStringLiteral("saved-list"), QStringLiteral("restamp"), QStringLiteral("--machine"), QStringLiteral("0123456789abcdef0123456789abcdef"),
             QStringLiteral("--generation"), QStringLiteral("1000"), QStringLiteral("--title"), OtherMachineTitle,
             drive->file(QStringLiteral("vidlore/videos.cbor")), drive->file(QStringLiteral("vidlore/videos.cbor"))});
        ASSERT_EQ(restamped.exitCode, 0) << restamped.out.toStdString();
        ASSERT_TRUE(giveTo(drive->file(QStringLiteral("vidlore")), user));
    }

    recorder.errors.clear();
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForListed(1));
    const QString restored = title(session.listVideos().first());
    if (otherMachine) {
        EXPECT_EQ(restored, OtherMachineTitle) << "the newest list wins";
        // The copy that lost holds the last edit: kept, and the user told where.
        QString kept;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the last edit kept aside"), [&] {
            for (const QString &file : setAside()) {
                if (titlesIn(bytesOf(file)) == QStringList{LastTitle})
                    kept = file;
            }
            return !kept.isEmpty();
        })) << setAside().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(told(kept)) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_EQ(restored, LastTitle) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(told(QStringLiteral("restored from the copy it kept")));
        if (!killedSave.isEmpty()) {
            EXPECT_TRUE(told(killedSave));
        }
    }
    ASSERT_TRUE(session.quit());
    EXPECT_EQ(titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))), QStringList{restored});
    EXPECT_TRUE(keptCopy().isEmpty()) << "the kept copy outlived a newer list in the state folder";
    EXPECT_TRUE(keptTemporaries().isEmpty()) << keptTemporaries().join(QLatin1Char(' ')).toStdString();
    const QStringList temporaries = QDir(drive->file(QStringLiteral("vidlore"))).entryList({QStringLiteral("videos.cbor.saving-*")});
    EXPECT_TRUE(temporaries.isEmpty()) << temporaries.join(QLatin1Char(' ')).toStdString();
}

// A launch that started without its state folder: once the folder answers,
// the videos saved there are listed beside this session's, the user is told,
// the list goes there again and the kept copy goes.
class StateFolderAnswersAgainSessionTest : public StateFolderSession {
protected:
    void SetUp() override { prepare(Failure::StallAtLaunch); }
};

TEST_F(StateFolderAnswersAgainSessionTest, ItsVideosAreListedAndItTakesTheListAgain)
{
    const QString earlier = session.makeMovie(QStringLiteral("in/Earlier.mkv"));
    const QString later = session.makeMovie(QStringLiteral("in/Later.mkv"));
    ASSERT_FALSE(earlier.isEmpty() || later.isEmpty());
    ASSERT_TRUE(launch());
    const QString first = session.openVideo(earlier);
    ASSERT_FALSE(first.isEmpty());
    waitForMetadata(first);
    ASSERT_EQ(vltest::errorName(setTitle(first, EarlierTitle)), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the earlier edit in the state folder's list"),
                                [&] { return titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))) == QStringList{EarlierTitle}; }));
    ASSERT_TRUE(session.quit());

    ASSERT_TRUE(drive->fail());
    recorder.errors.clear();
    ASSERT_TRUE(launch());
    EXPECT_TRUE(told(QStringLiteral("does not answer")));
    const QString second = session.openVideo(later);
    ASSERT_FALSE(second.isEmpty());
    waitForMetadata(second);
    ASSERT_EQ(vltest::errorName(setTitle(second, LastTitle)), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last edit in the kept copy"),
                                [&] { return titlesIn(bytesOf(keptCopy())) == QStringList{LastTitle}; }));

    drive->repair();
    EXPECT_TRUE(told(QStringLiteral("answers again")));
    ASSERT_TRUE(waitForListed(2));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("both videos in the state folder's list, the kept copy gone"), [&] {
        QStringList saved = titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor"))));
        saved.sort();
        return saved == (QStringList{EarlierTitle, LastTitle}) && keptCopy().isEmpty();
    })) << titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))).join(QLatin1String(", ")).toStdString();
    ASSERT_TRUE(session.quit());
}

// The state folder answers after a launch that started from the copy kept
// on this machine, holding a list another machine saved meanwhile: each video
// takes the later of its two edits, whichever list holds it; the session's
// entry that gives way is kept in a list set aside of its own, the folder's
// list is kept aside with what of it gave way, and both are told by name.
TEST_F(StateFolderAnswersAgainSessionTest, EachListedVideoTakesTheLaterOfItsTwoEdits)
{
    const QString x = session.makeMovie(QStringLiteral("in/X.mkv"));
    const QString y = session.makeMovie(QStringLiteral("in/Y.mkv"));
    ASSERT_FALSE(x.isEmpty() || y.isEmpty());
    ASSERT_TRUE(launch());
    QStringList videos{session.openVideo(x), session.openVideo(y)};
    ASSERT_FALSE(videos.contains(QString()));
    for (const QString &video : std::as_const(videos)) {
        waitForMetadata(video);
        ASSERT_EQ(vltest::errorName(setTitle(video, EarlierTitle)), QString());
    }
    const QString folderList = drive->file(QStringLiteral("vidlore/videos.cbor"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edits in the state folder's list"), [&] {
        return titlesIn(bytesOf(folderList)) == (QStringList{EarlierTitle, EarlierTitle});
    }));
    // The share stalls: this machine's next edits are kept in /var/tmp.
    ASSERT_TRUE(drive->fail());
    ASSERT_EQ(vltest::errorName(setTitle(videos.at(0), QStringLiteral("X kept"))), QString());
    ASSERT_EQ(vltest::errorName(setTitle(videos.at(1), QStringLiteral("Y kept"))), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edits in the kept copy"), [&] {
        QStringList kept = titlesIn(bytesOf(keptCopy()));
        kept.sort();
        return kept == (QStringList{QStringLiteral("X kept"), QStringLiteral("Y kept")});
    })) << session.log().toStdString();
    end(Ending::Quit);
    drive->repair();
    ASSERT_TRUE(session.waitForExit());

    // Meanwhile another machine edited X later, and Y before this one did.
    const VLSavedListRecords::Reading read = VLSavedListRecords::decode(bytesOf(folderList));
    VLSavedListStamp other;
    other.machine = QStringLiteral("0123456789abcdef0123456789abcdef");
    other.pid = 4242;
    other.started = 1;
    other.generation = 1000;
    other.written = QDateTime::currentMSecsSinceEpoch();
    QCborArray edited;
    for (const QCborValue &value : read.state.value(QStringLiteral("videos")).toArray()) {
        const bool isX = VLArchive::fromMap(value.toMap()).urlValue(QStringLiteral("fileURL")).toLocalFile() == x;
        VLArchive entry = VLArchive::fromMap(value.toMap());
        VLArchive metaData = entry.objectValue(QStringLiteral("metaData"));
        metaData.setString(QStringLiteral("name"), isX ? QStringLiteral("X there, later") : QStringLiteral("Y there, earlier"));
        entry.setObject(QStringLiteral("metaData"), metaData);
        QCborMap map = entry.map();
        // X a minute on (within the clocks' allowance): later than anything
        // this machine's sessions mark before the share answers.
        map.insert(QStringLiteral("edited"), QCborMap{{QStringLiteral("at"), isX ? other.written + 60000 : qint64(1000)},
                                                      {QStringLiteral("by"), other.session()}});
        edited.append(map);
    }
    QCborMap otherList = read.state;
    otherList.insert(QStringLiteral("videos"), edited);
    {
        QFile file(folderList);
        const QByteArray bytes = VLSavedListRecords::encode(otherList, other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    ASSERT_TRUE(giveTo(drive->file(QStringLiteral("vidlore")), user));

    // The next launch starts from the kept copy, the share stalled.
    ASSERT_TRUE(drive->fail());
    recorder.errors.clear();
    ASSERT_TRUE(launch());
    EXPECT_TRUE(told(QStringLiteral("does not answer")));
    ASSERT_TRUE(waitForListed(2));
    EXPECT_TRUE(told(QStringLiteral("restored from the copy it kept")));

    drive->repair();
    EXPECT_TRUE(told(QStringLiteral("answers again")));
    const QStringList expected{QStringLiteral("X there, later"), QStringLiteral("Y kept")};
    // As the session saves it, once the folder answers.
    const auto savedTitles = [&] {
        QStringList saved = titlesIn(bytesOf(folderList));
        saved.sort();
        return saved;
    };
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("each video's later edit listed and saved"),
                                [&] { return savedTitles() == expected; }))
        << savedTitles().join(QStringLiteral(", ")).toStdString() << "\n"
        << recorder.errors.join(QLatin1Char('\n')).toStdString();
    // Nothing lost: X's earlier edit and the folder's list are kept, told.
    QString replaced;
    QString folderKept;
    for (const QString &aside : setAside()) {
        QStringList held = titlesIn(bytesOf(aside));
        held.sort();
        if (held == QStringList{QStringLiteral("X kept")})
            replaced = aside;
        else if (held == (QStringList{QStringLiteral("X there, later"), QStringLiteral("Y there, earlier")}))
            folderKept = aside;
    }
    ASSERT_FALSE(replaced.isEmpty()) << "X's earlier edit is lost: " << setAside().join(QLatin1Char(' ')).toStdString();
    ASSERT_FALSE(folderKept.isEmpty()) << "Y's earlier edit is lost: " << setAside().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(told(QStringLiteral("kept as ") + replaced));
    EXPECT_TRUE(told(folderKept + QStringLiteral(" stays set aside")));
    ASSERT_TRUE(session.quit());
    EXPECT_EQ(savedTitles(), expected);
}

// An earlier session was killed while it wrote an optimised copy back into
// its film. The next launch finds its state folder stalled and starts
// without it; the drive answers a moment later, and so does the claim on the
// folder: the film is finished then, not left to another launch, and the
// list goes back to the state folder.
class StateFolderClaimedLateSessionTest : public StateFolderSession {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("strace")))
            GTEST_SKIP() << "strace is not installed";
        prepare(Failure::StallAtLaunch);
    }

    // The optimised copy the journal lists for a write-back; "" when none.
    QString writeBackCopy() const
    {
        for (const VLTemporaryFileJournal::Entry &entry :
             VLTemporaryFileJournal(drive->file(QStringLiteral("vidlore/temporaries.journal"))).entries()) {
            if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack)
                return entry.path;
        }
        return {};
    }
};

TEST_F(StateFolderClaimedLateSessionTest, AWriteBackAnEarlierSessionLeftIsFinishedOnceTheClaimAnswers)
{
    // Noise (it does not compress) with a second name: optimised in place,
    // it is written back into the file a MiB at a time.
    const QString film = session.path(QStringLiteral("films/Film.mp4"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(film).absolutePath()));
    ASSERT_TRUE(vltest::ffmpegShared({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=640x360:rate=25:duration=3,noise=alls=100:allf=t"),
                                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                      QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0")},
                                     QStringLiteral("mp4"), film));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(),
                     QFile::encodeName(QFileInfo(film).absolutePath() + QStringLiteral("/Film (second name).mp4")).constData()),
              0);
    ASSERT_TRUE(giveTo(QFileInfo(film).absolutePath(), user));

    // The earlier session, killed inside its write-back.
    ASSERT_TRUE(launch());
    const QString video = session.openVideo(film);
    ASSERT_FALSE(video.isEmpty());
    waitForMetadata(video);
    ASSERT_EQ(vltest::errorName(setTitle(video, EarlierTitle)), QString());
    ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))), QString());
    ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edit in the state folder's list"),
                                [&] { return titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))) == QStringList{EarlierTitle}; }));
    QByteArray optimized;
    {
        vltest::StoppedCalls writes;
        ASSERT_TRUE(writes.attach({film}, session.pid()));
        ASSERT_EQ(vltest::errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        // The update's own writes come first; the write-back's go from the
        // start of the film, a MiB at a time.
        for (std::optional<QString> call = writes.next(); call; call = writes.next()) {
            if (const auto write = vltest::StoppedCalls::writeOf(*call); write && write->offset == (5 << 20) && write->size > 0) {
                const QString copy = writeBackCopy();
                ASSERT_FALSE(copy.isEmpty()) << "no write-back in the journal";
                optimized = vltest::fileHash(copy);
                writes.kill();
                break;
            }
            writes.resume();
        }
    }
    ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write\n" << session.log().toStdString();
    ASSERT_TRUE(session.waitForExit());
    ASSERT_NE(vltest::fileHash(film), optimized);

    // The next launch: its state folder answers only once the program has
    // started without it, about a second after its claim's patience ran out.
    ASSERT_TRUE(drive->fail());
    recorder.errors.clear();
    ASSERT_TRUE(launch());
    EXPECT_TRUE(told(QStringLiteral("does not answer")));
    EXPECT_NE(vltest::fileHash(film), optimized) << "finished before the state folder was this program's";
    drive->repair();

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the write-back to be finished"), [&] { return writeBackCopy().isEmpty(); }))
        << session.log().toStdString();
    EXPECT_EQ(vltest::fileHash(film), optimized);
    EXPECT_TRUE(session.log().contains(QStringLiteral("answered after the launch"))) << "the claim answered in time";
    EXPECT_TRUE(told(QStringLiteral("answers again")));
    ASSERT_TRUE(waitForListed(1));
    const QString listed = session.listVideos().first();
    EXPECT_EQ(title(listed), EarlierTitle);
    EXPECT_EQ(session.property(listed, QStringLiteral("FileURL")).toString(), film);
    // Finished after it was listed, it is read again with the edit kept.
    const QString errorText = session.property(listed, QStringLiteral("ErrorText")).toString();
    EXPECT_TRUE(errorText.isEmpty() || errorText.contains(QStringLiteral("it was read again with your edits kept")))
        << errorText.toStdString();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the list in the state folder again, the kept copy gone"), [&] {
        return titlesIn(bytesOf(drive->file(QStringLiteral("vidlore/videos.cbor")))) == QStringList{EarlierTitle}
               && keptCopy().isEmpty();
    }));
    ASSERT_TRUE(session.quit());
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailureAndEnd, StateFolderFailuresSessionTest,
    testing::Combine(testing::Values(Failure::StallAtLaunch, Failure::StallAtEnd, Failure::ReadOnly, Failure::Full,
                                     Failure::IoError),
                     testing::Values(Ending::Quit, Ending::Terminate, Ending::Kill, Ending::LogOut,
                                     Ending::KillBeforeRename),
                     testing::Bool()),
    [](const testing::TestParamInfo<StateFolderFailuresSessionTest::ParamType> &cell) {
        return std::string(failureName(std::get<0>(cell.param))) + "_" + endingName(std::get<1>(cell.param)) + "_"
               + (std::get<2>(cell.param) ? "OtherMachineSavedNewer" : "NoOtherMachine");
    });

} // namespace vlstatefolderfailures
