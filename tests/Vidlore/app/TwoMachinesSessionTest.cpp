// Two machines sharing one home (and so one state folder) never destroy each
// other's work or edits, also where the share keeps file locks on each
// machine. Each machine is the real program in mount and process namespaces
// of its own: its own machine id and boot id (files bound over
// /etc/machine-id and the kernel's boot id), /var/tmp, runtime folder, bus and
// process ids, run as an ordinary user. Each sees the share through a FUSE
// mount of its own of one folder, at the same path: bindfs, or stalled-fs for
// a machine whose share stops answering. Their flocks reach the other machine
// ("shared") or stay in each mount ("local"), which the test checks before it
// relies on it.
//
// One table: the locks x what the first machine (A) is doing when the second
// (B) starts, or how the two meet. In every cell no work of the other machine
// is removed, and every last edit is in the next launch's list or told there
// with where it is kept.
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListRecords.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLArchive.h>

#include <gtest/gtest.h>

#include <QCborArray>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A namespace of its own: the unity build joins this file with others.
namespace vltwomachines {

using vltest::VidloreSession;
using vltest::giveTo;

namespace {

enum class Locks { Shared, Local };
enum class Meeting {
    // B starts while A converts, optimises a film in place, or saves its
    // list (its share holding the save).
    DuringConversion,
    DuringOptimise,
    DuringSave,
    // A's share stops answering long enough for B to take the folder over;
    // then it answers, both run, and they quit in either order.
    BothRunningAQuitsFirst,
    BothRunningBQuitsFirst,
    // B saves while its share does not answer and quits; A saves later;
    // B starts again.
    StalledThenOtherSavesLater,
};

const char *locksName(Locks locks)
{
    return locks == Locks::Shared ? "LocksShared" : "LocksLocal";
}

const char *meetingName(Meeting meeting)
{
    switch (meeting) {
    case Meeting::DuringConversion: return "DuringConversion";
    case Meeting::DuringOptimise: return "DuringOptimise";
    case Meeting::DuringSave: return "DuringSave";
    case Meeting::BothRunningAQuitsFirst: return "BothRunningAQuitsFirst";
    case Meeting::BothRunningBQuitsFirst: return "BothRunningBQuitsFirst";
    case Meeting::StalledThenOtherSavesLater: return "StalledThenOtherSavesLater";
    }
    return "";
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList titlesIn(const QByteArray &bytes)
{
    QStringList titles;
    for (const QCborValue &entry : VLSavedListRecords::decode(bytes).state.value(QStringLiteral("videos")).toArray())
        titles.append(VLArchive::fromMap(entry.toMap()).objectValue(QStringLiteral("metaData")).stringValue(QStringLiteral("name")));
    return titles;
}


// One machine's mount of the share's folder.
class ShareView {
public:
    ShareView(const QString &files, const QString &point, Locks locks, bool stallable)
        : m_point(point)
    {
        QDir().mkpath(point);
        if (stallable) {
#ifdef VL_STALLED_FS_PATH
            QStringList options{QStringLiteral("--backing"), files, QStringLiteral("--stall"), QStringLiteral("stat,open,read,write")};
            if (locks == Locks::Shared)
                options.append(QStringLiteral("--share-locks"));
            m_stalled = std::make_unique<vltest::StalledFsMount>(options, point);
            m_mounted = m_stalled->mounted();
#endif
            return;
        }
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("allow_other")};
        if (locks == Locks::Shared)
            arguments.append({QStringLiteral("--multithreaded"), QStringLiteral("--enable-lock-forwarding")});
        m_bindfs.start(QStringLiteral("bindfs"), arguments + QStringList{files, point});
        m_mounted = m_bindfs.waitForStarted() && vltest::waitFor(QStringLiteral("bindfs to mount %1").arg(point), [&] {
            return vltest::isMountPoint(point) || m_bindfs.state() == QProcess::NotRunning;
        }) && m_bindfs.state() == QProcess::Running;
    }
    ~ShareView()
    {
        release();
        if (m_bindfs.state() != QProcess::NotRunning) {
            QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_point});
            m_bindfs.terminate();
            if (!m_bindfs.waitForFinished(5000))
                m_bindfs.kill();
            m_bindfs.waitForFinished(-1);
        }
    }
    bool mounted() const { return m_mounted; }
    const QString &point() const { return m_point; }
    // The share stops answering this machine, and answers again.
    bool stall() { return m_stalled && m_stalled->armAndWait(); }
    void release()
    {
        if (m_stalled)
            m_stalled->release();
    }

private:
    QString m_point;
    bool m_mounted = false;
    QProcess m_bindfs;
#ifdef VL_STALLED_FS_PATH
    std::unique_ptr<vltest::StalledFsMount> m_stalled;
#endif
};

// Whether a flock taken through one view reaches the other.
bool flockReaches(const QString &first, const QString &second)
{
    // A name of its own each time: a view may still know an earlier one.
    static int probes = 0;
    const QString name = QStringLiteral("/lock-probe-%1").arg(++probes);
    if (!writeFile(first + name, "probe"))
        return false;
    const int one = ::open(QFile::encodeName(first + name).constData(), O_RDONLY | O_CLOEXEC);
    const int other = ::open(QFile::encodeName(second + name).constData(), O_RDONLY | O_CLOEXEC);
    bool reaches = false;
    if (one >= 0 && other >= 0 && ::flock(one, LOCK_EX | LOCK_NB) == 0) {
        reaches = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::flock(other, LOCK_UN);
        ::flock(one, LOCK_UN);
    }
    if (one >= 0)
        ::close(one);
    if (other >= 0)
        ::close(other);
    QFile::remove(first + name);
    return reaches;
}

// One machine: the real program in namespaces of its own over the share.
class Machine {
public:
    Machine(const QString &name, const QString &place, const QString &sharePoint, const VidloreSession::User &user)
        : session(user)
        , m_folder(place + QLatin1Char('/') + name)
        , m_sharePoint(sharePoint)
        , m_user(user)
    {
        QDir().mkpath(m_folder + QStringLiteral("/var-tmp"));
        ::chmod(QFile::encodeName(m_folder + QStringLiteral("/var-tmp")).constData(), 01777);
        const QByteArray letter = name.toLatin1().left(1).toLower();
        writeFile(m_folder + QStringLiteral("/machine-id"), QByteArray(32, letter.at(0) == 'a' ? 'a' : 'b') + '\n');
        writeFile(m_folder + QStringLiteral("/boot-id"),
                  (letter == "a" ? QByteArray("aaaaaaaa-0000-4000-8000-00000000000a") : QByteArray("bbbbbbbb-0000-4000-8000-00000000000b"))
                      + '\n');
        // As root: the machine's files bound in place, then the user.
        writeFile(m_folder + QStringLiteral("/machine.sh"),
                  "set -e\n"
                  "view=$1 share=$2 folder=$3\nshift 3\n"
                  "mount --bind \"$view\" \"$share\"\n"
                  "mount --bind \"$folder/machine-id\" /etc/machine-id\n"
                  "mount --bind \"$folder/boot-id\" /proc/sys/kernel/random/boot_id\n"
                  "mount --bind \"$folder/var-tmp\" /var/tmp\n"
                  "exec setpriv --reuid=\"$VL_SESSION_UID\" --regid=\"$VL_SESSION_GID\" --clear-groups \"$@\"\n");
        session.setEnvironmentValue(QStringLiteral("HOME"), sharePoint + QStringLiteral("/home"));
        session.setEnvironmentValue(QStringLiteral("XDG_STATE_HOME"), sharePoint + QStringLiteral("/state"));
        // Threads left in a stalled share at the end are part of what is met.
        session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                              QStringLiteral("Error"), &recorder, SLOT(error(QString)));
    }
    ~Machine()
    {
        if (session.isRunning() && session.pid() > 0)
            ::kill(pid_t(session.pid()), SIGKILL);
    }

    // Sees the share through `view` from the next start on.
    void useView(const ShareView &view)
    {
        m_view = view.point();
        session.setLauncher({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--pid"),
                             QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("--mount-proc"),
                             QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"),
                             m_folder + QStringLiteral("/machine.sh"), view.point(), m_sharePoint, m_folder});
    }
    bool start()
    {
        recorder.errors.clear();
        return session.start();
    }
    // Starts the program where it must be refused; true once it ended
    // refused, with the refusal in `said` (its standard error and what it
    // told on its bus).
    bool startRefused(QString *said)
    {
        recorder.errors.clear();
        QProcess refused;
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("VL_SESSION_UID"), QString::number(m_user.uid));
        environment.insert(QStringLiteral("VL_SESSION_GID"), QString::number(m_user.gid));
        refused.setProcessEnvironment(environment);
        refused.setProcessChannelMode(QProcess::MergedChannels);
        QStringList launcher{QStringLiteral("--mount"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                             QStringLiteral("--kill-child"), QStringLiteral("--mount-proc"), QStringLiteral("--propagation"),
                             QStringLiteral("private"), QStringLiteral("/bin/sh"), m_folder + QStringLiteral("/machine.sh"),
                             m_view, m_sharePoint, m_folder, QStringLiteral(VIDLORE_PATH), QStringLiteral("--headless"),
                             QStringLiteral("--no-helper")};
        refused.start(QStringLiteral("unshare"), launcher);
        // Its bus's signals come in meanwhile.
        const bool ended = vltest::waitFor(QStringLiteral("B to end, refused"),
                                           [&] { return refused.state() == QProcess::NotRunning; });
        *said = QString::fromLocal8Bit(refused.readAll()) + recorder.errors.join(QLatin1Char('\n'));
        if (!ended)
            refused.kill();
        refused.waitForFinished(-1);
        return ended;
    }
    QString varTmp() const { return m_folder + QStringLiteral("/var-tmp"); }
    // What the program told, on its bus.
    bool told(const QString &text)
    {
        return vltest::waitFor(QStringLiteral("the user to be told \"%1\"").arg(text), [&] {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                               [&](const QString &error) { return error.contains(text); });
        });
    }

    QDBusMessage setTitle(const QString &video, const QString &title)
    {
        // Editable once its file is read.
        session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));
        return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                            {QStringLiteral("metaData.name"), QVariant::fromValue(QDBusVariant(title))});
    }
    QString title(const QString &video)
    {
        session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));
        const QDBusMessage reply = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                                {QStringLiteral("metaData.name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    // The titles of the listed videos, once `count` are listed.
    QStringList titles(qsizetype count)
    {
        QStringList videos;
        vltest::waitFor(QStringLiteral("%1 listed videos").arg(count), [&] {
            videos = session.listVideos();
            return videos.size() >= count;
        });
        QStringList found;
        for (const QString &video : std::as_const(videos))
            found.append(title(video));
        found.sort();
        return found;
    }

    VidloreSession session;
    SignalRecorder recorder;

private:
    QString m_folder;
    QString m_sharePoint;
    QString m_view;
    VidloreSession::User m_user;
};

} // namespace

class TwoMachinesSessionTest : public testing::TestWithParam<std::tuple<Locks, Meeting>> {
protected:
    const QString FirstEdit = QStringLiteral("A's first edit");

    void SetUp() override
    {
        if (::geteuid() != 0 || !VidloreSession::unprivilegedUser() || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
            GTEST_SKIP() << "needs root, the user \"nobody\" and /dev/fuse";
        for (const char *program : {"dbus-daemon", "bindfs", "unshare", "setpriv", "fusermount"}) {
            if (!vltest::haveProgram(QString::fromLatin1(program)))
                GTEST_SKIP() << program << " is not installed";
        }
#ifndef VL_STALLED_FS_PATH
        GTEST_SKIP() << "stalled-fs is not built here";
#endif
        user = *VidloreSession::unprivilegedUser();
        ASSERT_TRUE(place.isValid());
        ::chmod(QFile::encodeName(place.path()).constData(), 0755);
        files = place.filePath(QStringLiteral("files"));
        sharePoint = place.filePath(QStringLiteral("share"));
        ASSERT_TRUE(QDir().mkpath(files + QStringLiteral("/home/Movies/out")) && QDir().mkpath(files + QStringLiteral("/state")));
        ASSERT_TRUE(QDir().mkpath(sharePoint));
        a = std::make_unique<Machine>(QStringLiteral("a"), place.path(), sharePoint, user);
        b = std::make_unique<Machine>(QStringLiteral("b"), place.path(), sharePoint, user);
        ASSERT_TRUE(a->session.isReady() && b->session.isReady());
    }

    Locks locks() const { return std::get<0>(GetParam()); }
    Meeting meeting() const { return std::get<1>(GetParam()); }

    // Each machine's view of the share, the locks checked to do as the
    // cell says; `stalls` says which machine's share may stop answering.
    void mountViews(Machine *stalls)
    {
        aView = std::make_unique<ShareView>(files, place.filePath(QStringLiteral("view-a")), locks(), stalls == a.get());
        bView = std::make_unique<ShareView>(files, place.filePath(QStringLiteral("view-b")), locks(), stalls == b.get());
        ASSERT_TRUE(aView->mounted() && bView->mounted());
        ASSERT_EQ(flockReaches(aView->point(), bView->point()), locks() == Locks::Shared)
            << "the views' flocks do not do as the cell says";
        ASSERT_EQ(flockReaches(bView->point(), aView->point()), locks() == Locks::Shared);
        a->useView(*aView);
        b->useView(*bView);
    }

    // A movie in the share, as the machines see it.
    QString movie(const QString &name, int seconds = 2)
    {
        const QString made = files + QStringLiteral("/home/Movies/") + name;
        if (!vltest::makeMovie(made, false, seconds))
            return {};
        giveTo(files, user);
        return sharePoint + QStringLiteral("/home/Movies/") + name;
    }
    QString listPath() const { return files + QStringLiteral("/state/vidlore/videos.cbor"); }
    QStringList savedTitles() const { return titlesIn(bytesOf(listPath())); }
    bool listHolds(const QString &title)
    {
        return vltest::waitFor(QStringLiteral("the saved list to hold \"%1\"").arg(title),
                               [&] { return savedTitles().contains(title); });
    }
    // The lists set aside in the state folder, by name, with their titles.
    QMap<QString, QStringList> setAside() const
    {
        QMap<QString, QStringList> lists;
        const QDir folder(files + QStringLiteral("/state/vidlore"));
        for (const QString &name : folder.entryList({QStringLiteral("videos.not-restored-*")}, QDir::Files))
            lists.insert(name, titlesIn(bytesOf(folder.filePath(name))));
        return lists;
    }
    // The temporary files of the optimiser and conversions in the share.
    QStringList workFiles() const
    {
        QStringList found;
        QDirIterator it(files + QStringLiteral("/home/Movies"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/.vidlore-")))
                found.append(path);
        }
        found.sort();
        return found;
    }

    // A starts with two videos and edits one, saved; returns that video.
    QString aStartsAndEdits()
    {
        const QString x = movie(QStringLiteral("X.mkv"));
        const QString y = movie(QStringLiteral("Y.mkv"));
        if (!a->start())
            return {};
        const QString aX = a->session.openVideo(x);
        if (aX.isEmpty() || a->session.openVideo(y).isEmpty())
            return {};
        EXPECT_EQ(vltest::errorName(a->setTitle(aX, FirstEdit)), QString());
        EXPECT_TRUE(listHolds(FirstEdit));
        return aX;
    }
    // B starts and is refused while A runs.
    void bIsRefused()
    {
        QString said;
        ASSERT_TRUE(b->startRefused(&said));
        EXPECT_TRUE(said.contains(QStringLiteral("already running"))) << said.toStdString();
    }
    // A's lease not renewed (its share holds it), B takes the folder over,
    // saying whose it was, and edits the other video, saved.
    void bTakesOverAndEdits(const QString &edit)
    {
        ASSERT_TRUE(b->start());
        ASSERT_TRUE(b->told(QStringLiteral("did not renew its claim")));
        ASSERT_EQ(b->titles(2).size(), 2);
        for (const QString &video : b->session.listVideos()) {
            if (b->title(video) != FirstEdit) {
                ASSERT_EQ(vltest::errorName(b->setTitle(video, edit)), QString());
            }
        }
        ASSERT_TRUE(listHolds(edit));
    }

    // Launches `machine` and checks that each of `edits` is in its list, or
    // told at the launch with the list set aside that holds it.
    void expectEveryLastEdit(Machine &machine, const QStringList &edits, qsizetype videos)
    {
        ASSERT_TRUE(machine.start());
        const QStringList listed = machine.titles(videos);
        // The launch tells what is set aside soon after its list is read.
        machine.session.callApp(QStringLiteral("ListVideos"));
        const QMap<QString, QStringList> aside = setAside();
        for (const QString &edit : edits) {
            SCOPED_TRACE(edit.toStdString());
            if (listed.contains(edit))
                continue;
            QString holder;
            for (auto it = aside.cbegin(); it != aside.cend(); ++it) {
                if (it.value().contains(edit))
                    holder = it.key();
            }
            ASSERT_FALSE(holder.isEmpty()) << "lost: listed " << listed.join(QStringLiteral(", ")).toStdString();
            EXPECT_TRUE(machine.told(holder)) << "kept as " << holder.toStdString() << " but not told";
        }
        ASSERT_TRUE(machine.session.quit());
    }

    QTemporaryDir place;
    QString files;
    QString sharePoint;
    VidloreSession::User user{};
    std::unique_ptr<Machine> a;
    std::unique_ptr<Machine> b;
    std::unique_ptr<ShareView> aView;
    std::unique_ptr<ShareView> bView;
};

TEST_P(TwoMachinesSessionTest, NoWorkOrEditOfTheOtherMachineIsLost)
{
    const bool shared = locks() == Locks::Shared;
    const QString aEdit = QStringLiteral("A's last edit");
    const QString bEdit = QStringLiteral("B's last edit");
    switch (meeting()) {
    case Meeting::DuringConversion: {
        ASSERT_NO_FATAL_FAILURE(mountViews(shared ? nullptr : a.get()));
        const QString x = movie(QStringLiteral("X.mkv"));
        const QString longMovie = movie(QStringLiteral("Long.mkv"), 600);
        ASSERT_FALSE(x.isEmpty() || longMovie.isEmpty());
        ASSERT_TRUE(a->start());
        const QString video = a->session.openVideo(longMovie);
        const QString other = a->session.openVideo(x);
        ASSERT_FALSE(video.isEmpty() || other.isEmpty());
        a->session.setProperty(video, QStringLiteral("Destination"), sharePoint + QStringLiteral("/home/Movies/out"));
        ASSERT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion's temporary output"), [&] { return !workFiles().isEmpty(); }));
        a->session.callApp(QStringLiteral("TogglePause"));
        ASSERT_EQ(vltest::errorName(a->setTitle(other, aEdit)), QString());
        ASSERT_TRUE(listHolds(aEdit));
        const QStringList work = workFiles();

        ASSERT_NO_FATAL_FAILURE(bIsRefused());
        EXPECT_EQ(workFiles(), work) << "B removed A's conversion's temporary";
        if (!shared) {
            // A's share stops answering it: B takes the folder over, and its
            // clean-up leaves A's conversion alone, telling whose it is.
            ASSERT_TRUE(aView->stall());
            ASSERT_TRUE(b->start());
            ASSERT_TRUE(b->told(QStringLiteral("did not renew its claim")));
            ASSERT_TRUE(b->told(QStringLiteral("Vidlore on another computer sharing the state folder")));
            ASSERT_TRUE(b->session.quit());
            EXPECT_EQ(workFiles(), work) << "B's clean-up removed A's conversion's temporary";
            aView->release();
        }
        a->session.callApp(QStringLiteral("TogglePause"));
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        ASSERT_TRUE(a->session.quit());
        expectEveryLastEdit(*a, {aEdit}, 1);
        break;
    }
    case Meeting::DuringOptimise: {
        // A's share holds A inside its optimising until released: as long
        // as B needs, also long enough for B to take the folder over.
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString film = sharePoint + QStringLiteral("/home/Movies/Film.mp4");
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=640x360:rate=25:duration=20"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                    QStringLiteral("-qp"), QStringLiteral("0"), files + QStringLiteral("/home/Movies/Film.mp4")}));
        giveTo(files, user);
        ASSERT_TRUE(a->start());
        const QString video = a->session.openVideo(film);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(vltest::errorName(a->session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))), QString());
        ASSERT_EQ(vltest::errorName(a->session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
        ASSERT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the optimiser's hidden folder"), [&] {
            return !workFiles().isEmpty() || a->session.property(video, QStringLiteral("Status")).toLongLong() >= 5;
        }));
        ASSERT_TRUE(aView->stall());
        if (workFiles().isEmpty())
            GTEST_SKIP() << "the optimise ended before its share was stalled";
        const QStringList work = workFiles();
        const QByteArray journal = bytesOf(files + QStringLiteral("/state/vidlore/temporaries.journal"));
        EXPECT_TRUE(journal.contains(QByteArray(32, 'a'))) << "A's entries name its machine:\n" << journal.toStdString();

        if (shared) {
            ASSERT_NO_FATAL_FAILURE(bIsRefused());
        } else {
            // B takes the folder over, and its clean-up leaves A's work alone.
            ASSERT_TRUE(b->start());
            ASSERT_TRUE(b->told(QStringLiteral("did not renew its claim")));
            ASSERT_TRUE(b->told(QStringLiteral("Vidlore on another computer sharing the state folder")));
            ASSERT_TRUE(b->session.quit());
        }
        EXPECT_EQ(workFiles(), work) << "B removed A's optimising";
        aView->release();
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the write-back to end"), [&] { return workFiles().isEmpty(); }));
        ASSERT_TRUE(a->session.quit());
        // The film is whole, as an independent reader sees it.
        const vltest::ProcessResult probe = vltest::run(
            QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                        files + QStringLiteral("/home/Movies/Film.mp4")});
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_NEAR(probe.out.trimmed().toDouble(), 20.0, 0.5);
        break;
    }
    case Meeting::DuringSave:
    case Meeting::BothRunningAQuitsFirst:
    case Meeting::BothRunningBQuitsFirst: {
        // During a save A's share holds the save in its write; otherwise A
        // edits once its share answers again.
        const bool duringSave = meeting() == Meeting::DuringSave;
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString aX = aStartsAndEdits();
        ASSERT_FALSE(aX.isEmpty());
        ASSERT_TRUE(aView->stall());
        if (duringSave) {
            ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
            ASSERT_TRUE(a->told(QStringLiteral("could not be saved")));
        }
        if (shared) {
            // A's flock reaches B, stalled share or not.
            ASSERT_NO_FATAL_FAILURE(bIsRefused());
            aView->release();
            if (!duringSave) {
                ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
            }
            ASSERT_TRUE(listHolds(aEdit));
            ASSERT_TRUE(a->session.quit());
            expectEveryLastEdit(*b, {aEdit}, 2);
            break;
        }
        ASSERT_NO_FATAL_FAILURE(bTakesOverAndEdits(bEdit));
        // A's share answers: both run, A has lost the folder, and its save
        // (the one held in the write, or its next) goes beside B's later
        // list, not over it.
        aView->release();
        if (!duringSave) {
            ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
        }
        ASSERT_TRUE(a->told(QStringLiteral("saved beside it")));
        EXPECT_TRUE(listHolds(bEdit));
        QString bLast = bEdit;
        if (meeting() == Meeting::BothRunningBQuitsFirst) {
            ASSERT_TRUE(b->session.quit());
            ASSERT_TRUE(a->session.quit());
        } else {
            ASSERT_TRUE(a->session.quit());
            // A's quit left B's claim as it is: B's marker and lease stay,
            // and B's next edit is saved in the list, not beside it.
            const QString state = files + QStringLiteral("/state/vidlore/");
            EXPECT_TRUE(bytesOf(state + QStringLiteral("session.running")).contains(QByteArray(32, 'b')));
            EXPECT_TRUE(bytesOf(state + QStringLiteral("session.lease")).contains(QByteArray(32, 'b')));
            bLast = bEdit + QStringLiteral(" again");
            for (const QString &video : b->session.listVideos()) {
                if (b->title(video) == bEdit) {
                    ASSERT_EQ(vltest::errorName(b->setTitle(video, bLast)), QString());
                }
            }
            ASSERT_TRUE(listHolds(bLast));
            ASSERT_TRUE(b->session.quit());
        }
        EXPECT_FALSE(QFile::exists(files + QStringLiteral("/state/vidlore/session.lease"))) << "both let go";
        expectEveryLastEdit(*a, {aEdit, bLast}, 2);
        expectEveryLastEdit(*b, {aEdit, bLast}, 2);
        break;
    }
    case Meeting::StalledThenOtherSavesLater: {
        ASSERT_NO_FATAL_FAILURE(mountViews(b.get()));
        const QString x = movie(QStringLiteral("X.mkv"));
        const QString y = movie(QStringLiteral("Y.mkv"));
        ASSERT_TRUE(b->start());
        QStringList videos{b->session.openVideo(x), b->session.openVideo(y)};
        ASSERT_FALSE(videos.contains(QString()));
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the list saved"), [&] { return savedTitles().size() == 2; }));
        // B's share stops answering: B saves again and again into its
        // /var/tmp (many generations), and quits.
        ASSERT_TRUE(bView->stall());
        const QString kept = b->varTmp() + QStringLiteral("/vidlore-%1/").arg(user.uid)
                             + VLKeptListFolder::keptName(sharePoint + QStringLiteral("/state/vidlore/videos.cbor"));
        for (int round = 0; round < 12; ++round) {
            const QString edit = QStringLiteral("B's edit %1").arg(round);
            for (const QString &video : std::as_const(videos))
                ASSERT_EQ(vltest::errorName(b->setTitle(video, edit)), QString());
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("B's copy kept with \"%1\"").arg(edit),
                                        [&] { return titlesIn(bytesOf(kept)) == QStringList{edit, edit}; }));
        }
        ASSERT_TRUE(b->session.quit());
        // A, saving later with its share answering, fewer times.
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(a->told(QStringLiteral("did not renew its claim")));
        for (const QString &video : a->session.listVideos())
            ASSERT_EQ(vltest::errorName(a->setTitle(video, aEdit)), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("A's titles saved"),
                                    [&] { return savedTitles() == QStringList{aEdit, aEdit}; }));
        ASSERT_TRUE(a->session.quit());
        bView->release();

        // B's next launch restores the list saved later, A's; its own is
        // kept and told, here and on A, until taken in.
        ASSERT_TRUE(b->start());
        EXPECT_EQ(b->titles(2), (QStringList{aEdit, aEdit}));
        const QMap<QString, QStringList> aside = setAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside.first(), (QStringList{QStringLiteral("B's edit 11"), QStringLiteral("B's edit 11")}));
        EXPECT_TRUE(b->told(aside.firstKey()));
        ASSERT_TRUE(b->session.quit());
        ASSERT_TRUE(a->start());
        EXPECT_EQ(a->titles(2), (QStringList{aEdit, aEdit}));
        EXPECT_TRUE(a->told(aside.firstKey()));
        // Taken back in on A: B's titles stand, and the list is no longer
        // set aside once saved.
        const QDBusMessage taken = a->session.callApp(QStringLiteral("TakeInSavedList"),
                                                      {sharePoint + QStringLiteral("/state/vidlore/") + aside.firstKey()});
        ASSERT_EQ(vltest::errorName(taken), QString()) << taken.errorMessage().toStdString();
        EXPECT_EQ(a->titles(2), (QStringList{QStringLiteral("B's edit 11"), QStringLiteral("B's edit 11")}));
        ASSERT_TRUE(a->session.quit());
        EXPECT_TRUE(setAside().isEmpty());
        expectEveryLastEdit(*b, {QStringLiteral("B's edit 11")}, 2);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesSessionTest,
                         testing::Combine(testing::Values(Locks::Shared, Locks::Local),
                                          testing::Values(Meeting::DuringConversion, Meeting::DuringOptimise,
                                                          Meeting::DuringSave, Meeting::BothRunningAQuitsFirst,
                                                          Meeting::BothRunningBQuitsFirst,
                                                          Meeting::StalledThenOtherSavesLater)),
                         [](const testing::TestParamInfo<std::tuple<Locks, Meeting>> &cell) {
                             return std::string(locksName(std::get<0>(cell.param))) + "_"
                                    + meetingName(std::get<1>(cell.param));
                         });

// Who else may write into the state folder, each along the routes that
// judge its records: a copy of machine A (B with A's machine id, a boot of
// its own, its own /var/tmp, as a cloned virtual machine has), and A itself
// after a restart (its /var/tmp and machine id, another boot). Neither can
// tell a program of another boot ended unless that program noted its end:
// the copy never removes A's work, killed or running, and A after a restart
// keeps what its killed program left; both tell where it is and what the user
// may do, until the user did it.
class TwoMachinesCloneTest : public TwoMachinesSessionTest {
protected:
    void bIsACopyOfA() { ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("b/machine-id")), QByteArray(32, 'a') + '\n')); }
    void aRestarts()
    {
        ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("a/boot-id")), "aaaaaaaa-1111-4000-8000-00000000000a\n"));
    }
    static bool toldSoFar(const Machine &machine, const QString &text)
    {
        return std::any_of(machine.recorder.errors.cbegin(), machine.recorder.errors.cend(),
                           [&](const QString &error) { return error.contains(text); });
    }
    QString bootsRecord(Machine &machine) const
    {
        return machine.varTmp() + QStringLiteral("/vidlore-%1/machine-boots").arg(user.uid);
    }
    // A converts the long movie into the share until paused; its video.
    QString aConverts()
    {
        const QString longMovie = movie(QStringLiteral("Long.mkv"), 600);
        if (longMovie.isEmpty() || !a->start())
            return {};
        const QString video = a->session.openVideo(longMovie);
        if (video.isEmpty())
            return {};
        a->session.setProperty(video, QStringLiteral("Destination"), sharePoint + QStringLiteral("/home/Movies/out"));
        EXPECT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        if (!vltest::waitFor(QStringLiteral("the conversion's temporary output"), [&] { return !workFiles().isEmpty(); }))
            return {};
        a->session.callApp(QStringLiteral("TogglePause"));
        return video;
    }
    // `machine` launches and leaves A's work as it is, telling where it is
    // and that it cannot tell whose it is.
    void leavesAsWorkAlone(Machine &machine, const QStringList &work)
    {
        ASSERT_TRUE(machine.start());
        ASSERT_TRUE(machine.told(QStringLiteral("cannot tell whether that was an earlier start of this computer")));
        ASSERT_TRUE(machine.told(QFileInfo(work.value(0)).fileName()));
        ASSERT_TRUE(machine.session.quit());
        EXPECT_EQ(workFiles(), work) << "A's work was removed";
        EXPECT_FALSE(machine.session.log().contains(QStringLiteral("Removed the leftover"))) << machine.session.log().toStdString();
    }
};

TEST_P(TwoMachinesCloneTest, NoProgramOfAnotherBootHasItsWorkRemovedWithoutItsOwnNoteOfItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(bIsACopyOfA());
    switch (meeting()) {
    case Meeting::DuringConversion: {
        // A runs, its share stalled since before the copy booted: the copy
        // takes over and leaves the conversion alone, which finishes once
        // A's share answers. The copy was made of A's disk while A ran: its
        // record names A's running boot too, and nothing it can see tells
        // that boot from an earlier one of its own. The same holds where
        // another user could write that record and named A's boot in it.
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString video = aConverts();
        ASSERT_FALSE(video.isEmpty());
        const QByteArray boots = bytesOf(bootsRecord(*a));
        ASSERT_TRUE(boots.contains("aaaaaaaa-0000")) << "A records its boot";
        const QString bFolder = b->varTmp() + QStringLiteral("/vidlore-%1").arg(user.uid);
        ASSERT_TRUE(QDir().mkpath(bFolder));
        ASSERT_TRUE(writeFile(bootsRecord(*b), boots));
        giveTo(bFolder, user);
        ::chmod(QFile::encodeName(bFolder).constData(), 0700);
        const QStringList work = workFiles();
        ASSERT_NO_FATAL_FAILURE(bIsRefused());
        EXPECT_EQ(workFiles(), work) << "the refused copy removed A's conversion's temporary";
        ASSERT_TRUE(aView->stall());
        // A's last renewal, by the copy's clock: before the copy booted.
        const QString lease = files + QStringLiteral("/state/vidlore/session.lease");
        const struct timeval longAgo[2] = {{86400, 0}, {86400, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(lease).constData(), longAgo), 0);
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        EXPECT_FALSE(toldSoFar(*b, QStringLiteral("that computer"))) << b->recorder.errors.join(QLatin1Char('\n')).toStdString();
        // A record that names A's boot and a note of A's program's end, made
        // writable to others: it proves nothing, and is replaced.
        const QByteArray planted = "aaaaaaaa-0000-4000-8000-00000000000a\naaaaaaaa-0000-4000-8000-00000000000a "
                                   + QByteArray::number(a->session.pid()) + " 1\n";
        ASSERT_TRUE(writeFile(bootsRecord(*b), boots + planted));
        ::chmod(QFile::encodeName(bootsRecord(*b)).constData(), 0666);
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        EXPECT_FALSE(bytesOf(bootsRecord(*b)).contains("aaaaaaaa-0000")) << "the record proving nothing stays";
        aView->release();
        a->session.callApp(QStringLiteral("TogglePause"));
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        ASSERT_TRUE(a->session.quit());
        break;
    }
    case Meeting::BothRunningAQuitsFirst: {
        // A is killed during its conversion: neither the copy nor A after a
        // restart can tell that A's program ended (a copy made at that
        // moment would hold the same), so both keep its temporary, told at
        // each launch with what the user may do; once the user removed it,
        // nothing more is told.
        ASSERT_NO_FATAL_FAILURE(mountViews(nullptr));
        ASSERT_FALSE(aConverts().isEmpty());
        const QStringList work = workFiles();
        ::kill(pid_t(a->session.pid()), SIGKILL);
        ASSERT_TRUE(a->session.waitForExit());
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        ASSERT_NO_FATAL_FAILURE(aRestarts());
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*a, work));
        for (const QString &file : work)
            QFile::remove(file);
        // A file opens only once the leftovers were looked at, and told.
        ASSERT_TRUE(a->start());
        ASSERT_FALSE(a->session.openVideo(movie(QStringLiteral("X.mkv"))).isEmpty());
        EXPECT_FALSE(toldSoFar(*a, QFileInfo(work.value(0)).fileName()));
        ASSERT_TRUE(a->session.quit());
        break;
    }
    default:
        FAIL() << "not a cell of this table";
    }
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesCloneTest,
                         testing::Combine(testing::Values(Locks::Local),
                                          testing::Values(Meeting::DuringConversion, Meeting::BothRunningAQuitsFirst)),
                         [](const testing::TestParamInfo<std::tuple<Locks, Meeting>> &cell) {
                             return std::string(locksName(std::get<0>(cell.param))) + "_"
                                    + meetingName(std::get<1>(cell.param));
                         });

// A list "saved beside the list" put into the state folder by another local
// user (the folder writable by others), or a copy of the user's own that
// says it was saved far in the future (a stale copy, a clock set wrong): the
// first is never taken in, the second never stands over the list by its
// time nor puts later saves after it; both stay, told at every launch.
class TwoMachinesPlantedSaveTest : public TwoMachinesSessionTest {};

TEST_P(TwoMachinesPlantedSaveTest, APlantedOrFutureSaveBesideTheListNeverReplacesAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(mountViews(nullptr));
    ASSERT_FALSE(aStartsAndEdits().isEmpty());
    ASSERT_TRUE(a->session.quit());
    const QString state = files + QStringLiteral("/state/vidlore/");
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0777), 0);
    const qint64 farAhead = QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000;
    VLSavedListRecords::Reading list = VLSavedListRecords::decode(bytesOf(listPath()));
    QCborArray videos = list.state.value(QStringLiteral("videos")).toArray();
    for (qsizetype index = 0; index < videos.size(); ++index) {
        VLArchive entry = VLArchive::fromMap(videos.at(index).toMap());
        VLArchive metadata = entry.objectValue(QStringLiteral("metaData"));
        metadata.setString(QStringLiteral("name"), QStringLiteral("Planted title"));
        entry.setObject(QStringLiteral("metaData"), metadata);
        videos[index] = entry.map();
    }
    list.state.insert(QStringLiteral("videos"), videos);
    VLSavedListStamp planted;
    planted.machine = QString(32, QLatin1Char('c'));
    planted.pid = 1;
    planted.started = 1;
    planted.generation = 1000;
    planted.written = farAhead;
    const QByteArray bytes = VLSavedListRecords::encode(list.state, planted);
    // Written by the users themselves, as a process of theirs.
    const auto plantAs = [&](uid_t uid, const QString &name) {
        QProcess writer;
        writer.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                                 QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                 QStringLiteral("umask 022; cat > \"$0\""), state + name});
        writer.write(bytes);
        writer.closeWriteChannel();
        return writer.waitForFinished(30000) && writer.exitCode() == 0;
    };
    const QString ofAnotherUser = QStringLiteral("videos.added-20991231-000000-cccccccc-1.cbor");
    const QString ofTheUser = QStringLiteral("videos.added-20991231-000000-cccccccc-2.cbor");
    ASSERT_TRUE(plantAs(user.uid + 4242, ofAnotherUser));
    ASSERT_TRUE(plantAs(user.uid, ofTheUser));
    ASSERT_EQ(QFileInfo(state + ofAnotherUser).ownerId(), user.uid + 4242);

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_TRUE(a->start());
        const QStringList listed = a->titles(2);
        EXPECT_TRUE(listed.contains(FirstEdit)) << listed.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(listed.contains(QStringLiteral("Planted title")));
        EXPECT_TRUE(a->told(ofAnotherUser));
        EXPECT_TRUE(a->told(QStringLiteral("belongs to another user")));
        if (launch == 0) {
            EXPECT_TRUE(a->told(QStringLiteral("later than this computer's clock allows")));
        }
        ASSERT_TRUE(a->session.quit());
        EXPECT_TRUE(QFile::exists(state + ofAnotherUser)) << "another user's file is left as it is";
        EXPECT_LT(VLSavedListRecords::decode(bytesOf(listPath())).stamp.written, farAhead);
    }
    // The user's own copy is kept, set aside under a name of its own.
    EXPECT_FALSE(setAside().isEmpty() && !QFile::exists(state + ofTheUser));
}

// One machine is enough: the planted files are the actors.
INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesPlantedSaveTest,
                         testing::Combine(testing::Values(Locks::Shared), testing::Values(Meeting::BothRunningAQuitsFirst)));

} // namespace vltwomachines
