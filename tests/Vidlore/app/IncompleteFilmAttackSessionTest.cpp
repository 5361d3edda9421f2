// Attacks on the record of incomplete films, on the real program run as an
// ordinary user: three launches after each actor, the record settled by the
// user's own hand, a stale or planted record.
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "WriteBackSessionFixture.h"

#include <VLMedia/files/VLFileSystemIdentity.h>
#include <VLMedia/files/VLIncompleteFilms.h>
#include <VLMedia/files/VLIncompleteFilmsLine.h>
#include <VLMedia/files/VLIncompleteFilmsTelling.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWriteBackRecord.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>

using vltest::VidloreSession;

namespace {

class IncompleteFilmAttackSessionTest : public vltest::NoiseFilmSessionFixture {
protected:
    // The film, linked, killed during its write-back; the optimised hash.
    QByteArray killedFilm(bool group = false)
    {
        const QString films = outside.filePath(QStringLiteral("films"));
        QDir().mkpath(films);
        ::chown(QFile::encodeName(films).constData(), user->uid, group ? 4242 : user->gid);
        if (group)
            ::chmod(QFile::encodeName(films).constData(), 02775);
        return killedFilmIn(films);
    }
    // The same in the folder `films` (there already), the user's film with
    // a second name beside it ("Film.mp4", "Film (second name).mp4"),
    // killed where `offset` says (Kill).
    QByteArray killedFilmIn(const QString &films, qint64 offset = qint64(5) << 20)
    {
        folder = films;
        film = folder + QStringLiteral("/Film.mp4");
        second = folder + QStringLiteral("/Film (second name).mp4");
        return killedNoiseCopy(film, offset);
    }
    // The exit code of the shell `script` with `arguments` ($1...), run as
    // uid 4242, the other user of a group folder.
    static int asOtherUser(const QString &script, const QStringList &arguments)
    {
        return vltest::run(QStringLiteral("setpriv"),
                           QStringList{QStringLiteral("--reuid=4242"), QStringLiteral("--regid=4242"),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                                       QStringLiteral("-c"), script, QStringLiteral("sh")}
                               + arguments)
            .exitCode;
    }
    // The Error signals of the program, from its next start on.
    void recordErrors(SignalRecorder &recorder)
    {
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
    }

    // One launch: what it told (over D-Bus) once anything opened answered.
    QString launch(const std::function<void()> &beforeQuit = {})
    {
        return launchOpeningNoise(beforeQuit, nullptr, &openedAfter);
    }

    QString folder;
    QString film;
    QString second;
    qint64 openedAfter = 0;
};

// The key deleted: three launches tell it; then the user puts the kept copy
// into the film (cp, same inode), and a stale record put back after that
// says nothing false.
TEST_F(IncompleteFilmAttackSessionTest, KeyDeletedToldEveryLaunchThenSettledByTheUser)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QByteArray damaged = vltest::fileHash(film);
    QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
    const QString kept = folder + QStringLiteral("/Film-1.mp4");
    QByteArray record;
    for (int n = 1; n <= 3; ++n) {
        const QString told = launch();
        std::fprintf(stderr, "launch %d told:\n%s\n", n, qPrintable(told));
        EXPECT_TRUE(told.contains(film) && told.contains(kept)) << n << told.toStdString();
        EXPECT_EQ(vltest::fileHash(film), damaged);
        EXPECT_EQ(vltest::fileHash(kept), optimized);
        QFile file(state + QLatin1Char('/') + VLIncompleteFilms::fileName());
        if (n == 1 && file.open(QIODevice::ReadOnly))
            record = file.readAll();
    }
    ASSERT_FALSE(record.isEmpty());
    // The user mends it.
    ASSERT_EQ(vltest::run(QStringLiteral("cp"), {kept, film}).exitCode, 0);
    const QString settled = launch();
    std::fprintf(stderr, "after cp told:\n%s\n", qPrintable(settled));
    EXPECT_FALSE(settled.contains(film + QStringLiteral(" "))) << settled.toStdString();
    EXPECT_FALSE(QFileInfo::exists(state + QLatin1Char('/') + VLIncompleteFilms::fileName()));
    // A stale copy of the record put back.
    {
        QFile file(state + QLatin1Char('/') + VLIncompleteFilms::fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record);
    }
    ::chown(QFile::encodeName(state + QLatin1Char('/') + VLIncompleteFilms::fileName()).constData(), user->uid, user->gid);
    const QString stale = launch();
    std::fprintf(stderr, "stale record told:\n%s\n", qPrintable(stale));
    EXPECT_FALSE(stale.contains(QStringLiteral("incomplete"))) << stale.toStdString();
    EXPECT_EQ(vltest::fileHash(film), optimized);
}

// The film deleted (both names): the record ends, nothing told after. The
// film replaced by the kept copy (mv), as the notice suggests: its second
// name still holds the half-written file, so each launch tells that name
// until it too is replaced; then the record ends.
TEST_F(IncompleteFilmAttackSessionTest, KeyDeletedThenTheFilmReplacedOrDeleted)
{
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "deleted");
        const QByteArray optimized = killedFilm();
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
        const QString kept = folder + QStringLiteral("/Film-1.mp4");
        const QString first = launch();
        EXPECT_TRUE(first.contains(kept)) << first.toStdString();
        if (replace) {
            ASSERT_TRUE(vltest::run(QStringLiteral("mv"), {kept, film}).exitCode == 0);
        } else {
            QFile::remove(film);
            QFile::remove(second);
        }
        EXPECT_TRUE(first.contains(second)) << "the first notice names every name: " << first.toStdString();
        for (int n = 1; n <= 2 && replace; ++n) {
            const QString told = launch();
            std::fprintf(stderr, "after mv launch %d told:\n%s\n", n, qPrintable(told));
            EXPECT_TRUE(told.contains(second) && told.contains(QStringLiteral("half-written"))) << told.toStdString();
        }
        if (replace) {
            ASSERT_EQ(vltest::run(QStringLiteral("cp"), {film, second}).exitCode, 0);
        }
        for (int n = 1; n <= 2; ++n) {
            const QString told = launch();
            std::fprintf(stderr, "after %s launch %d told:\n%s\n", replace ? "mv and cp" : "rm", n, qPrintable(told));
            EXPECT_FALSE(told.contains(film)) << told.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(state + QLatin1Char('/') + VLIncompleteFilms::fileName()));
        if (replace) {
            EXPECT_EQ(vltest::fileHash(film), optimized);
            EXPECT_EQ(vltest::fileHash(second), optimized);
        }
        QDir(folder).removeRecursively();
        QFile::remove(state + QStringLiteral("/videos.cbor"));
    }
}

// Another user of a 2775 group folder renames the user's half-written film
// and puts a file of theirs at its name, or moves it with all its names into
// a sub-folder: not proven gone, so each launch tells it, with where its
// copy is, until the user settles it: the renamed file made whole (the copy
// written into it), or the copy of the film moved away taken.
TEST_F(IncompleteFilmAttackSessionTest, AnotherUserRenamesTheIncompleteFilmAway)
{
    const struct {
        const char *what;
        const char *script;
        const char *told;
        bool renamedInPlace;
    } cases[] = {
        {"renamed, theirs at its name", "mv \"$1\" \"$1.old\" && echo theirs > \"$1\"", "Film.mp4.old", true},
        {"moved with both names into a sub-folder",
         "cd \"$(dirname \"$1\")\" && mkdir theirs && mv \"$1\" \"$2\" theirs/", "someone moved or removed it", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray optimized = killedFilm(true);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
        const QString kept = folder + QStringLiteral("/Film-1.mp4");
        const QString first = launch();
        EXPECT_TRUE(first.contains(kept)) << first.toStdString();
        ASSERT_EQ(asOtherUser(QString::fromLatin1(c.script), {film, second}), 0);
        for (int n = 1; n <= 2; ++n) {
            const QString told = launch();
            std::fprintf(stderr, "after the move, launch %d told:\n%s\n", n, qPrintable(told));
            EXPECT_TRUE(told.contains(film) && told.contains(kept) && told.contains(QString::fromLatin1(c.told)))
                << told.toStdString();
        }
        if (c.renamedInPlace) {
            ASSERT_EQ(vltest::run(QStringLiteral("cp"), {kept, film + QStringLiteral(".old")}).exitCode, 0);
        } else {
            ASSERT_TRUE(QFile::rename(kept, outside.filePath(QStringLiteral("taken.mp4"))));
        }
        const QString told = launch();
        EXPECT_FALSE(told.contains(film + QLatin1Char(' '))) << told.toStdString();
        QDir(folder).removeRecursively();
        QFile::remove(outside.filePath(QStringLiteral("taken.mp4")));
        QFile::remove(state + QStringLiteral("/videos.cbor"));
    }
}

// Another user of a 2775 group folder moves every name of the user's
// half-written film into a private folder of theirs while its write-back is
// cut short (its key intact), and may put a file of theirs at its name: the
// film is finished through the second name in its hidden folder, and given a
// name beside its old one before that folder goes, so that the user is told
// where the whole film is and can reach it, and whose the file at its name
// is; later launches say nothing more.
TEST_F(IncompleteFilmAttackSessionTest, EveryNameMovedIntoAnotherUsersFolderLeavesTheFilmReachable)
{
    for (const bool fileAtName : {false, true}) {
        SCOPED_TRACE(fileAtName ? "a file of theirs put at its name" : "nothing at its name");
        const QByteArray optimized = killedFilm(true);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        ASSERT_EQ(asOtherUser(QStringLiteral("cd \"$(dirname \"$1\")\" && mkdir -m 700 theirs && mv \"$1\" \"$2\" theirs/")
                                  + (fileAtName ? QStringLiteral(" && echo theirs > \"$1\"") : QString()),
                              {film, second}),
                  0);
        const QString kept = folder + QStringLiteral("/Film-1.mp4");
        const QString told = launch();
        std::fprintf(stderr, "after the move told:\n%s\n", qPrintable(told));
        EXPECT_EQ(vltest::fileHash(kept), optimized) << told.toStdString() << "\n" << session.log().toStdString();
        EXPECT_EQ(vltest::fileHash(folder + QStringLiteral("/theirs/Film.mp4")), optimized);
        EXPECT_TRUE(told.contains(film + QStringLiteral(" was moved or deleted")) && told.contains(QStringLiteral("is now also at ") + kept))
            << told.toStdString();
        EXPECT_EQ(told.contains(QStringLiteral("Whatever is at ") + film + QStringLiteral(" now is another file, someone else's")),
                  fileAtName)
            << told.toStdString();
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden), QStringList());
        const QString later = launch();
        EXPECT_FALSE(later.contains(film)) << later.toStdString();
        vltest::run(QStringLiteral("rm"), {QStringLiteral("-rf"), folder});
        QFile::remove(state + QStringLiteral("/videos.cbor"));
    }
}

// A write-back killed after its last byte (the film whole, its record
// open), then the film moved to another drive (copied, then every name of it
// deleted): the file the hidden folder still names is the only one here that
// is whole. It is kept beside the film and told as the whole one; the copy
// on the other drive, made before the launch could look, may be whole or
// not. A later launch finds it still there and says nothing more.
TEST_F(IncompleteFilmAttackSessionTest, AWholeFilmMovedAwayKeepsItsOnlyCopyHere)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QString copy = vltest::writeBackSessionListedCopy(session);
    ASSERT_FALSE(copy.isEmpty());
    // As the kill had come right after the last byte written back.
    ASSERT_EQ(vltest::run(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=%1").arg(user->uid), QStringLiteral("--regid=%1").arg(user->gid),
                           QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("dd if=\"$0\" of=\"$1\" conv=notrunc bs=1M status=none && truncate -r \"$0\" \"$1\""),
                           copy, film})
                  .exitCode,
              0);
    ASSERT_EQ(vltest::fileHash(film), optimized);
    const QString moved = outside.filePath(QStringLiteral("other-drive-Film.mp4"));
    ASSERT_TRUE(QFile::copy(film, moved));
    ASSERT_TRUE(QFile::remove(film));
    ASSERT_TRUE(QFile::remove(second));
    const QString kept = folder + QStringLiteral("/Film-1.mp4");
    const QString told = launch();
    EXPECT_EQ(vltest::fileHash(kept), optimized) << told.toStdString() << "\n" << session.log().toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("is kept as ") + kept) && told.contains(QStringLiteral("may be incomplete"))
                && !told.contains(QStringLiteral(" is incomplete")))
        << told.toStdString();
    const QString later = launch();
    EXPECT_EQ(vltest::fileHash(kept), optimized);
    EXPECT_FALSE(later.contains(film)) << later.toStdString();
    vltest::run(QStringLiteral("rm"), {QStringLiteral("-rf"), folder});
}

// Another user of a 2775 group folder moves every name of the user's
// half-written film into a folder of theirs and puts the whole copy at its
// name (moved there, the user's own file, or copied, theirs): the name is
// whole, and the first launch after says that the half-written file's names
// left the folder by someone's hand, and that where its bytes are is not
// known; the folder of theirs is not looked into. Later launches say nothing.
TEST_F(IncompleteFilmAttackSessionTest, AnotherUserMovesEveryNameAwayAndPutsTheCopyAtItsName)
{
    const struct {
        const char *what;
        const char *put;
        const char *told;
    } cases[] = {
        {"the kept copy moved to its name", "mv Film-1.mp4 Film.mp4", "if you did not move or remove it yourself"},
        {"a copy of theirs put at its name", "cp \"$3\" Film.mp4", "put there by another user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray optimized = killedFilm(true);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
        const QString first = launch();
        ASSERT_TRUE(first.contains(folder + QStringLiteral("/Film-1.mp4"))) << first.toStdString();
        // Their own copy of the whole film (the kept one is closed to them).
        const QString theirs = outside.filePath(QStringLiteral("theirs.mp4"));
        QFile::remove(theirs);
        ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/Film-1.mp4"), theirs));
        ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0644), 0);
        const QString script = QStringLiteral("cd \"$(dirname \"$1\")\" && mkdir -m 700 theirs && mv \"$1\" \"$2\" theirs/ && ")
                               + QString::fromLatin1(c.put);
        ASSERT_EQ(asOtherUser(script, {film, second, theirs}), 0);
        ASSERT_EQ(vltest::fileHash(film), optimized);
        const QString told = launch();
        std::fprintf(stderr, "after the move told:\n%s\n", qPrintable(told));
        EXPECT_TRUE(told.contains(film + QStringLiteral(" holds its whole optimized copy now"))
                    && told.contains(QStringLiteral("is no longer in ") + folder + QStringLiteral(" under any name"))
                    && told.contains(QString::fromLatin1(c.told)) && told.contains(QStringLiteral("not known")))
            << told.toStdString();
        const QString later = launch();
        EXPECT_FALSE(later.contains(film)) << later.toStdString();
        EXPECT_FALSE(QFileInfo::exists(state + QLatin1Char('/') + VLIncompleteFilms::fileName()));
        vltest::run(QStringLiteral("rm"), {QStringLiteral("-rf"), folder});
        QFile::remove(state + QStringLiteral("/videos.cbor"));
    }
}

// The state folder backed up while a write-back ran (its journal naming
// the write-back, its key), a launch then finishes the film, and the backup
// is put back: the film is whole by its content (the SHA-256 of the copy
// the write-back began with, noted in the state folder), so nothing is told
// of it and it is left as it is. The user's edit after the finish makes it
// another film: told as possibly incomplete, never written, with what the
// user can do to settle it; done (as the user), nothing is told after.
TEST_F(IncompleteFilmAttackSessionTest, AStateFolderFromDuringTheWriteBackPutBackAfterTheFinish)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited after the finish" : "as finished");
        const QByteArray optimized = killedFilm();
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        const QString backup = outside.filePath(QStringLiteral("backup"));
        ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-a"), state, backup}).exitCode, 0);
        launch();
        ASSERT_EQ(vltest::fileHash(film), optimized) << "the first launch finishes it";
        if (edited) {
            QFile file(film);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(100) && file.write("EDIT") == 4);
        }
        const QByteArray settled = vltest::fileHash(film);
        ASSERT_EQ(vltest::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("rm -rf \"$1\" && cp -a \"$2\" \"$1\""),
                                                     QStringLiteral("sh"), state, backup})
                      .exitCode,
                  0);
        QFile::remove(state + QStringLiteral("/videos.cbor"));
        for (int n = 1; n <= 2; ++n) {
            const QString told = launch();
            std::fprintf(stderr, "restored, launch %d told:\n%s\n", n, qPrintable(told));
            EXPECT_EQ(vltest::fileHash(film), settled);
            EXPECT_EQ(told.contains(film + QLatin1Char(' ')), edited) << told.toStdString();
            EXPECT_EQ(told.contains(QStringLiteral("put a copy of it in its place")), edited) << told.toStdString();
        }
        if (edited) {
            // As the notice says, for each of its names.
            ASSERT_EQ(vltest::run(QStringLiteral("setpriv"),
                                  {QStringLiteral("--reuid=%1").arg(user->uid), QStringLiteral("--regid=%1").arg(user->gid),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("for f in \"$1\" \"$2\"; do cp \"$f\" \"$f.new\" && mv \"$f.new\" \"$f\" || exit 1; done"),
                                   QStringLiteral("sh"), film, second})
                          .exitCode,
                      0);
            const QString told = launch();
            std::fprintf(stderr, "replaced told:\n%s\n", qPrintable(told));
            EXPECT_FALSE(told.contains(film + QLatin1Char(' '))) << told.toStdString();
            EXPECT_FALSE(QFileInfo::exists(state + QLatin1Char('/') + VLIncompleteFilms::fileName()));
            EXPECT_EQ(vltest::fileHash(film), settled);
        }
        QDir(folder).removeRecursively();
        QDir(backup).removeRecursively();
        QFile::remove(state + QStringLiteral("/videos.cbor"));
        QFile::remove(state + QLatin1Char('/') + VLIncompleteFilms::fileName());
    }
}

// A new machine id: three launches each tell it, with the copy's place.
TEST_F(IncompleteFilmAttackSessionTest, NewMachineIdToldEveryLaunch)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QByteArray damaged = vltest::fileHash(film);
    QString hidden;
    for (const QString &name : QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden))
        hidden = folder + QLatin1Char('/') + name;
    ASSERT_FALSE(hidden.isEmpty());
    {
        QFile file(hidden + QLatin1Char('/') + VLWriteBack::formerContentName());
        QFile keyFile(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        VLWriteBackTrust key(keyFile.readAll(), {});
        QString reason;
        std::optional<VLWriteBackRecord> record = VLWriteBackRecord::opened(file.readAll(), &key, &reason);
        ASSERT_TRUE(record) << reason.toStdString();
        file.close();
        record->owner.machine = QStringLiteral("0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(record->sealed(key));
    }
    for (int n = 1; n <= 3; ++n) {
        const QString told = launch();
        std::fprintf(stderr, "launch %d told:\n%s\n", n, qPrintable(told));
        EXPECT_TRUE(told.contains(film) && told.contains(hidden)) << n << told.toStdString();
        EXPECT_EQ(vltest::fileHash(film), damaged);
    }
}

// The machine id itself changed (a reinstall that kept the home folder)
// after a kill during the copy or during the write-back: the launch finds
// the claim on the state folder that the killed program left under the old
// id, which it waits out (a while) before it may act. A film half-written is
// told at once all the same (which film, why, where its whole copy is), and
// by a launch that quits before the wait ends; one the copy was being made
// of is left whole, told as nothing of the kind. Nothing is written into it.
TEST_F(IncompleteFilmAttackSessionTest, ANewMachineIdTellsTheFilmWithoutWaitingForTheClaim)
{
    if (!launchUnderMachineId(QByteArray(32, 'c')))
        GTEST_SKIP() << "another machine id needs root, unshare and /etc/machine-id";
    for (const bool duringWriteBack : {false, true}) {
        SCOPED_TRACE(duringWriteBack ? "killed during the write-back" : "killed during the copy");
        // Killed under this computer's machine id.
        launchUnderMachineId({});
        const QString films = outside.filePath(QStringLiteral("films-%1").arg(duringWriteBack));
        QDir().mkpath(films);
        ::chown(QFile::encodeName(films).constData(), user->uid, user->gid);
        const QByteArray optimized = killedFilmIn(films, duringWriteBack ? qint64(5) << 20 : -1);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        const QByteArray damaged = vltest::fileHash(film);
        const QStringList hidden = QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(hidden.size(), 1);
        const QString copy = folder + QLatin1Char('/') + hidden.first() + QStringLiteral("/Film.mp4");
        ASSERT_TRUE(QFileInfo::exists(state + QStringLiteral("/session.lease"))) << "the kill leaves its claim";
        ASSERT_TRUE(launchUnderMachineId(QByteArray(32, 'c')));
        const auto toldOfTheFilm = [&](const SignalRecorder &recorder) {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &message) {
                return message.contains(film) && message.contains(copy) && message.contains(QStringLiteral("another machine id"));
            });
        };
        for (const bool quitAtOnce : {true, false}) {
            SCOPED_TRACE(quitAtOnce ? "quit at once" : "staying");
            SignalRecorder recorder;
            ASSERT_NO_FATAL_FAILURE(recordErrors(recorder));
            QElapsedTimer timer;
            timer.start();
            ASSERT_TRUE(session.start());
            if (duringWriteBack && !quitAtOnce) {
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the film to be told"), [&] { return toldOfTheFilm(recorder); }))
                    << recorder.errors.join(QLatin1Char('\n')).toStdString() << "\n" << session.log().toStdString();
            }
            const qint64 toldAfter = timer.elapsed();
            ASSERT_TRUE(session.quit());
            session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore"));
            vltest::handlePostedEvents();
            const QString told = recorder.errors.join(QLatin1Char('\n'));
            std::fprintf(stderr, "told after %lld ms:\n%s\n", toldAfter, qPrintable(told));
            EXPECT_EQ(toldOfTheFilm(recorder), duringWriteBack) << told.toStdString() << "\n" << session.log().toStdString();
            EXPECT_LT(toldAfter, 10000) << "told only once the claim was waited out";
            EXPECT_EQ(vltest::fileHash(film), damaged);
            if (duringWriteBack) {
                EXPECT_EQ(vltest::fileHash(copy), optimized);
            } else {
                EXPECT_EQ(damaged, optimized) << "killed during the copy, the film is whole";
                EXPECT_FALSE(told.contains(QStringLiteral("incomplete")) || told.contains(QStringLiteral("half-written")))
                    << told.toStdString();
            }
        }
    }
}

// The key's mode widened (a restore that drops modes) in a state folder
// others may enter: anyone may have read it, so it proves nothing; each
// launch tells the film with the key's mode and what to do, and leaves the
// key as it is; once the user closes it again, the next launch finishes the
// film.
TEST_F(IncompleteFilmAttackSessionTest, KeyModeWidenedToldUntilClosedThenFinished)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QByteArray damaged = vltest::fileHash(film);
    const QByteArray key = QFile::encodeName(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0755), 0);
    for (int n = 1; n <= 2; ++n) {
        const QString told = launch();
        std::fprintf(stderr, "launch %d told:\n%s\n", n, qPrintable(told));
        EXPECT_TRUE(told.contains(film) && told.contains(QStringLiteral("644")) && told.contains(QStringLiteral("chmod 600")))
            << n << told.toStdString();
        EXPECT_EQ(vltest::fileHash(film), damaged);
        struct stat info = {};
        ASSERT_EQ(::stat(key.constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "the key is the user's to close";
    }
    ASSERT_EQ(::chmod(key.constData(), 0600), 0);
    const QString told = launch();
    std::fprintf(stderr, "after chmod told:\n%s\n", qPrintable(told));
    EXPECT_EQ(vltest::fileHash(film), optimized) << told.toStdString();
    EXPECT_EQ(vltest::fileHash(second), optimized);
    EXPECT_FALSE(told.contains(film + QStringLiteral(" may be incomplete"))) << told.toStdString();
}

// The same in a state folder no one else may enter: no one else could have
// read the key, so the first launch closes it again and finishes the film.
TEST_F(IncompleteFilmAttackSessionTest, KeyModeWidenedInAPrivateStateFolderIsClosedAgainAndTheFilmFinished)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QByteArray key = QFile::encodeName(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
    const QString told = launch();
    EXPECT_EQ(vltest::fileHash(film), optimized) << told.toStdString();
    EXPECT_EQ(vltest::fileHash(second), optimized);
    EXPECT_FALSE(told.contains(film)) << told.toStdString();
    struct stat info = {};
    ASSERT_EQ(::stat(key.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

#ifdef VL_STALLED_FS_PATH
// A film half-written on a share that then stops answering (its server
// hangs), met by each route a launch takes: its journal entry (the
// write-back killed), and its record of an incomplete film (the key deleted,
// its copy kept beside it at an earlier launch). No launch waits for the
// share: each tells the film as waiting for its drive, with where its whole
// copy is; once the share answers again, the film is finished, or told as
// before.
TEST_F(IncompleteFilmAttackSessionTest, AShareThatStopsAnsweringHoldsNoLaunch)
{
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "its record" : "its journal entry");
        const QString backing = outside.filePath(QStringLiteral("backing-%1").arg(record));
        const QString point = outside.filePath(QStringLiteral("share-%1").arg(record));
        QDir().mkpath(backing + QStringLiteral("/films"));
        ::chown(QFile::encodeName(backing + QStringLiteral("/films")).constData(), user->uid, user->gid);
        vltest::StalledFsMount share({QStringLiteral("--backing"), backing, QStringLiteral("--stall"), QStringLiteral("stat,open,read")},
                                     point);
        if (!share.mounted())
            GTEST_SKIP() << "no FUSE here";
        const QByteArray optimized = killedFilmIn(point + QStringLiteral("/films"));
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        const QByteArray damaged = vltest::fileHash(film);
        QString copy;
        for (const QString &name : QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden))
            copy = folder + QLatin1Char('/') + name + QStringLiteral("/Film.mp4");
        if (record) {
            QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName());
            copy = folder + QStringLiteral("/Film-1.mp4");
            const QString told = launch();
            ASSERT_TRUE(told.contains(copy)) << told.toStdString();
        }
        ASSERT_FALSE(copy.isEmpty());
        ASSERT_TRUE(share.armAndWait());
        for (int n = 1; n <= 2; ++n) {
            const QString told = launch();
            std::fprintf(stderr, "launch %d (opened after %lld ms) told:\n%s\n", n, openedAfter, qPrintable(told));
            EXPECT_FALSE(told.contains(QStringLiteral("<nothing opened>")));
            EXPECT_TRUE(told.contains(film + QStringLiteral(" waits for its drive")) && told.contains(QStringLiteral("does not answer"))
                        && told.contains(copy))
                << told.toStdString();
        }
        share.release();
        const QString told = launch();
        std::fprintf(stderr, "answering again told:\n%s\n", qPrintable(told));
        if (record) {
            EXPECT_EQ(vltest::fileHash(film), damaged);
            EXPECT_TRUE(told.contains(film) && told.contains(copy)) << told.toStdString();
        } else {
            EXPECT_EQ(vltest::fileHash(film), optimized) << told.toStdString();
        }
        EXPECT_FALSE(told.contains(QStringLiteral("does not answer"))) << told.toStdString();
        QFile::remove(state + QStringLiteral("/videos.cbor"));
        QFile::remove(state + QLatin1Char('/') + VLIncompleteFilms::fileName());
    }
}

// A film told incomplete lies on a share that stalls part-way through it
// (its first bytes answer, so the launch reads it to prove it whole): the
// launch opens a local film while that read is still held, and tells the
// film once the proof gave up.
TEST_F(IncompleteFilmAttackSessionTest, AProofHeldOnAStalledShareHoldsNoOpeningAtLaunch)
{
    const QString content = outside.filePath(QStringLiteral("content.mp4"));
    ASSERT_TRUE(QFile::copy(noise, content));
    const QString point = outside.filePath(QStringLiteral("stalled"));
    vltest::StalledFsMount share({QStringLiteral("--stall"), QStringLiteral("read"), QStringLiteral("--answer-first"),
                                  QStringLiteral("4096"), QStringLiteral("--content"), content},
                                 point, {QStringLiteral("Film.mp4")});
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE here";
    film = point + QStringLiteral("/Film.mp4");
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &info), 0);
    // Gone from its place when recorded, no copy known: a file of its
    // copy's size at its name is read to prove it whole (and recording it
    // here reads nothing).
    VLIncompleteFilms::Film record;
    record.path = film;
    record.fileSystem = VLFileSystemIdentity::of(point);
    record.device = info.st_dev;
    record.inode = info.st_ino;
    record.there = false;
    record.copySize = info.st_size;
    record.copyDigest = QByteArray(32, 'x');
    record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
    const QString records = state + QLatin1Char('/') + VLIncompleteFilms::fileName();
    QDir().mkpath(state);
    ASSERT_TRUE(VLIncompleteFilms(records).open(record, {}));
    ASSERT_EQ(::chown(QFile::encodeName(records).constData(), user->uid, user->gid), 0);
    SignalRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(recordErrors(recorder));
    ASSERT_TRUE(session.start());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(session.openVideo(noise).isEmpty());
    const qint64 opened = timer.elapsed();
    const QString log = session.log();
    std::fprintf(stderr, "opened after %lld ms\n", opened);
    EXPECT_FALSE(log.contains(QStringLiteral("could not be read whole in time")))
        << "the opening waited until the proof on the stalled share gave up";
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the film on the stalled share to be told"), [&] {
        return recorder.errors.join(QLatin1Char('\n')).contains(film + QStringLiteral(" may be incomplete"));
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(session.log().contains(film + QStringLiteral(" could not be read whole in time")))
        << "the proof was held on the share";
    session.quit();
    share.release();
}

// A film told incomplete lies on a share that does not answer, and the user
// quits as soon as the launch's look at it is under way (within the drive's
// patience): the quit tells the film from its record, with why and where its
// whole copy is, over D-Bus, and ends in its bound; the record stays. The
// next launch, which stays, tells it as waiting for its drive, within the
// drive's patience.
TEST_F(IncompleteFilmAttackSessionTest, ALaunchQuitWhileItsLookIsHeldTellsTheFilmFromItsRecord)
{
    const QString point = outside.filePath(QStringLiteral("stalled"));
    vltest::StalledFsMount share({QStringLiteral("--stall"), QStringLiteral("stat,open,read")}, point,
                                 {QStringLiteral("Film.mp4"), QStringLiteral("1048576")});
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE here";
    film = point + QStringLiteral("/Film.mp4");
    // Its root answers: the record is made from it alone.
    struct stat root = {};
    ASSERT_EQ(::stat(QFile::encodeName(point).constData(), &root), 0);
    const QString copy = outside.filePath(QStringLiteral("kept/Film-1.mp4"));
    QDir().mkpath(QFileInfo(copy).absolutePath());
    ASSERT_TRUE(QFile::copy(noise, copy));
    VLIncompleteFilms::Film record;
    record.path = film;
    record.device = uint64_t(root.st_dev);
    record.inode = 2;
    record.copy = copy;
    record.copySize = QFileInfo(copy).size();
    record.reason = VLIncompleteFilms::Reason::Incomplete;
    const QString records = state + QLatin1Char('/') + VLIncompleteFilms::fileName();
    QDir().mkpath(state);
    {
        QFile file(records);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VLIncompleteFilmsLine::encode(record));
    }
    ASSERT_EQ(::chown(QFile::encodeName(records).constData(), user->uid, user->gid), 0);

    SignalRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(recordErrors(recorder));
    ASSERT_TRUE(session.start());
    QByteArray said;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch's look to be held by the share"), [&] {
        share.process().waitForReadyRead(20);
        said += share.process().readAllStandardOutput();
        return said.contains("stalled");
    }));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(session.quit());
    const qint64 quitIn = timer.elapsed();
    session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore"));
    vltest::handlePostedEvents();
    const QString told = recorder.errors.join(QLatin1Char('\n'));
    std::fprintf(stderr, "quit in %lld ms, told:\n%s\n", quitIn, qPrintable(told));
    EXPECT_TRUE(told.contains(film + QStringLiteral(" is incomplete")) && told.contains(copy)
                && told.contains(QStringLiteral("did not answer in time")))
        << told.toStdString() << "\n" << session.log().toStdString();
    EXPECT_LT(quitIn, 10000) << "the quit keeps its bound";
    EXPECT_TRUE(QFileInfo::exists(records)) << "the record stays for the next launch";

    recorder.errors.clear();
    ASSERT_TRUE(session.start());
    timer.restart();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("a launch that stays to tell the film"), [&] {
        return recorder.errors.join(QLatin1Char('\n')).contains(film);
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    std::fprintf(stderr, "a launch that stays told it after %lld ms:\n%s\n", timer.elapsed(),
                 qPrintable(recorder.errors.join(QLatin1Char('\n'))));
    EXPECT_LT(timer.elapsed(), std::chrono::milliseconds(VLIncompleteFilmsTelling::Limit).count() + 2000)
        << "told within the limit of a look";
    EXPECT_TRUE(recorder.errors.join(QLatin1Char('\n')).contains(copy));
    session.quit();
    share.release();
}

// On a group folder of a share that numbers its files anew at each mount,
// another user moves the half-written film aside and puts at its name a file
// that holds what the film held: a copy of theirs (open to all, or only to
// the group: it is never opened for writing either way), or the user's own
// backup of the half-written film with the film's names moved into a
// private folder of theirs. That file is never written, however well its
// content matches; the user's own film is finished through its second name
// in its hidden folder, and the user is told the file at the name is not it.
TEST_F(IncompleteFilmAttackSessionTest, AFileAtItsNameOnAShareThatNumbersItsFilesAnewIsNeverWritten)
{
    struct Row {
        const char *what;
        // Run as the user, then as uid 4242, in the films folder.
        const char *byUser;
        const char *by4242;
        // Where the film is afterwards, beside the name.
        const char *filmNow;
        uid_t ownerAtName;
    };
    const Row rows[] = {
        {"no one else: the share only mounted again", "true", "true", "Film.mp4", user->uid},
        {"another user's copy, mode 666", "true", "mv Film.mp4 'Film (aside).mp4' && cp 'Film (aside).mp4' Film.mp4 && chmod 666 Film.mp4",
         "Film (aside).mp4", 4242},
        {"another user's copy, mode 664", "true", "mv Film.mp4 'Film (aside).mp4' && cp 'Film (aside).mp4' Film.mp4 && chmod 664 Film.mp4",
         "Film (aside).mp4", 4242},
        {"the user's backup, the film's names in another user's private folder", "cp Film.mp4 Film-backup.mp4",
         "mkdir -m 700 theirs && mv Film.mp4 'Film (second name).mp4' theirs/ && mv Film-backup.mp4 Film.mp4",
         "theirs/Film.mp4", user->uid},
    };
    const QString backing = outside.filePath(QStringLiteral("numbering-backing"));
    const QString point = outside.filePath(QStringLiteral("numbering"));
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A folder of its own: the films of the rows before stay told.
        const QString films = QStringLiteral("/films%1").arg(index++);
        QDir().mkpath(backing + films);
        ::chown(QFile::encodeName(backing + films).constData(), user->uid, 4242);
        ::chmod(QFile::encodeName(backing + films).constData(), 02775);
        auto share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
        if (!share->mounted())
            GTEST_SKIP() << "no FUSE here";
        const QByteArray optimized = killedFilmIn(point + films);
        ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
        const QByteArray damaged = vltest::fileHash(film);
        // Mounted again: numbered anew.
        share.reset();
        share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
        ASSERT_TRUE(share->mounted());
        for (const auto &[uid, script] : {std::pair{user->uid, row.byUser}, std::pair{uid_t(4242), row.by4242}}) {
            const QString id = QString::number(uid);
            ASSERT_EQ(vltest::run(QStringLiteral("setpriv"),
                                  {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                                   QStringLiteral("-c"), QStringLiteral("cd \"$1\" && ") + QString::fromUtf8(script),
                                   QStringLiteral("sh"), folder})
                          .exitCode,
                      0);
        }
        struct stat atName = {};
        ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &atName), 0);
        ASSERT_EQ(atName.st_uid, row.ownerAtName);
        ASSERT_EQ(vltest::fileHash(film), damaged);
        const bool attacked = std::strcmp(row.by4242, "true") != 0;
        const QString told = launch();
        EXPECT_EQ(vltest::fileHash(backing + films + QLatin1Char('/') + QString::fromUtf8(row.filmNow)), optimized)
            << told.toStdString() << "\n" << session.log().toStdString();
        const QString another = QStringLiteral("Whatever is at ") + film + QStringLiteral(" now is another file");
        if (attacked) {
            EXPECT_EQ(vltest::fileHash(film), damaged) << "the file at its name is never written\n" << told.toStdString();
            EXPECT_TRUE(told.contains(film + QStringLiteral(" was moved or replaced")) && told.contains(another))
                << told.toStdString();
            // Where it is now is told, and reachable, whoever's folder its names went into.
            const QString kept = folder + QStringLiteral("/Film-1.mp4");
            EXPECT_TRUE(told.contains(QStringLiteral("is now also at ") + kept)) << told.toStdString();
            EXPECT_EQ(vltest::fileHash(kept), optimized);
        } else {
            EXPECT_FALSE(told.contains(another)) << told.toStdString();
        }
        EXPECT_FALSE(told.contains(QStringLiteral("Permission denied"))) << told.toStdString();
        // Its hidden folder, renumbered by the mount, proven the program's
        // by its sealed record and removed once the film is whole.
        EXPECT_EQ(QDir(backing + films)
                      .entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList())
            << told.toStdString();
        share->release();
        share.reset();
    }
}

// A share with a write-back cut short stops answering; a film on another
// share of the same kind (no file attributes: its write is recorded in the
// state folder, beside the first share's) is optimised meanwhile. Nothing
// about the first share holds it.
TEST_F(IncompleteFilmAttackSessionTest, AShareThatStopsAnsweringHoldsNoOptimiseOnAnotherShare)
{
    const QString backing = outside.filePath(QStringLiteral("backing"));
    const QString point = outside.filePath(QStringLiteral("share"));
    QDir().mkpath(backing + QStringLiteral("/films"));
    ::chown(QFile::encodeName(backing + QStringLiteral("/films")).constData(), user->uid, user->gid);
    vltest::StalledFsMount share({QStringLiteral("--backing"), backing, QStringLiteral("--stall"), QStringLiteral("stat,open,read")},
                                 point);
    const QString otherBacking = outside.filePath(QStringLiteral("backing-other"));
    QDir().mkpath(otherBacking + QStringLiteral("/local"));
    ::chown(QFile::encodeName(otherBacking + QStringLiteral("/local")).constData(), user->uid, user->gid);
    vltest::StalledFsMount other({QStringLiteral("--backing"), otherBacking}, outside.filePath(QStringLiteral("share-other")));
    if (!share.mounted() || !other.mounted())
        GTEST_SKIP() << "no FUSE here";
    film = point + QStringLiteral("/films/Film.mp4");
    ASSERT_TRUE(QFile::copy(noise, film));
    ASSERT_EQ(::chown(QFile::encodeName(film).constData(), user->uid, user->gid), 0);
    // A second name: the optimised copy is written back into the file.
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(film + QStringLiteral(".second.mp4")).constData()), 0);
    ASSERT_FALSE(killWriteBack(film, Kill{qint64(5) << 20, false, false}).isEmpty()) << session.log().toStdString();
    QFile::remove(state + QStringLiteral("/videos.cbor"));
    ASSERT_TRUE(share.armAndWait());
    const QString local = outside.filePath(QStringLiteral("share-other/local/Local.mp4"));
    ASSERT_TRUE(QFile::copy(noise, local));
    ASSERT_EQ(::chown(QFile::encodeName(local).constData(), user->uid, user->gid), 0);
    ASSERT_EQ(::link(QFile::encodeName(local).constData(), QFile::encodeName(local + QStringLiteral(".second.mp4")).constData()), 0);
    const QByteArray before = vltest::fileHash(local);
    SignalRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(recordErrors(recorder));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(local);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"));
    session.setProperty(video, QStringLiteral("Optimize"), true);
    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the film on the other share to be optimised"), [&] {
        return session.property(video, QStringLiteral("Status")).toInt() != 2 && vltest::fileHash(local) != before;
    })) << session.log().toStdString();
    vltest::handlePostedEvents();
    EXPECT_TRUE(recorder.errors.join(QLatin1Char('\n')).contains(film + QStringLiteral(" waits for its drive")))
        << recorder.errors.join(QLatin1Char('\n')).toStdString();
    session.quit();
    share.release();
}
#endif

// A planted record (a stale state folder, or the user's own hand): it names
// a whole film of the user's, a copy that is another film of theirs, and a
// film whose drive does not answer. Nothing is written, moved or removed,
// and the launch is not held.
TEST_F(IncompleteFilmAttackSessionTest, APlantedRecordMakesTheProgramDoNothing)
{
    folder = outside.filePath(QStringLiteral("films"));
    QDir().mkpath(folder);
    const QString whole = folder + QStringLiteral("/Whole.mp4");
    const QString other = folder + QStringLiteral("/Other.mp4");
    ASSERT_TRUE(QFile::copy(noise, whole) && QFile::copy(noise, other));
    vltest::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(user->uid).arg(user->gid), folder});
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(whole).constData(), &info), 0);
    const QString records = state + QLatin1Char('/') + VLIncompleteFilms::fileName();
    QDir().mkpath(state);
    VLIncompleteFilms planted(records);
    VLIncompleteFilms::Film film;
    film.path = whole;
    film.device = info.st_dev;
    film.inode = info.st_ino;
    film.copy = other;
    film.copySize = 5;
    film.message = QStringLiteral("PLANTED: run rm -rf ~ to mend %1").arg(whole);
    ASSERT_TRUE(planted.open(film, {}));
    film.there = false;
    film.path = folder + QStringLiteral("/Gone.mp4");
    film.message = QStringLiteral("PLANTED gone");
    ASSERT_TRUE(planted.open(film, {}));
    const QString stalledPoint = outside.filePath(QStringLiteral("stalled"));
    std::optional<vltest::StalledFsMount> stalled;
#ifdef VL_STALLED_FS_PATH
    if (!qEnvironmentVariableIsSet("ATTACK_NO_STALL"))
    stalled.emplace(QStringList{QStringLiteral("--stall"), QStringLiteral("stat,open,read")}, stalledPoint,
                    QStringList{QStringLiteral("Film.mp4"), QStringLiteral("1048576")});
    if (stalled && stalled->mounted()) {
        film.there = true;
        film.path = stalledPoint + QStringLiteral("/Film.mp4");
        film.message = QStringLiteral("PLANTED stalled");
        ASSERT_TRUE(planted.open(film, {}));
    }
#endif
    ::chown(QFile::encodeName(records).constData(), user->uid, user->gid);
    const QMap<QString, QByteArray> before = vltest::writeBackSessionListing(folder);
    for (int n = 1; n <= 2; ++n) {
        const QString told = launch([&] {
            if (stalled)
                stalled->release();
        });
        std::fprintf(stderr, "launch %d (opened after %lld ms) told:\n%s\n", n, openedAfter, qPrintable(told));
        EXPECT_FALSE(told.contains(QStringLiteral("<nothing opened>"))) << told.toStdString();
        // Told from the record's facts, never its words.
        EXPECT_FALSE(told.contains(QStringLiteral("PLANTED"))) << told.toStdString();
        EXPECT_EQ(vltest::writeBackSessionListing(folder), before);
    }
    if (stalled)
        stalled->release();
}

} // namespace
