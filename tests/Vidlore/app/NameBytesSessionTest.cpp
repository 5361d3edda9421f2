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

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// A file's contents and time of change, compared as a whole: the digest shows changed contents,
// the time shows a rewrite that put the same contents back.
struct FileState {
    QByteArray digest;
    qint64 modifiedNs = 0;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const QByteArray &path)
{
    struct stat info {};
    // ::stat takes the name's bytes as they are, with no decoding to text. EXPECT is used because
    // an ASSERT needs a function that returns void; on failure the zeroed fields stay and the test
    // is marked failed.
    EXPECT_EQ(::stat(path.constData(), &info), 0) << path.constData();
    QFile file(QFile::decodeName(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Two writes within
    // the same second thus still differ.
    return {QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Runs `program` with `arguments` and then the name `prefix` + "\xFF.mp4" as
// raw bytes (QProcess would encode it as text); its exit code and error output.
std::pair<int, QString> runWithName(const QProcessEnvironment &environment, const QString &program,
                                    const QStringList &arguments, const QString &prefix)
{
    QProcess process;
    // Set before start, as a running process keeps the environment it was started with.
    process.setProcessEnvironment(environment);
    // The shell takes the word "sh" as $0, the prefix as $1 and the program after it. The shift
    // drops the prefix, so "$@" is the program with its arguments, and the name comes last. printf
    // turns octal 377 into the byte 0xFF: the prefix "/names/bad" ends up as "/names/bad", that
    // byte and ".mp4". With exec the program replaces the shell, so the exit code read below is
    // the program's own.
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("p=$1; shift; exec \"$@\" \"$p$(printf '\\377').mp4\""),
                              QStringLiteral("sh"), prefix, program}
                      + arguments);
    EXPECT_TRUE(process.waitForFinished(vltest::remainingMs()));
    // After a crash the exit code means nothing, so a normal end is checked apart from it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// All the ways run in turn against one running program. After each, the list must still be empty
// and both files must be as they were before the program started.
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
    // Makes sure that U+FFFD was written as the UTF-8 bytes EF BF BD. Under another file name
    // encoding the neighbour would not be the file that a careless decoding leads to.
    ASSERT_TRUE(neighbourBytes.endsWith("bad\xEF\xBF\xBD.mp4"));
    const QString other = session.makeMovie(QStringLiteral("names/other.mp4"));
    const QByteArray badBytes = QFile::encodeName(folder) + "/bad\xFF.mp4";
    // The movie is made under a plain name and then renamed by bytes, since a QString cannot hold
    // the byte 0xFF of a file name.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), badBytes.constData()), 0);
    // Both states are taken before the program starts, so that whatever it does from its launch on
    // would show.
    const FileState neighbourBefore = stateOf(neighbourBytes);
    const FileState badBefore = stateOf(badBytes);
    // The bytes are encoded, not a decoded name, so 0xFF becomes "%FF" and the slashes stay. The
    // result is plain ASCII, which makes fromLatin1 exact.
    const QString badURI = QStringLiteral("file://") + QString::fromLatin1(badBytes.toPercentEncoding("/"));
    ASSERT_TRUE(badURI.endsWith(QStringLiteral("/bad%FF.mp4")));

    ASSERT_TRUE(session.start());
    SignalRecorder recorder;
    // Connected before the first way runs, so that no refusal is told while nobody listens.
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                      SLOT(error(QString))));
    // The program's own words, the file named by its bytes as the window
    // shows names; the tool keeps the framework's.
    const QString reason = QStringLiteral("its name is not UTF-8 text, so Vidlore cannot open it by that name");
    // Only the launches of the tool look for these words; every other way is held to the reason
    // above.
    const QString toolReason = QStringLiteral("has bytes the program cannot carry");
    // The doubled backslash makes this the four visible characters \xFF, not the byte itself.
    const QString shown = QStringLiteral("/names/bad\\xFF.mp4");
    // Never the raw address, nor the framework's words beside the program's.
    const auto toldOneWay = [](const QString &message) {
        return !message.contains(QStringLiteral("%FF")) && !message.contains(QStringLiteral("file:"))
               && !message.contains(QStringLiteral("would name another file"))
               && !message.contains(QStringLiteral("The file cannot be opened"));
    };
    // The two rows for this call differ in platformData alone: empty for an ordinary request, with
    // the helper's key for a hand-over.
    const auto applicationOpen = [&](const QVariantMap &platformData) {
        return session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                            QStringLiteral("Open"), {QStringList{badURI}, platformData});
    };
    // Checks the error's name here and returns its message, so that the loop can check the words.
    const auto refusedCall = [&](const QDBusMessage &reply) {
        EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
        return reply.errorMessage();
    };
    // Each way tells the reason in its answer (a call's error, a launch's
    // error output) or, where a request's refusals are told together, in an
    // Error signal.
    struct Way {
        const char *name;
        // Runs the way, checks what is particular to it (exit code, error name) and returns the
        // words it was answered with.
        std::function<QString()> refuse;
        // When true, the loop looks for the reason in the recorded Error signals; when false, in
        // the text that refuse returned.
        bool signalled;
    };
    // Launches get the session's environment, so that they reach the program running in it rather
    // than one on the developer's desktop.
    const QProcessEnvironment environment = session.environment();
    QProcessEnvironment cLocale = environment;
    // LC_ALL overrides LANG and the other LC_ variables. In this locale text is not taken as UTF-8
    // by default, and the refusal must read the same.
    cLocale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    cLocale.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    const QString prefix = folder + QStringLiteral("/bad");
    // The tool refuses the name itself; a launch hands it to the running
    // program, which refuses it as it refuses any request's name (in its
    // window, an Error signal here), and the launch says that nothing opened.
    const auto launch = [&](const QProcessEnvironment &env, const QString &program, const QStringList &arguments) {
        const auto [status, errors] = runWithName(env, program, arguments, prefix);
        const bool tool = program == QLatin1String(VLMEDIA_TOOL_PATH);
        // The tool ends with 2 for a name it refuses itself; the program ends with 1 when nothing
        // it handed over was opened.
        EXPECT_EQ(status, tool ? 2 : 1) << errors.toStdString();
        if (tool) {
            EXPECT_TRUE(errors.contains(toolReason) && errors.contains(QStringLiteral("bad\\xFF.mp4")))
                << errors.toStdString();
            // The tool's own words were checked just above and differ from the program's. The
            // common text is returned in their place, so that the loop's check for unsignalled
            // ways fits the tool's rows too.
            return QString(reason + shown);
        }
        EXPECT_TRUE(errors.contains(reason) && errors.contains(shown) && toldOneWay(errors)) << errors.toStdString();
        return errors;
    };
    // The URI is plain ASCII, so QProcess can pass it as text and no shell is needed to make the
    // byte.
    const auto launchURI = [&](const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(VIDLORE_PATH), arguments + QStringList{badURI});
        EXPECT_TRUE(second.waitForFinished(vltest::remainingMs()));
        EXPECT_EQ(second.exitCode(), 1);
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(errors.contains(reason) && errors.contains(shown) && toldOneWay(errors)) << errors.toStdString();
        return errors;
    };
    // The lambdas hold the locals above by reference, so the table must stay within this test. A
    // way that is signalled still has its direct answer checked, by launch, launchURI or
    // refusedCall.
    const Way ways[] = {
        {"vidlore FILE (hand-over to the running program)",
         [&] { return launch(environment, QStringLiteral(VIDLORE_PATH), {}); }, true},
        {"vidlore --print FILE, C locale",
         [&] { return launch(cLocale, QStringLiteral(VIDLORE_PATH), {QStringLiteral("--print")}); }, true},
        {"vidlore URI", [&] { return launchURI({}); }, true},
        {"vidlore --print URI", [&] { return launchURI({QStringLiteral("--print")}); }, true},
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
        // Cleared before each way, or the signal of an earlier one would satisfy the wait below.
        recorder.errors.clear();
        const QString refusal = way.refuse();
        if (!way.signalled)
            EXPECT_TRUE(refusal.contains(reason) && refusal.contains(shown) && toldOneWay(refusal))
                << refusal.toStdString();
        else
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("an Error signal with the reason"), [&] {
                // The reason, the shown name and the absence of other wordings must meet in the
                // same message; parts spread over several signals do not count.
                return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
                    return error.contains(reason) && error.contains(shown) && toldOneWay(error);
                });
            })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        // Checked after each way rather than once at the end, so that the trace names the way that
        // listed or touched a file.
        EXPECT_TRUE(session.listVideos().isEmpty()) << session.listVideos().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stateOf(neighbourBytes), neighbourBefore);
        EXPECT_EQ(stateOf(badBytes), badBefore);
    }
    // What was refused was never taken for the neighbour on its way.
    EXPECT_FALSE(session.log().contains(QStringLiteral("bad\uFFFD.mp4")));
    ASSERT_TRUE(session.quit());
}

// `vidlore GOOD BAD EMPTY`, as a file manager's "Open with" runs it: each name
// is refused on its own and told as the other routes tell it, the good file
// opens; handed over to a running program, and as the first launch (whose
// only refused names still leave the program running, with the refusal told).
TEST(NameBytesSessionTest, ALaunchRefusesOnlyTheNamesItCannotCarry)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    const QString reason = QStringLiteral("its name is not UTF-8 text, so Vidlore cannot open it by that name");
    const QString shown = QStringLiteral("/names/bad\\xFF.mp4");
    // Makes the three files and hands back their names through pointers, because the ASSERT macros
    // inside need a lambda that returns nothing. The bad name comes back as a URI, the one form of
    // it that a QString can carry.
    const auto prepare = [](VidloreSession &session, QString *good, QString *badURI, QString *empty) {
        const QString folder = session.makeFolder(QStringLiteral("names"));
        *good = session.makeMovie(QStringLiteral("names/good.mp4"));
        const QString other = session.makeMovie(QStringLiteral("names/other.mp4"));
        const QByteArray badBytes = QFile::encodeName(folder) + "/bad\xFF.mp4";
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), badBytes.constData()), 0);
        *badURI = QStringLiteral("file://") + QString::fromLatin1(badBytes.toPercentEncoding("/"));
        *empty = folder + QStringLiteral("/empty.mp4");
        // Opening for writing creates the file, and leaving the lambda closes it with no bytes in
        // it.
        QFile made(*empty);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    };

    {
        // Each of the three blocks has its own session, so that its list, log and files start
        // afresh.
        SCOPED_TRACE("handed over to the running program");
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        QString good;
        QString badURI;
        QString empty;
        prepare(session, &good, &badURI, &empty);
        ASSERT_TRUE(session.start());
        SignalRecorder recorder;
        // In place before the second launch, whose refusals the running program tells by this
        // signal.
        ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
        // GOOD, then BAD by its bytes, then EMPTY.
        QProcess second;
        second.setProcessEnvironment(session.environment());
        // The shell gets the program as $1, the good file as $2, the bad name's beginning as $3
        // and the empty file as $4. It adds the byte 0xFF and ".mp4" to $3, keeping the order
        // good, bad, empty.
        second.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec \"$1\" \"$2\" \"$3$(printf '\\377').mp4\" \"$4\""),
                      QStringLiteral("sh"), QStringLiteral(VIDLORE_PATH), good,
                      QFileInfo(good).absolutePath() + QStringLiteral("/bad"), empty});
        ASSERT_TRUE(second.waitForFinished(vltest::remainingMs()));
        // One opened file is enough for 0, though two names were refused; in the test above
        // nothing opened and the launch ended with 1.
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the good file to be listed"), [&] { return session.listVideos().size() == 1; }));
        // Both refusals in one message.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("both refused files to be told"), [&] {
            // One message must hold all three parts. The closing quotation mark after "empty.mp4"
            // shows that the name was quoted to its end.
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &told) {
                return told.contains(reason) && told.contains(shown) && told.contains(QStringLiteral("empty.mp4\u201d"));
            });
        })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(session.quit());
    }
    {
        SCOPED_TRACE("the first launch");
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        QString good;
        QString badURI;
        QString empty;
        prepare(session, &good, &badURI, &empty);
        // The arguments are text here, so the bad name goes in as its URI instead of its bytes.
        ASSERT_TRUE(session.start({good, badURI, empty}));
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the good file to be listed"), [&] { return session.listVideos().size() == 1; }));
        // No recorder is connected while the program starts with its files, so the refusals are
        // read from the session's log. The bad name and the empty file each need their own reason
        // there.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the refusals to be told"), [&] {
            const QString log = session.log();
            return log.contains(reason) && log.contains(shown) && log.contains(QStringLiteral("empty.mp4\u201d is empty"));
        })) << session.log().toStdString();
        ASSERT_TRUE(session.quit());
    }
    {
        SCOPED_TRACE("the first launch with a refused name alone");
        VidloreSession session;
        ASSERT_TRUE(session.isReady());
        QString good;
        QString badURI;
        QString empty;
        prepare(session, &good, &badURI, &empty);
        // The start must succeed although its only name is refused.
        ASSERT_TRUE(session.start({badURI}));
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the refusal to be told"), [&] {
            return session.log().contains(reason) && session.log().contains(shown);
        })) << session.log().toStdString();
        // Looked at after the refusal was told; before that, an empty list could just mean that
        // the name had not been handled yet.
        EXPECT_TRUE(session.listVideos().isEmpty());
        ASSERT_TRUE(session.quit());
    }
}

} // namespace
