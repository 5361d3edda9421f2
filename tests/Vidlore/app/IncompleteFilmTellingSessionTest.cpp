// How often and in what words the real program, run as an ordinary user,
// tells a film that an interrupted write-back left incomplete within one
// launch: a launch that waits out another machine id's claim on the state
// folder tells it from its record at once, and once the wait is over only
// what its look adds.
#include "SignalRecorder.h"
#include "WriteBackSessionFixture.h"

#include <VLMedia/files/VLIncompleteFilms.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

using vltest::VidloreSession;

namespace {

class IncompleteFilmTellingSessionTest : public vltest::NoiseFilmSessionFixture {
protected:
    // A launch killed once it is up: its claim on the state folder stays,
    // under the machine id it ran with.
    void leaveAClaim()
    {
        ASSERT_TRUE(session.start());
        ASSERT_FALSE(session.openVideo(noise).isEmpty()) << session.log().toStdString();
        ::kill(pid_t(session.pid()), SIGKILL);
        session.waitForExit();
        ASSERT_TRUE(QFileInfo::exists(state + QStringLiteral("/session.lease"))) << "the kill leaves its claim";
    }

    // One launch that finds the claim of another machine id and stays until
    // it is waited out and the films are looked at: what it told of `film`.
    QStringList launchWaitingOutTheClaim(const QString &film)
    {
        SignalRecorder recorder;
        EXPECT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
        if (!session.start())
            return {QStringLiteral("<no start>")};
        // Its log holds the launches before it too; the wait takes seconds.
        const QString answered = QStringLiteral("The state folder answered after the launch");
        const qsizetype before = session.log().count(answered);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the claim to be waited out"),
                                    [&] { return session.log().count(answered) > before; }))
            << session.log().toStdString();
        // Opening waits for the clean-up; the quit for the look beside it.
        session.openVideo(noise);
        session.quit();
        session.bus().interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore"));
        vltest::handlePostedEvents();
        QStringList ofTheFilm;
        for (const QString &message : std::as_const(recorder.errors)) {
            if (message.contains(film))
                ofTheFilm.append(message);
        }
        std::fprintf(stderr, "told of the film:\n%s\n", qPrintable(ofTheFilm.join(QStringLiteral("\n--\n"))));
        return ofTheFilm;
    }
};

// The film left incomplete with its copy kept beside it (the key deleted),
// then a launch under another machine id (a reinstall that kept the home
// folder) that finds the claim a killed launch left: the film is told from
// its record at once, and once the claim is waited out, its look tells it
// again only where it finds more (its kept copy gone: "… now: …", without
// the reason told already).
TEST_F(IncompleteFilmTellingSessionTest, ALaunchWaitingOutAClaimTellsAFilmOnceAndThenOnlyWhatItsLookAdds)
{
    if (!launchUnderMachineId(QByteArray(32, 'c')))
        GTEST_SKIP() << "another machine id needs root, unshare and /etc/machine-id";
    launchUnderMachineId({});
    const QString folder = outside.filePath(QStringLiteral("films"));
    QDir().mkpath(folder);
    ::chown(QFile::encodeName(folder).constData(), user->uid, user->gid);
    const QString film = folder + QStringLiteral("/Film.mp4");
    const QByteArray optimized = killedNoiseCopy(film);
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    // One name only: nothing else of it for a look to find.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Film (second name).mp4")));
    ASSERT_TRUE(QFile::remove(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName()));
    const QString kept = folder + QStringLiteral("/Film-1.mp4");
    // A loaded machine may answer the claim late: a launch that quits first
    // leaves the clean-up to the next.
    QString first;
    for (int n = 0; n < 3 && !(first.contains(film) && first.contains(kept)); ++n)
        first = launchOpeningNoise();
    ASSERT_TRUE(first.contains(film) && first.contains(kept)) << first.toStdString();
    ASSERT_TRUE(QFileInfo::exists(state + QLatin1Char('/') + VLIncompleteFilms::fileName()));
    const QByteArray damaged = vltest::fileHash(film);

    struct Case {
        const char *what;
        QByteArray machine;
        bool copyTaken;
    };
    for (const Case &cell : {Case{"nothing changed", QByteArray(32, 'c'), false},
                             Case{"its kept copy taken away", QByteArray(), true}}) {
        SCOPED_TRACE(cell.what);
        // The claim of the machine id before, met under the other one.
        ASSERT_NO_FATAL_FAILURE(leaveAClaim());
        ASSERT_TRUE(launchUnderMachineId(cell.machine));
        if (cell.copyTaken) {
            ASSERT_TRUE(QFile::rename(kept, outside.filePath(QStringLiteral("taken.mp4"))));
        }
        const QStringList told = launchWaitingOutTheClaim(film);
        ASSERT_FALSE(told.isEmpty()) << "told at once from its record";
        EXPECT_TRUE(told.first().contains(QStringLiteral("incomplete")) && told.first().contains(kept))
            << told.first().toStdString();
        if (!cell.copyTaken) {
            EXPECT_EQ(told.size(), 1) << "its look found nothing more to tell";
        } else {
            ASSERT_EQ(told.size(), 2) << session.log().toStdString();
            EXPECT_TRUE(told.last().startsWith(film + QStringLiteral(" now: "))) << told.last().toStdString();
            EXPECT_TRUE(told.last().contains(QStringLiteral("is not there any more"))) << told.last().toStdString();
            EXPECT_FALSE(told.last().contains(QStringLiteral("interrupted"))) << "the reason is told once";
        }
        EXPECT_EQ(vltest::fileHash(film), damaged);
    }
}

// The user copies the hidden folder of a write-back cut short; the next
// launch finishes the film, which the user then edits, and puts the copy
// of the folder back. Each launch that meets the folder tells it as a stale
// copy of a finished write-back's folder, with its size, says the film is
// whole and that the folder may be deleted: never that the film left its
// drive while it was written. Nothing is written, nothing removed.
TEST_F(IncompleteFilmTellingSessionTest, AStaleCopyOfAFinishedWriteBacksFolderIsToldAsSuch)
{
    const QString folder = outside.filePath(QStringLiteral("films"));
    QDir().mkpath(folder);
    ::chown(QFile::encodeName(folder).constData(), user->uid, user->gid);
    const QString film = folder + QStringLiteral("/Film.mp4");
    const QByteArray optimized = killedNoiseCopy(film);
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QStringList names = QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(names.size(), 1);
    const QString hidden = folder + QLatin1Char('/') + names.first();
    const QString backup = outside.filePath(QStringLiteral("hidden-copy"));
    ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-a"), hidden, backup}).exitCode, 0);
    launchOpeningNoise();
    ASSERT_EQ(vltest::fileHash(film), optimized) << "the launch finishes it";
    ASSERT_FALSE(QFileInfo::exists(hidden));
    {
        QFile file(film);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(100) && file.write("EDIT") == 4);
    }
    const QByteArray edited = vltest::fileHash(film);
    ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-a"), backup, hidden}).exitCode, 0);
    const QMap<QString, QByteArray> putBack = vltest::writeBackSessionListing(hidden);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const QString told = launchOpeningNoise([&] { session.openVideo(film); });
        std::fprintf(stderr, "launch %d told:\n%s\n", n, qPrintable(told));
        EXPECT_TRUE(told.contains(QStringLiteral("stale copy")) && told.contains(hidden)) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("may be deleted"))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("moved elsewhere")) || told.contains(QStringLiteral("not found on its drive"))
                     || told.contains(QStringLiteral("is incomplete")))
            << told.toStdString();
        EXPECT_EQ(vltest::fileHash(film), edited);
        EXPECT_EQ(vltest::writeBackSessionListing(hidden), putBack) << "the folder is left as it is";
    }
}

} // namespace
