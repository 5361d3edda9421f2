// A file's name is its bytes. A name that is no UTF-8 ("bad\xFF.mp4")
// decodes to a replacement character, whose UTF-8 names another file
// ("bad\xEF\xBF\xBD.mp4"): the real program refuses the name by every way in,
// with its reason, and never opens or writes that neighbour.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/watchfolder/VLWatchFolderHelperProtocol.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

struct FileState {
    QByteArray digest;
    qint64 modifiedNs = 0;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const QByteArray &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.constData(), &info), 0) << path.constData();
    QFile file(QFile::decodeName(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return {QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Runs `program` with `arguments` and then the name `prefix` + "\xFF.mp4" as
// raw bytes (QProcess would encode it as text); its exit code and error output.
std::pair<int, QString> runWithName(const QProcessEnvironment &environment, const QString &program,
                                    const QStringList &arguments, const QString &prefix)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("p=$1; shift; exec \"$@\" \"$p$(printf '\\377').mp4\""),
                              QStringLiteral("sh"), prefix, program}
                      + arguments);
    EXPECT_TRUE(process.waitForFinished(vltest::remainingMs()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST(NameBytesSessionTest, ANameThatIsNoUTF8IsRefusedEachWayAndItsNeighbourIsNeverOpened)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    const QString folder = session.makeFolder(QStringLiteral("names"));
    // Both real movies, side by side.
    const QString neighbour = session.makeMovie(QStringLiteral("names/bad\uFFFD.mp4"));
    ASSERT_FALSE(neighbour.isEmpty());
    const QByteArray neighbourBytes = QFile::encodeName(neighbour);
    ASSERT_TRUE(neighbourBytes.endsWith("bad\xEF\xBF\xBD.mp4"));
    const QString other = session.makeMovie(QStringLiteral("names/other.mp4"));
    const QByteArray badBytes = QFile::encodeName(folder) + "/bad\xFF.mp4";
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), badBytes.constData()), 0);
    const FileState neighbourBefore = stateOf(neighbourBytes);
    const FileState badBefore = stateOf(badBytes);
    const QString badURI = QStringLiteral("file://") + QString::fromLatin1(badBytes.toPercentEncoding("/"));
    ASSERT_TRUE(badURI.endsWith(QStringLiteral("/bad%FF.mp4")));

    ASSERT_TRUE(session.start());
    SignalRecorder recorder;
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                      SLOT(error(QString))));
    const QString reason = QStringLiteral("has bytes the program cannot carry");
    const QString shown = QStringLiteral("bad\\xFF.mp4");
    const auto applicationOpen = [&](const QVariantMap &platformData) {
        return session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                            QStringLiteral("Open"), {QStringList{badURI}, platformData});
    };
    const auto refusedCall = [&](const QDBusMessage &reply) {
        EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
        return reply.errorMessage();
    };
    // Each way tells the reason in its answer (a call's error, a launch's
    // error output) or, where a request's refusals are told together, in an
    // Error signal.
    struct Way {
        const char *name;
        std::function<QString()> refuse;
        bool signalled;
    };
    const QProcessEnvironment environment = session.environment();
    QProcessEnvironment cLocale = environment;
    cLocale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    cLocale.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    const QString prefix = folder + QStringLiteral("/bad");
    const auto launch = [&](const QProcessEnvironment &env, const QString &program, const QStringList &arguments) {
        const auto [status, errors] = runWithName(env, program, arguments, prefix);
        EXPECT_EQ(status, 2) << errors.toStdString();
        return errors;
    };
    const auto launchURI = [&](const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(VIDLORE_PATH), arguments + QStringList{badURI});
        EXPECT_TRUE(second.waitForFinished(vltest::remainingMs()));
        EXPECT_EQ(second.exitCode(), 2);
        return QString::fromUtf8(second.readAllStandardError());
    };
    const Way ways[] = {
        {"vidlore FILE (hand-over to the running program)",
         [&] { return launch(environment, QStringLiteral(VIDLORE_PATH), {}); }, false},
        {"vidlore --print FILE, C locale",
         [&] { return launch(cLocale, QStringLiteral(VIDLORE_PATH), {QStringLiteral("--print")}); }, false},
        {"vidlore URI", [&] { return launchURI({}); }, false},
        {"vidlore --print URI", [&] { return launchURI({QStringLiteral("--print")}); }, false},
        {"vlmedia-tool update FILE",
         [&] { return launch(environment, QStringLiteral(VLMEDIA_TOOL_PATH), {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"), QStringLiteral("T")}); },
         false},
        {"vlmedia-tool update, C locale",
         [&] { return launch(cLocale, QStringLiteral(VLMEDIA_TOOL_PATH), {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--optimize")}); },
         false},
        {"OpenVideos", [&] { return refusedCall(session.callApp(QStringLiteral("OpenVideos"), {QStringList{badURI}})); }, true},
        {"OpenVideo", [&] { return refusedCall(session.callApp(QStringLiteral("OpenVideo"), {badURI})); }, false},
        {"Application.Open", [&] { return refusedCall(applicationOpen({})); }, true},
        {"Application.Open, the helper's hand-over",
         [&] {
             return refusedCall(applicationOpen({{QString::fromLatin1(VLWatchFolderHelperProtocol::HandOverKey), true}}));
         },
         true},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        recorder.errors.clear();
        const QString refusal = way.refuse();
        if (!way.signalled)
            EXPECT_TRUE(refusal.contains(reason) && refusal.contains(shown)) << refusal.toStdString();
        else
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("an Error signal with the reason"), [&] {
                return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                                   [&](const QString &error) { return error.contains(reason) && error.contains(shown); });
            })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(session.listVideos().isEmpty()) << session.listVideos().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stateOf(neighbourBytes), neighbourBefore);
        EXPECT_EQ(stateOf(badBytes), badBefore);
    }
    // What was refused was never taken for the neighbour on its way.
    EXPECT_FALSE(session.log().contains(QStringLiteral("bad\uFFFD.mp4")));
    ASSERT_TRUE(session.quit());
}

} // namespace
