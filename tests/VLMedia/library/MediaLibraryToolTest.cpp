/*
 * Runs the tool's library commands as separate processes and judges them by exit code, JSON output
 * and log text. Every run names the fixture's database, so an item added by one run is found by
 * the next through its persistentID. The reveal test also steers the runs through the session bus
 * address in the environment: first to a bus that is not there, then to a private daemon whose
 * traffic a monitor prints. There the order matters: daemon, monitor, proof that the monitor
 * listens, and only then the tool.
 */
#include "MediaLibraryTestSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <optional>

namespace {

// Output that is not a JSON object gives an empty object, so later lookups yield empty values
// instead of failing here.
QJsonObject jsonOf(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

// Sets an environment variable for the tool runs of one scope.
class ScopedEnvironment {
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; string literals do.
    ScopedEnvironment(const char *name, const QByteArray &value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    // Empty when the variable was not set at all, which differs from set but empty: the destructor
    // then unsets it.
    std::optional<QByteArray> m_old;
};

// Appends to what earlier calls collected and searches all of it, so text split between two reads
// is still found.
bool waitForOutput(QProcess &process, QByteArray *collected, const QByteArray &text)
{
    return vltest::waitFor(QStringLiteral("\"%1\" in the output of %2").arg(QString::fromUtf8(text), process.program()), [&] {
        process.waitForReadyRead(100);
        *collected += process.readAllStandardOutput();
        return collected->contains(text);
    });
}

} // namespace

using MediaLibraryToolTest = MediaLibraryFixture;

TEST_F(MediaLibraryToolTest, SecondAddASecondLaterReportsTheOtherItemAndKeepsTheFile)
{
    const QString file = makeFile(QStringLiteral("Show.m4v"));
    const QStringList library{QStringLiteral("library"), QStringLiteral("--library"), databasePath()};

    const vltest::ProcessResult first = vltest::runTool(library + QStringList{"add", file, "--kind", "10"});
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    const QJsonObject track = jsonOf(first);
    const QString id = track.value(QStringLiteral("persistentID")).toString();
    EXPECT_EQ(id.size(), 16);
    EXPECT_EQ(track.value(QStringLiteral("application")).toString(), QStringLiteral("com.apple.TV"));
    // The tool reports the path with symbolic links resolved, so the expected path is resolved as
    // well.
    EXPECT_EQ(track.value(QStringLiteral("location")).toString(), QFileInfo(file).canonicalFilePath());

    // The date added counts in whole seconds, so the second add must come in a later second.
    QThread::msleep(1100);
    const vltest::ProcessResult second = vltest::runTool(library + QStringList{"add", file, "--kind", "10"});
    EXPECT_EQ(second.exitCode, 1);
    const QJsonObject again = jsonOf(second);
    EXPECT_EQ(again.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInteger(), -13005);
    EXPECT_EQ(again.value(QStringLiteral("persistentID")).toString(), id);
    EXPECT_TRUE(QFile::exists(file));

    const vltest::ProcessResult found = vltest::runTool(library + QStringList{"find", id});
    ASSERT_EQ(found.exitCode, 0);
    // An unchanged date shows that the refused add left the stored item as it was.
    EXPECT_EQ(jsonOf(found).value(QStringLiteral("dateAdded")), track.value(QStringLiteral("dateAdded")));
    const vltest::ProcessResult tags = vltest::runTool(library + QStringList{"tags", id});
    ASSERT_EQ(tags.exitCode, 0);
    EXPECT_EQ(jsonOf(tags).value(QStringLiteral("name")).toString(), QStringLiteral("Show"));
    EXPECT_EQ(vltest::runTool(library + QStringList{"find", "0000000000000000"}).exitCode, 1);
}

TEST_F(MediaLibraryToolTest, RevealAsksTheFileManagerOnTheSessionBus)
{
    const QString file = makeFile(QStringLiteral("Reveal Me.m4v"));
    const QStringList library{QStringLiteral("library"), QStringLiteral("--library"), databasePath()};
    const vltest::ProcessResult added = vltest::runTool(library + QStringList{"add", file});
    ASSERT_EQ(added.exitCode, 0);
    const QString id = jsonOf(added).value(QStringLiteral("persistentID")).toString();

    {
        // Nothing listens at this path, so the request cannot be delivered; the tool only warns
        // and still exits with 0.
        ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.path(QStringLiteral("no-bus")).toUtf8());
        const vltest::ProcessResult revealed = vltest::runTool(library + QStringList{"reveal", id});
        EXPECT_EQ(revealed.exitCode, 0);
        EXPECT_TRUE(revealed.err.contains("W Cannot reveal")) << revealed.err.constData();
    }

    // Skipping only here lets the part without a bus run on machines that lack these programs.
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")) || !vltest::haveProgram(QStringLiteral("dbus-monitor")))
        GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
    QProcess daemon;
    // Without forking, the daemon stays this QProcess's own child, so the kill at the end reaches
    // it.
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon.waitForReadyRead(vltest::remainingMs()));
    const QByteArray address = daemon.readLine().trimmed();
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"), {"--address", QString::fromUtf8(address)});
    QByteArray seen;
    // The monitor's own name on the bus tells that it is listening.
    ASSERT_TRUE(waitForOutput(monitor, &seen, "NameAcquired"));
    {
        ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(vltest::runTool(library + QStringList{"reveal", id}).exitCode, 0);
    }
    EXPECT_TRUE(waitForOutput(monitor, &seen, "member=ShowItems"));
    // The bus carries an encoded URL, in which the space of "Reveal Me.m4v" reads "%20"; a plain
    // path would not match.
    EXPECT_TRUE(seen.contains(QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()).toEncoded()))
        << seen.constData();
    monitor.kill();
    monitor.waitForFinished();
    daemon.kill();
    daemon.waitForFinished();
}
