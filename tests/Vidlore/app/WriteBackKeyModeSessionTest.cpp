// The key that proves the program's own write-backs, its mode widened, met by
// the real program run as an ordinary user: what the user is told names what
// really stands in the way.
#include "SignalRecorder.h"
#include "WriteBackSessionFixture.h"

#include <VLMedia/files/VLWriteBackTrust.h>

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class WriteBackKeyModeSessionTest : public vltest::NoiseFilmSessionFixture {
protected:
    // The film, linked (so that its optimised copy is written back into
    // it), killed during its write-back; the optimised copy's hash.
    QByteArray killedFilm()
    {
        const QString folder = outside.filePath(QStringLiteral("films"));
        QDir().mkpath(folder);
        ::chown(QFile::encodeName(folder).constData(), user->uid, user->gid);
        film = folder + QStringLiteral("/Film.mp4");
        return killedNoiseCopy(film);
    }

    // One launch: what it told over D-Bus before it quit.
    QString launch() { return launchOpeningNoise(); }

    QString film;
};

// The key's mode widened in a state folder no one else may enter, where the
// key cannot be closed again (here it is on a read-only mount of its own, in
// the program's mount namespace; a drive that keeps no modes refuses the
// same way): nothing is written into the film, and the user hears that the
// key cannot be closed and why, never that the private folder "may be
// entered by others".
TEST_F(WriteBackKeyModeSessionTest, KeyThatCannotBeClosedAgainIsToldWithTheRealReason)
{
    const QByteArray optimized = killedFilm();
    ASSERT_FALSE(optimized.isEmpty()) << session.log().toStdString();
    const QByteArray damaged = vltest::fileHash(film);
    const QString key = state + QLatin1Char('/') + VLWriteBackTrust::keyFileName();
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
    // Run as root until it becomes the program as the session's user.
    const QString readOnlyKey = QStringLiteral(
        "key=$1; shift; mount --bind \"$key\" \"$key\" && mount -o remount,bind,ro \"$key\" || exit 125; "
        "exec setpriv --reuid=\"$VL_SESSION_UID\" --regid=\"$VL_SESSION_GID\" --clear-groups \"$@\"");
    session.setLauncher({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                         QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), readOnlyKey,
                         QStringLiteral("sh"), key});

    const QString told = launch();
    std::fprintf(stderr, "told:\n%s\n", qPrintable(told));
    EXPECT_TRUE(told.contains(film)) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("cannot be closed to others again (")) && told.contains(QStringLiteral("644")))
        << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("may be entered by others"))) << told.toStdString();
    EXPECT_EQ(vltest::fileHash(film), damaged) << "nothing is written from a key that proves nothing";
}

} // namespace
