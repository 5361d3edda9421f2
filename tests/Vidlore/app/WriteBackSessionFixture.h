// What the session tests of write-backs share: the real program as an
// ordinary user optimising a film in place and killed part-way, the drives
// it is written on (unplugged and plugged in elsewhere, FUSE shares mounted
// again) and the journal it leaves.
#pragma once

#include "ExFatDrive.h"
#include "LoopDrive.h"
#include "SignalRecorder.h"
#include "StoppedCalls.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace vltest {

inline QString writeBackSessionJournal(const VidloreSession &session)
{
    return session.stateHome() + QStringLiteral("/vidlore/temporaries.journal");
}

// Every file below `folder` with its bytes' hash (a folder: "folder"): what
// nothing may change.
inline QMap<QString, QByteArray> writeBackSessionListing(const QString &folder)
{
    QMap<QString, QByteArray> listing;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        listing.insert(path, QFileInfo(path).isFile() ? fileHash(path) : QByteArray("folder"));
    }
    return listing;
}

// The optimised copy of the write-back the journal lists; "" when none is.
inline QString writeBackSessionListedCopy(const VidloreSession &session)
{
    for (const VLTemporaryFileJournal::Entry &entry : VLTemporaryFileJournal(writeBackSessionJournal(session)).entries()) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack)
            return entry.path;
    }
    return {};
}

inline struct stat writeBackSessionStatus(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// An ext4 drive on a loop device of its own that can be unplugged and
// plugged in again on another loop device (another image took the old one
// meanwhile), at the same mount point: the same file system, inodes and
// bytes under another device number.
class WriteBackSessionReattachedDrive : public LoopDrive {
public:
    explicit WriteBackSessionReattachedDrive(const QString &mountPoint) : LoopDrive(mountPoint)
    {
        if (makeImage(256ll << 20, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F")}) && attachImage()
            && mount(QStringLiteral("mount"), {m_device, m_mountPoint}))
            ::chmod(QFile::encodeName(m_mountPoint).constData(), 01777);
    }
    ~WriteBackSessionReattachedDrive() override
    {
        for (const QString &point : std::as_const(m_elsewhere))
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), point});
        vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
        if (!m_blocker.isEmpty())
            vltest::run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_blocker});
        QFile::remove(m_image + QStringLiteral(".other"));
    }
    // Each step is tried again for a while: the killed program's file may
    // still be closing (the drive busy), and the tests beside this one take
    // and give back loop devices, so a free one found may be gone when it is
    // attached.
    bool reattachElsewhere()
    {
        const auto ran = [](const QString &program, const QStringList &arguments) {
            return vltest::run(program, arguments).exitCode == 0;
        };
        if (!waitFor(QStringLiteral("the drive to unmount"), [&] { return ran(QStringLiteral("umount"), {m_mountPoint}); })
            || !waitFor(QStringLiteral("its loop device to detach"),
                                [&] { return ran(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device}); }))
            return false;
        const QString old = m_device;
        m_device.clear();
        QFile other(m_image + QStringLiteral(".other"));
        if (!other.open(QIODevice::WriteOnly) || !other.resize(1 << 20))
            return false;
        other.close();
        // The old device is let go of once the last one holding it (udev's
        // look at it, say) closes it: the other image takes that very device
        // as soon as it is free, unless a test beside this one took it first,
        // which holds it just as well.
        if (!waitFor(QStringLiteral("another image to take the old loop device"), [&] {
                if (step(QStringLiteral("losetup"), {old, other.fileName()})) {
                    m_blocker = old;
                    return true;
                }
                return vltest::run(QStringLiteral("losetup"), {old}).exitCode == 0;
            }))
            return false;
        // Should the old device come free again meanwhile, the image is
        // attached anew until it is on another one.
        if (!waitFor(QStringLiteral("the drive's image to take another loop device"), [&] {
                if (!attachImage())
                    return false;
                if (m_device != old)
                    return true;
                vltest::run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
                m_device.clear();
                return false;
            }))
            return false;
        return waitFor(QStringLiteral("the drive to mount again"),
                               [&] { return mount(QStringLiteral("mount"), {m_device, m_mountPoint}); });
    }
    // Unplugged: its mount point is left empty (the program's files on it
    // may still be closing).
    bool unmount(const QString &point = {})
    {
        return waitFor(QStringLiteral("the drive to unmount"), [&] {
            return vltest::run(QStringLiteral("umount"), {point.isEmpty() ? m_mountPoint : point}).exitCode == 0;
        });
    }
    // Plugged in again, at `point` (made where missing).
    bool mountAt(const QString &point)
    {
        QDir().mkpath(point);
        if (point != m_mountPoint && !m_elsewhere.contains(point))
            m_elsewhere.append(point);
        return vltest::run(QStringLiteral("mount"), {m_device, point}).exitCode == 0;
    }

private:
    QString m_blocker;
    QStringList m_elsewhere;
};

// FUSE mounts (bindfs) that are unmounted and mounted again, at a point
// whose anonymous device number another mount took meanwhile.
class WriteBackSessionFuseMounts {
public:
    ~WriteBackSessionFuseMounts()
    {
        for (auto point = m_points.crbegin(); point != m_points.crend(); ++point)
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), *point});
    }
    bool mount(const QString &source, const QString &point)
    {
        QDir().mkpath(source);
        QDir().mkpath(point);
        if (vltest::run(QStringLiteral("bindfs"), {QStringLiteral("-o"), QStringLiteral("allow_other"), source, point}).exitCode != 0)
            return false;
        m_points.append(point);
        return true;
    }
    bool unmount(const QString &point) { return vltest::run(QStringLiteral("umount"), {point}).exitCode == 0; }

private:
    QStringList m_points;
};

class WriteBackSessionFixture : public testing::Test {
protected:
    void SetUp() override
    {
        if (!haveProgram(QStringLiteral("dbus-daemon")) || !haveProgram(QStringLiteral("strace")))
            GTEST_SKIP() << "dbus-daemon or strace is not installed";
        if (!user)
            GTEST_SKIP() << "an ordinary user to run the program as needs root and the user nobody";
        ASSERT_TRUE(session.isReady());
    }

    // A film of noise (it does not compress) that optimising rewrites whole:
    // about 37 MB, three steps of a write-back.
    bool copyNoiseFilm(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        return ffmpegShared({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc2=size=640x360:rate=25:duration=3,noise=alls=100:allf=t"),
                                     QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                     QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0")},
                                    QStringLiteral("mp4"), path);
    }
    // The noise film each test copies as its film, made once at `noise`,
    // with the session's folders open to the user's neighbours.
    bool makeNoiseFilm()
    {
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        noise = session.path(QStringLiteral("noise.mp4"));
        return copyNoiseFilm(noise);
    }
    // A copy of the noise film at `film`, the user's, with a second name
    // beside it ("Film (second name).mp4"), killed where `offset` says
    // (Kill); the optimised copy's hash.
    QByteArray killedNoiseCopy(const QString &film, qint64 offset = qint64(5) << 20)
    {
        const QString second = QFileInfo(film).absolutePath() + QStringLiteral("/Film (second name).mp4");
        if (!QFile::copy(noise, film) || ::chown(QFile::encodeName(film).constData(), user->uid, user->gid) != 0
            || ::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()) != 0)
            return {};
        return killWriteBack(film, Kill{offset, false, false});
    }
    // The noise film at `film`, with a second name beside it:
    // "Film (second name).mp4".
    bool linkedNoiseFilm(const QString &film)
    {
        const QString second = QFileInfo(film).absolutePath() + QStringLiteral("/Film (second name).mp4");
        return copyNoiseFilm(film) && ::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()) == 0;
    }

    // Where killWriteBack stops the program.
    struct Kill {
        // Right after its write into the film at this offset returned; -1:
        // before the write-back, while the optimised copy is being made
        // (right after the optimiser's first copy of the film's bytes).
        qint64 offset = -1;
        // A log-out: SIGTERM first.
        bool logOut = false;
        // The saved list kept, as it was at the kill.
        bool keepList = false;
    };
    // Starts the program, optimises `film` in place (an update with
    // "optimise"), and kills the program where `kill` says. The hash of the
    // optimised copy the film must end up as (during the copy: of the film
    // as it was then); empty when the program did not get there.
    QByteArray killWriteBack(const QString &film, const Kill &kill)
    {
        if (!session.start())
            return {};
        const QString video = session.openVideo(film);
        if (video.isEmpty() || !errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))).isEmpty()
            || !errorName(session.setProperty(video, QStringLiteral("Optimize"), true)).isEmpty())
            return {};
        // Once the list holds the film, where it is kept.
        const QString list = session.stateHome() + QStringLiteral("/vidlore/videos.cbor");
        if (kill.keepList && !waitFor(QStringLiteral("the saved list to hold the film"), [&] {
                QFile saved(list);
                return saved.open(QIODevice::ReadOnly) && saved.readAll().contains(QFile::encodeName(QFileInfo(film).fileName()));
            }))
            return {};
        StoppedCalls calls(kill.offset < 0 ? QStringLiteral("openat,copy_file_range") : QStringLiteral("pwrite64"));
        if (!calls.attach({film}, session.pid()))
            return {};
        if (!errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))).isEmpty())
            return {};
        // The update's own writes come first; the write-back's go from the
        // start of the file, a MiB at a time. The optimiser opens the film
        // for reading once the tags are written.
        bool tagsWritten = false;
        bool copying = false;
        for (std::optional<QString> call = calls.next(); call; call = calls.next()) {
            bool now = false;
            if (kill.offset >= 0) {
                const auto write = vltest::StoppedCalls::writeOf(*call);
                now = write && write->offset == kill.offset && write->size > 0;
            } else if (call->startsWith(QLatin1String("openat"))) {
                tagsWritten = tagsWritten || call->contains(QLatin1String("O_RDWR"));
                copying = copying || (tagsWritten && call->contains(QLatin1String("O_RDONLY")));
            } else {
                now = copying;
            }
            if (now) {
                const QString copy = writeBackSessionListedCopy(session);
                if (kill.logOut)
                    ::kill(pid_t(session.pid()), SIGTERM);
                calls.kill();
                session.waitForExit();
                if (!kill.keepList)
                    QFile::remove(list);
                if (kill.offset < 0)
                    return copy.isEmpty() ? fileHash(film) : QByteArray();
                return copy.isEmpty() ? QByteArray() : fileHash(copy);
            }
            calls.resume();
        }
        return {};
    }
    QByteArray killWriteBack(const QString &film, qint64 offset, bool logOut = false)
    {
        return killWriteBack(film, Kill{offset, logOut, false});
    }

    // An exFAT drive (it keeps no owners) mounted outside the session's
    // folders, which are handed to the user, as a desktop mounts a USB stick
    // for the user who plugs it in: every file the user's, open to others
    // for reading only.
    std::unique_ptr<ExFatDrive> exFatStick()
    {
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        return std::make_unique<ExFatDrive>(outside.filePath(QStringLiteral("stick")), 64ll << 20,
                                                    QStringLiteral("uid=%1,gid=%2,umask=022").arg(user->uid).arg(user->gid));
    }

    // From the next start on, the program runs under the machine id `id` (a
    // reinstall that kept the home folder), in a mount namespace of its own
    // where that id is bound over /etc/machine-id; false where it cannot be
    // (the test is then to be skipped). An empty id puts the machine's own
    // back.
    bool launchUnderMachineId(const QByteArray &id)
    {
        if (id.isEmpty()) {
            session.setLauncher({});
            return true;
        }
        if (::geteuid() != 0 || !haveProgram(QStringLiteral("unshare")) || !QFileInfo::exists(QStringLiteral("/etc/machine-id")))
            return false;
        const QString idFile = outside.filePath(QStringLiteral("machine-id"));
        const QString script = outside.filePath(QStringLiteral("new-machine.sh"));
        for (const auto &[path, text] : {std::pair{idFile, id + '\n'},
                                         std::pair{script, QByteArray("set -e\nmount --bind \"$1\" /etc/machine-id\nshift\n"
                                                                      "exec setpriv --reuid=\"$VL_SESSION_UID\" "
                                                                      "--regid=\"$VL_SESSION_GID\" --clear-groups \"$@\"\n")}}) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                return false;
        }
        ::chmod(QFile::encodeName(idFile).constData(), 0644);
        session.setLauncher({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                             QStringLiteral("private"), QStringLiteral("/bin/sh"), script, idFile});
        return true;
    }

    // Waits until the launch's clean-up has ended the write-back.
    bool waitForTheWriteBackToEnd()
    {
        return waitFor(QStringLiteral("the write-back to be finished"),
                               [this] { return writeBackSessionListedCopy(session).isEmpty(); });
    }

    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    QString noise;
    VidloreSession session{user};
    QTemporaryDir outside;
};

// The same, with the noise film made once for the test to copy (`noise`)
// and the program's state folder (`state`).
class NoiseFilmSessionFixture : public WriteBackSessionFixture {
protected:
    void SetUp() override
    {
        WriteBackSessionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(makeNoiseFilm());
        state = session.stateHome() + QStringLiteral("/vidlore");
    }

    // One launch that opens the noise film and quits: what it told over
    // D-Bus before it ended ("<nothing opened>" added where the film did not
    // open). `beforeQuit` runs once the film opened; `log` gets the launch's
    // log as it was then (its clean-up and the list's restore have ended by
    // the time a film opens), `openedAfter` how long the opening took.
    QString launchOpeningNoise(const std::function<void()> &beforeQuit = {}, QString *log = nullptr,
                               qint64 *openedAfter = nullptr)
    {
        SignalRecorder recorder;
        if (!session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                   QStringLiteral("Error"), &recorder, SLOT(error(QString))))
            return QStringLiteral("<no bus>");
        if (!session.start())
            return QStringLiteral("<no start>");
        QElapsedTimer timer;
        timer.start();
        const QString opened = session.openVideo(noise);
        if (openedAfter)
            *openedAfter = timer.elapsed();
        if (log)
            *log = session.log();
        if (beforeQuit)
            beforeQuit();
        // The films left incomplete are told beside the openings, and the
        // quit waits for that: what the program said before it ended comes
        // before the bus's answer to a call made after.
        session.quit();
        session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore"));
        handlePostedEvents();
        QString told = recorder.errors.join(QLatin1Char('\n'));
        if (opened.isEmpty())
            told += QStringLiteral("\n<nothing opened>");
        return told;
    }

    QString state;
};

} // namespace vltest
