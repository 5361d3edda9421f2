#pragma once

// The harness of the two-machine tests: each machine the real program in
// namespaces of its own over one share (TwoMachinesSessionTest.cpp says how).

#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/application/VLStateFolderLockLease.h"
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
    // As BothRunningBQuitsFirst, but B edits the video A edited beside the
    // list, after A did; A's quit saves A's older edit beside it again.
    BothRunningBEditsLast,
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
    case Meeting::BothRunningBEditsLast: return "BothRunningBEditsLast";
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

    // Nothing told so far holds `text`.
    bool neverTold(const QString &text) const
    {
        return std::none_of(recorder.errors.cbegin(), recorder.errors.cend(),
                            [&](const QString &error) { return error.contains(text); });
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

} // namespace vltwomachines
