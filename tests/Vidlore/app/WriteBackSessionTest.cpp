// The real program as an ordinary user, killed while it writes an optimised
// copy back into a file with a second name, at chosen writes (stopped by
// strace right after the write returned), on the default file system and on
// one that keeps whole seconds: the next launch finishes every write-back,
// in the background, while the program answers. And a file saved at an
// output's name on an exFAT drive just before the output takes it stays.
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "WholeSecondDrive.h"
#include "WriteBackSessionFixture.h"

#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWrittenFileRecord.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdio>
#include <memory>

using vltest::errorName;
using vltest::VidloreSession;
using vltest::writeBackSessionJournal;
using vltest::writeBackSessionListedCopy;
using vltest::writeBackSessionStatus;
using vltest::WriteBackSessionFuseMounts;
using vltest::WriteBackSessionReattachedDrive;

namespace {

class WriteBackSessionTest : public vltest::WriteBackSessionFixture {
};

// Killed right after the first write-back write, one inside a step, the
// last of a step (its progress not yet recorded), the first of the next, and
// the last: each time the next launch finishes writing the optimised copy,
// both names of the file hold it, and nothing is left beside them. On a file
// system that keeps whole seconds too, where a kill leaves a time no mark
// could match.
TEST_F(WriteBackSessionTest, AWriteBackKilledAtAnyWriteIsFinishedAtTheNextLaunch)
{
    const qint64 mib = 1 << 20;
    const QString original = session.path(QStringLiteral("noise.mp4"));
    ASSERT_TRUE(copyNoiseFilm(original));
    const qint64 last = (QFileInfo(original).size() / mib - 1) * mib;
    vltest::WholeSecondDrive drive(session.path(QStringLiteral("whole-seconds")));
    struct Place {
        const char *what;
        QString folder;
        QList<qint64> offsets;
    };
    QList<Place> places{{"default file system", session.path(QStringLiteral("films")), {0, 5 * mib, 15 * mib, 16 * mib, last}}};
    if (drive.mounted())
        places.append({"whole seconds", drive.path(QStringLiteral("films")), {0, 15 * mib, last}});
    else
        std::fprintf(stderr, "no file system of whole seconds: %s\n", qPrintable(drive.skipReason()));

    for (const Place &place : places) {
        for (const qint64 offset : place.offsets) {
            SCOPED_TRACE(QStringLiteral("%1, killed after the write at %2").arg(QString::fromLatin1(place.what)).arg(offset).toStdString());
            const QString folder = place.folder + QStringLiteral("-%1").arg(offset);
            const QString film = folder + QStringLiteral("/Film.mp4");
            const QString second = folder + QStringLiteral("/Film (second name).mp4");
            ASSERT_TRUE(QDir().mkpath(folder) && QFile::copy(original, film));
            ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
            const ino_t inode = writeBackSessionStatus(film).st_ino;
            const QByteArray optimized = killWriteBack(film, offset);
            ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write\n" << session.log().toStdString();
            ASSERT_NE(vltest::fileHash(film), optimized);

            ASSERT_TRUE(session.start());
            ASSERT_TRUE(waitForTheWriteBackToEnd()) << session.log().toStdString();
            EXPECT_EQ(vltest::fileHash(film), optimized) << session.log().toStdString();
            EXPECT_EQ(vltest::fileHash(second), optimized);
            EXPECT_EQ(writeBackSessionStatus(film).st_ino, inode);
            EXPECT_EQ(writeBackSessionStatus(film).st_nlink, 2u);
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                      (QStringList{QStringLiteral("Film (second name).mp4"), QStringLiteral("Film.mp4")}));
            EXPECT_EQ(vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), film,
                                                             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")})
                          .err,
                      QByteArray());
            ASSERT_TRUE(session.quit());
        }
    }
}

// The drive comes back under another device number (a USB stick plugged
// into another port, a share mounted again after another mount took its
// number), at the same mount point with the same inode and bytes: the next
// launch knows the file by its file system and inode, and finishes the
// write-back into it; nothing is kept beside it.
TEST_F(WriteBackSessionTest, AWriteBackIsFinishedOnItsDriveBackUnderAnotherDeviceNumber)
{
    WriteBackSessionReattachedDrive stick(outside.filePath(QStringLiteral("stick")));
    WriteBackSessionFuseMounts fuse;
    struct Drive {
        const char *what;
        QString folder;
        std::function<bool()> reattach;
    };
    QList<Drive> drives;
    ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
    if (stick.mounted())
        drives.append({"ext4 on another loop device", stick.path(QStringLiteral("films")), [&] { return stick.reattachElsewhere(); }});
    else
        std::fprintf(stderr, "no ext4 drive: %s\n", qPrintable(stick.skipReason()));
    const QString source = session.path(QStringLiteral("share-source"));
    const QString share = session.path(QStringLiteral("share"));
    if (vltest::haveProgram(QStringLiteral("bindfs")) && QFileInfo::exists(QStringLiteral("/dev/fuse")) && fuse.mount(source, share))
        drives.append({"FUSE mounted again after another mount took its number", share + QStringLiteral("/films"), [&] {
                           // Other tests mount and unmount beside this one: where one of them took the
                           // number and gave it back meanwhile, the share is mounted again.
                           const dev_t before = writeBackSessionStatus(share).st_dev;
                           for (int attempt = 0; attempt < 5; ++attempt) {
                               if (!fuse.unmount(share)
                                   || !fuse.mount(session.path(QStringLiteral("other-source")),
                                                  session.path(QStringLiteral("other-share-%1").arg(attempt)))
                                   || !fuse.mount(source, share))
                                   return false;
                               if (writeBackSessionStatus(share).st_dev != before)
                                   break;
                           }
                           return true;
                       }});
    if (drives.isEmpty())
        GTEST_SKIP() << "neither a loop device nor bindfs can be had here";
    const QString original = session.path(QStringLiteral("noise.mp4"));
    ASSERT_TRUE(copyNoiseFilm(original));
    for (const Drive &drive : drives) {
        SCOPED_TRACE(drive.what);
        const QString film = drive.folder + QStringLiteral("/Film.mp4");
        const QString second = drive.folder + QStringLiteral("/Film (second name).mp4");
        ASSERT_TRUE(QDir().mkpath(drive.folder) && QFile::copy(original, film));
        ::chown(QFile::encodeName(drive.folder).constData(), user->uid, user->gid);
        ::chown(QFile::encodeName(film).constData(), user->uid, user->gid);
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        const struct stat before = writeBackSessionStatus(film);
        const QByteArray optimized = killWriteBack(film, 5 << 20);
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
        ASSERT_TRUE(drive.reattach());
        const struct stat after = writeBackSessionStatus(film);
        ASSERT_NE(after.st_dev, before.st_dev) << "the drive is back under the same device number";
        ASSERT_EQ(after.st_ino, before.st_ino);

        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForTheWriteBackToEnd()) << session.log().toStdString();
        EXPECT_EQ(vltest::fileHash(film), optimized) << session.log().toStdString();
        EXPECT_EQ(vltest::fileHash(second), optimized);
        EXPECT_EQ(QDir(drive.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{QStringLiteral("Film (second name).mp4"), QStringLiteral("Film.mp4")}));
        ASSERT_TRUE(session.quit());
    }
}

// A log-out ends the program while it writes back onto a stick, and the
// next launch comes while the stick is unplugged (its mount point left
// empty): the launch decides nothing (no "missing", no copy moved) and tells
// the user at once that the film is half-written and is finished once its
// drive is back. The running program watches the mounts: the stick plugged
// in again, at its old place or at another (as a desktop mounts it while the
// old name is still taken), the film there is finished without being opened.
// Back at its old place later, opened there, nothing false is said of it.
TEST_F(WriteBackSessionTest, AWriteBackWaitingForItsDriveIsToldAndFinishedWhereverTheDriveComesBack)
{
    ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "back at another mount point" : "back at its old place");
        const QString point = outside.filePath(elsewhere ? QStringLiteral("STICK-b") : QStringLiteral("STICK-a"));
        WriteBackSessionReattachedDrive stick(point);
        if (!stick.mounted())
            GTEST_SKIP() << "no ext4 drive: " << stick.skipReason().toStdString();
        const QString folder = stick.path(QStringLiteral("films"));
        const QString film = folder + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(linkedNoiseFilm(film));
        for (const QString &path : {folder, film})
            ::chown(QFile::encodeName(path).constData(), user->uid, user->gid);
        const QByteArray optimized = killWriteBack(film, 17 << 20, true);
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write\n" << session.log().toStdString();
        ASSERT_NE(vltest::fileHash(film), optimized);
        ASSERT_TRUE(stick.unmount());

        SignalRecorder recorder;
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                          QStringLiteral("Error"), &recorder, SLOT(error(QString))));
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the user to be told the film waits for its drive"), [&] {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
                return error.startsWith(film + QStringLiteral(" is half-written")) && error.contains(QLatin1String("drive is back"));
            });
        })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(writeBackSessionListedCopy(session).isEmpty()) << "the write-back waits for its drive";
        for (const char *never : {"missing or incomplete", "kept as", "may be incomplete"})
            EXPECT_FALSE(recorder.errors.join(QLatin1Char('\n')).contains(QLatin1String(never)))
                << recorder.errors.join(QLatin1Char('\n')).toStdString();

        const QString place = elsewhere ? point + QStringLiteral("-1") : point;
        const QString there = place + QStringLiteral("/films/Film.mp4");
        ASSERT_TRUE(stick.mountAt(place));
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the film to be finished where its drive is"), [&] {
            return writeBackSessionListedCopy(session).isEmpty() && vltest::fileHash(there) == optimized;
        })) << session.log().toStdString();
        EXPECT_EQ(vltest::fileHash(place + QStringLiteral("/films/Film (second name).mp4")), optimized);
        EXPECT_EQ(QDir(place + QStringLiteral("/films")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{QStringLiteral("Film (second name).mp4"), QStringLiteral("Film.mp4")}));
        if (elsewhere) {
            // Finished at another place, it is told where.
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the user to be told where the film was finished"), [&] {
                return recorder.errors.join(QLatin1Char('\n')).contains(there + QStringLiteral(" is whole again"));
            })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
            // Back at its old place: opened there, it is whole, and nothing is said of it.
            ASSERT_TRUE(stick.unmount(place));
            ASSERT_TRUE(stick.mountAt(point));
            recorder.errors.clear();
            ASSERT_FALSE(session.openVideo(film).isEmpty()) << session.log().toStdString();
            vltest::handlePostedEvents();
            EXPECT_EQ(vltest::fileHash(film), optimized);
            EXPECT_TRUE(recorder.errors.isEmpty()) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        }
        ASSERT_TRUE(session.quit());
    }
}

// A write-back the next launch cannot finish is never silent: with the
// journal of temporaries a symbolic link (never followed to write), the
// launch says at once (the Error signal) that the file may be incomplete and
// where the whole copy is, moved out of the hidden folder beside it; the file
// is left as it is. A later launch says it again.
TEST_F(WriteBackSessionTest, AWriteBackOfAJournalThatIsALinkIsToldAndItsCopyKeptInSight)
{
    const QString film = session.path(QStringLiteral("films/Film.mp4"));
    ASSERT_TRUE(linkedNoiseFilm(film));
    const QByteArray optimized = killWriteBack(film, 5 << 20);
    ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
    const QByteArray damaged = vltest::fileHash(film);
    const QString journal = writeBackSessionJournal(session);
    const QString elsewhere = session.path(QStringLiteral("elsewhere.journal"));
    ASSERT_TRUE(QFile::rename(journal, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, journal));

    SignalRecorder recorder;
    ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                      QStringLiteral("Error"), &recorder, SLOT(error(QString))));
    ASSERT_TRUE(session.start());
    const QString kept = session.path(QStringLiteral("films/Film-1.mp4"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch to say the film may be incomplete and where its copy is"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
            return error.startsWith(film + QStringLiteral(" may be incomplete")) && error.contains(QStringLiteral("kept as ") + kept);
        });
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                            [&](const QString &error) { return error.contains(QStringLiteral("is a symbolic link")); }));
    EXPECT_EQ(vltest::fileHash(kept), optimized);
    EXPECT_EQ(vltest::fileHash(film), damaged) << "nothing is written through a journal that is a link";
    EXPECT_TRUE(QFileInfo(journal).isSymLink());
    ASSERT_TRUE(session.quit());

    // The next launch says it again, with the film, while it is not whole.
    recorder.errors.clear();
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.listVideos(), QStringList());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch to say the journal is a link and the film may be incomplete"), [&] {
        const QString told = recorder.errors.join(QLatin1Char('\n'));
        return told.contains(QStringLiteral("is a symbolic link"))
               && told.contains(film + QStringLiteral(" may be incomplete")) && told.contains(QStringLiteral("kept as ") + kept);
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(recorder.errors.filter(film + QStringLiteral(" may be incomplete")).size(), 1) << "once in a launch";
    ASSERT_TRUE(session.quit());
}

// Another program writes into the film while it is optimised and puts its
// modification time back, as tag editors that keep the file's date do: at
// the moment the optimiser opens it (a film with a second name, and one
// without), right after the write-back read its former content, and between
// two steps of the write-back. The edit is never written over: the job fails
// and says so, the film keeping the edit; where the write-back had begun,
// the film is named incomplete and the whole copy kept beside it.
TEST_F(WriteBackSessionTest, AnEditWithItsTimePutBackIsNeverWrittenOver)
{
    const qint64 mib = 1 << 20;
    const QString original = session.path(QStringLiteral("noise.mp4"));
    ASSERT_TRUE(copyNoiseFilm(original));
    const QByteArray edit = "another program's tag, its time put back";
    const struct {
        const char *what;
        bool secondName;
        QString call;
        std::function<bool(const QString &call, bool &tagsWritten)> isTheMoment;
        qint64 editAt;
        bool begun;
    } cases[] = {
        {"as the optimiser opens it", true, QStringLiteral("openat"),
         [](const QString &call, bool &tagsWritten) {
             if (call.contains(QLatin1String("O_RDWR")))
                 tagsWritten = true;
             return tagsWritten && call.contains(QLatin1String("O_RDONLY"));
         },
         64, false},
        {"as the optimiser opens it, without a second name", false, QStringLiteral("openat"),
         [](const QString &call, bool &tagsWritten) {
             if (call.contains(QLatin1String("O_RDWR")))
                 tagsWritten = true;
             return tagsWritten && call.contains(QLatin1String("O_RDONLY"));
         },
         64, false},
        {"after the write-back read its former content", true, QStringLiteral("fallocate"),
         [](const QString &, bool &) { return true; }, 64, false},
        {"between two steps of the write-back", true, QStringLiteral("pwrite64"),
         [mib](const QString &call, bool &) {
             const auto write = vltest::StoppedCalls::writeOf(call);
             return write && write->offset == 15 * mib && write->size > 0;
         },
         16 * mib + 100, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = session.path(QStringLiteral("edited-%1").arg(int(&c - cases)));
        const QString film = folder + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(QDir().mkpath(folder) && QFile::copy(original, film));
        if (c.secondName) {
            ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(folder + QStringLiteral("/Link.mp4")).constData()), 0);
        }
        ASSERT_TRUE(session.start());
        SignalRecorder recorder;
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                          QStringLiteral("Error"), &recorder, SLOT(error(QString))));
        const QString video = session.openVideo(film);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))), QString());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
        vltest::StoppedCalls calls(c.call);
        ASSERT_TRUE(calls.attach({film}, session.pid()));
        ASSERT_EQ(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        bool tagsWritten = false;
        bool edited = false;
        for (std::optional<QString> call = calls.next(); call; call = calls.next()) {
            if (c.isTheMoment(*call, tagsWritten)) {
                struct stat before = writeBackSessionStatus(film);
                QFile file(film);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(c.editAt));
                file.write(edit);
                file.close();
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(film).constData(), times, 0), 0);
                edited = true;
                break;
            }
            calls.resume();
        }
        ASSERT_TRUE(edited) << "the program never came to that moment";
        ASSERT_TRUE(calls.detach());
        EXPECT_EQ(session.waitForStatus(video, 5), 6) << session.log().toStdString();
        const QString error = session.property(video, QStringLiteral("ErrorText")).toString();
        QFile file(film);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && file.seek(c.editAt));
        EXPECT_EQ(file.read(edit.size()), edit) << "the edit was written over";
        const QString kept = folder + QStringLiteral("/Film-1.mp4");
        if (c.begun) {
            EXPECT_TRUE(error.contains(film + QStringLiteral(" is incomplete")) && error.contains(QStringLiteral("kept as ") + kept))
                << error.toStdString();
            EXPECT_EQ(vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), kept}).exitCode, 0);
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the user to be told at once"), [&] {
                return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                                   [&](const QString &told) { return told.contains(film + QStringLiteral(" is incomplete")); });
            }));
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("changed while it was optimized"))) << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(kept));
        }
        EXPECT_TRUE(writeBackSessionListedCopy(session).isEmpty()) << "nothing is left to finish";
        ASSERT_TRUE(session.quit());
    }
}

// The launch's clean-up runs beside the program: held up here (the journal
// of temporaries locked by another program), the program answers over
// D-Bus, and a second `vidlore FILE` hands its file over and ends at once.
// The file handed over is the one whose write-back the clean-up finishes: it
// opens once it is whole.
TEST_F(WriteBackSessionTest, TheLaunchCleanUpRunsWhileTheProgramAnswers)
{
    const QString film = session.path(QStringLiteral("films/Film.mp4"));
    ASSERT_TRUE(linkedNoiseFilm(film));
    const QByteArray optimized = killWriteBack(film, 5 << 20);
    ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";

    const int journal = ::open(QFile::encodeName(writeBackSessionJournal(session)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(journal, 0);
    ASSERT_EQ(::flock(journal, LOCK_EX), 0);
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.listVideos(), QStringList());
    QProcess second;
    second.setProcessEnvironment(session.environment());
    const VidloreSession::User as = *user;
    second.setChildProcessModifier([as] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
            ::_exit(126);
    });
    second.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("--headless"), film});
    ASSERT_TRUE(second.waitForFinished(vltest::remainingMs()));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_NE(vltest::fileHash(film), optimized) << "still held up";
    EXPECT_EQ(session.listVideos(), QStringList()) << "nothing opens before the clean-up ends";

    ::flock(journal, LOCK_UN);
    ::close(journal);
    ASSERT_TRUE(waitForTheWriteBackToEnd());
    EXPECT_EQ(vltest::fileHash(film), optimized);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the file handed over to be listed"), [&] { return session.listVideos().size() == 1; }));
    const QString video = session.listVideos().first();
    EXPECT_EQ(session.property(video, QStringLiteral("FileURL")).toString(), film);
    EXPECT_EQ(session.property(video, QStringLiteral("ErrorText")).toString(), QString());
    ASSERT_TRUE(session.quit());
}

// Killed again while the next launch finishes the write-back (held until
// strace watches it, then stopped right after its second write), the launch
// after finishes it all the same.
TEST_F(WriteBackSessionTest, AWriteBackKilledAgainWhileTheNextLaunchFinishesItIsFinishedLater)
{
    const QString film = session.path(QStringLiteral("films/Film.mp4"));
    const QString second = session.path(QStringLiteral("films/Film (second name).mp4"));
    ASSERT_TRUE(linkedNoiseFilm(film));
    const QByteArray optimized = killWriteBack(film, 20 << 20);
    ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";

    const int journal = ::open(QFile::encodeName(writeBackSessionJournal(session)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(journal, 0);
    ASSERT_EQ(::flock(journal, LOCK_EX), 0);
    ASSERT_TRUE(session.start());
    vltest::StoppedCalls writes;
    ASSERT_TRUE(writes.attach({film}, session.pid()));
    ::flock(journal, LOCK_UN);
    ::close(journal);
    int seen = 0;
    for (std::optional<QString> call = writes.next(); call; call = writes.next()) {
        if (++seen == 2)
            break;
        writes.resume();
    }
    ASSERT_EQ(seen, 2) << "the next launch did not write into the film";
    writes.kill();
    ASSERT_TRUE(session.waitForExit());
    ASSERT_NE(vltest::fileHash(film), optimized);

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForTheWriteBackToEnd()) << session.log().toStdString();
    EXPECT_EQ(vltest::fileHash(film), optimized) << session.log().toStdString();
    EXPECT_EQ(vltest::fileHash(second), optimized);
    EXPECT_EQ(QDir(session.path(QStringLiteral("films"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Film (second name).mp4"), QStringLiteral("Film.mp4")}));
    ASSERT_TRUE(session.quit());
}

// On an exFAT drive (no rename that keeps a file at the name, no hard
// links) a file the user saves at the output's name right after the program
// claimed it, just before the output is renamed there, stays: a conversion
// takes the next free name, and Update and Rename fails saying the name is
// taken, its file left where it was.
TEST_F(WriteBackSessionTest, AFileSavedAtTheNameJustBeforeTheRenameStaysOnExFat)
{
    const std::unique_ptr<vltest::ExFatDrive> stick = exFatStick();
    if (!stick->mounted())
        GTEST_SKIP() << stick->skipReason().toStdString();
    const vltest::ExFatDrive &drive = *stick;
    const QString source = session.makeMovie(QStringLiteral("in/Film.mkv"));
    ASSERT_FALSE(source.isEmpty());
    const QString films = drive.path(QStringLiteral("films"));
    ASSERT_TRUE(QDir().mkpath(films));
    const QString own = films + QStringLiteral("/Own.mp4");
    ASSERT_TRUE(vltest::makeMovie(own));
    ASSERT_TRUE(session.start());

    const struct {
        const char *what;
        QString file;
        QString preset;
        QString destination;
        QString name;
        qint64 status;
    } cases[] = {
        {"a conversion", source, QStringLiteral("VLPresetPassthrough"), drive.path(QStringLiteral("out")), QStringLiteral("Film.m4v"), 5},
        {"Update and Rename", own, QStringLiteral("VLPresetUpdateRename"), drive.path(QStringLiteral("renamed")),
         QStringLiteral("Renamed.mp4"), 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(c.destination));
        const QString target = c.destination + QLatin1Char('/') + c.name;
        const QString video = session.openVideo(c.file);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Preset"), c.preset)), QString());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Destination"), c.destination)), QString());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("FileName"), c.name)), QString());
        vltest::StoppedCalls opens(QStringLiteral("openat"));
        ASSERT_TRUE(opens.attach({c.destination, target}, session.pid()));
        ASSERT_EQ(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        bool saved = false;
        for (std::optional<QString> call = opens.next(); call && !saved; call = opens.next()) {
            // The name claimed by an empty file of the program's own: the
            // user saves over it before the output is renamed there.
            if (call->contains(c.name + QLatin1Char('"')) && call->contains(QLatin1String("O_EXCL"))) {
                QFile file(target);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("the user's own, saved just now");
                saved = true;
                break;
            }
            opens.resume();
        }
        ASSERT_TRUE(saved) << "the program never claimed " << target.toStdString();
        ASSERT_TRUE(opens.detach());
        EXPECT_EQ(session.waitForStatus(video, 5), c.status) << session.log().toStdString();
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the user's own, saved just now"));
        if (c.status == 5) {
            const QString taken = c.destination + QStringLiteral("/Film-1.m4v");
            EXPECT_EQ(session.property(video, QStringLiteral("OutputURL")).toString(), taken);
            EXPECT_EQ(vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), taken}).exitCode, 0);
        } else {
            EXPECT_TRUE(session.property(video, QStringLiteral("ErrorText")).toString().contains(QLatin1String("already exists")))
                << session.property(video, QStringLiteral("ErrorText")).toString().toStdString();
            EXPECT_TRUE(QFileInfo::exists(c.file)) << "the file stays where it was";
        }
    }
    ASSERT_TRUE(session.quit());
}

// Where no user attributes can be stored (an exFAT drive, and many network
// shares), an optimised copy the launch keeps beside its file is in the
// record of the program's writes: a watched folder never takes it for a new
// video.
TEST_F(WriteBackSessionTest, ACopyKeptWhereNoAttributesAreStoredIsInTheRecordOfWrites)
{
    const std::unique_ptr<vltest::ExFatDrive> stick = exFatStick();
    if (!stick->mounted())
        GTEST_SKIP() << stick->skipReason().toStdString();
    const vltest::ExFatDrive &drive = *stick;
    // A write-back of an ended session whose file is gone since.
    const QString optimizing = drive.path(QStringLiteral(".vidlore-optimize-Ab12Cd"));
    const QString copy = optimizing + QStringLiteral("/Film.m4v");
    ASSERT_TRUE(QDir().mkpath(optimizing));
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the optimized copy");
        const QString journal = writeBackSessionJournal(session);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
        QFile lines(journal);
        ASSERT_TRUE(lines.open(QIODevice::WriteOnly));
        lines.write("+ d 999999999:1 " + QFile::encodeName(optimizing).toPercentEncoding() + "\n+ w 999999999:1 "
                    + QFile::encodeName(copy).toPercentEncoding() + ' '
                    + QFile::encodeName(drive.path(QStringLiteral("Film.m4v"))).toPercentEncoding() + " 18 dev=1 ino=2 orig=40\n");
    }
    SignalRecorder recorder;
    ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                      QStringLiteral("Error"), &recorder, SLOT(error(QString))));
    ASSERT_TRUE(session.start());
    const QString kept = drive.path(QStringLiteral("Film-1.m4v"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch to say where the copy is kept"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                           [&](const QString &error) { return error.contains(QStringLiteral("kept as ") + kept); });
    }));
    QFile record(session.stateHome() + QStringLiteral("/vidlore/written-files.record"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QStringList recorded;
    for (const VLWrittenFileRecord::Entry &entry : VLWrittenFileRecord::parse(record.readAll()))
        recorded.append(entry.location);
    EXPECT_TRUE(recorded.contains(kept)) << recorded.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(session.quit());
}

#ifdef VL_STALLED_FS_PATH
// Killed inside a write of the write-back on a FUSE drive that hands writes
// straight to its daemon (direct_io), which cuts each write into requests at
// the pages of the program's buffer: the kill lands while the daemon holds
// the first request of the write at 5 MiB, so the write ends where that
// request did. The next launch finishes the film: the write stopped at a
// page of the file, never inside one.
TEST_F(WriteBackSessionTest, AWriteBackKilledInsideAWriteOnAFuseDriveIsFinished)
{
    const QString backing = outside.filePath(QStringLiteral("backing"));
    const QString point = outside.filePath(QStringLiteral("share"));
    ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
    QDir().mkpath(backing + QStringLiteral("/films"));
    ::chmod(QFile::encodeName(backing).constData(), 0755);
    ::chown(QFile::encodeName(backing + QStringLiteral("/films")).constData(), user->uid, user->gid);
    vltest::StalledFsMount drive({QStringLiteral("--backing"), backing, QStringLiteral("--stall"), QStringLiteral("write"),
                                  QStringLiteral("--deaf")},
                                 point);
    if (!drive.mounted())
        GTEST_SKIP() << "no FUSE here";
    const QString film = point + QStringLiteral("/films/Film.mp4");
    ASSERT_TRUE(copyNoiseFilm(film));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(point + QStringLiteral("/films/Film (second name).mp4")).constData()), 0);
    ASSERT_EQ(::chown(QFile::encodeName(film).constData(), user->uid, user->gid), 0);

    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(film);
    ASSERT_FALSE(video.isEmpty());
    ASSERT_TRUE(errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))).isEmpty());
    ASSERT_TRUE(errorName(session.setProperty(video, QStringLiteral("Optimize"), true)).isEmpty());
    vltest::StoppedCalls calls(QStringLiteral("pwrite64"));
    ASSERT_TRUE(calls.attach({film}, session.pid()));
    ASSERT_TRUE(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))).isEmpty());
    bool stopped = false;
    for (std::optional<QString> call = calls.next(); call; call = calls.next()) {
        const auto write = vltest::StoppedCalls::writeOf(*call);
        if (write && write->offset == (qint64(4) << 20) && write->size > 0) {
            stopped = true;
            break;
        }
        calls.resume();
    }
    ASSERT_TRUE(stopped) << session.log().toStdString();
    const QString copy = writeBackSessionListedCopy(session);
    ASSERT_FALSE(copy.isEmpty());
    const QByteArray optimized = vltest::fileHash(copy);
    // The next write's first request is held by the drive when the kill comes.
    ASSERT_TRUE(drive.armAndWait());
    ASSERT_TRUE(calls.detach());
    QByteArray said;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the drive to hold a write"), [&] {
        drive.process().waitForReadyRead(20);
        said += drive.process().readAllStandardOutput();
        return said.contains("stalled");
    }));
    ::kill(pid_t(session.pid()), SIGKILL);
    drive.release();
    session.waitForExit();
    QFile::remove(session.stateHome() + QStringLiteral("/vidlore/videos.cbor"));
    ASSERT_NE(vltest::fileHash(film), optimized);

    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForTheWriteBackToEnd()) << session.log().toStdString();
    EXPECT_EQ(vltest::fileHash(film), optimized) << session.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(point + QStringLiteral("/films/Film-1.mp4"))) << session.log().toStdString();
    ASSERT_TRUE(session.quit());
}
#endif

} // namespace
