// The real program, driven over D-Bus in a private session with a temporary
// home: launch, log, single instance, opening, processing, quitting and the
// saved list.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <csignal>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// Used where a test subscribes to a signal of the application object. Method calls go through
// callApp, which spells the same interface name out itself, so a rename has to change both.
constexpr const char *AppInterface = "org.vidlore.Vidlore1";

// Tests write this file only before a start and read it after one, each time through a short-lived
// QSettings, so that the test's copy and the program's do not compete.
QString settingsFile(const VidloreSession &session)
{
    return session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf");
}

// Opens the file anew on each call, so the value is the one the program has written by then. A
// missing key counts as 0.
qint64 launchCount(const VidloreSession &session)
{
    QSettings settings(settingsFile(session), QSettings::IniFormat);
    return settings.value(QStringLiteral("VLLaunchCount")).toLongLong();
}

// Returns the probe as one JSON object with the members "format", "streams" and "chapters". If
// ffprobe prints nothing usable, the object is empty: lookups in it give empty texts and arrays,
// and the caller's expectations fail instead of the test crashing.
QJsonObject ffprobe(const QString &path)
{
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                QStringLiteral("format_tags=major_brand:stream=codec_name,codec_type"),
                                                QStringLiteral("-show_chapters"), QStringLiteral("-of"), QStringLiteral("json"), path});
    return QJsonDocument::fromJson(result.out).object();
}

// googletest builds a new fixture for each test, so settings, logs and the saved list start out
// empty every time. Launches inside one test share them, which the tests on restarting rely on.
class VidloreShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked before isReady(), so that a machine without the bus daemon reports a skipped
        // test and not a failed one. Skipping in SetUp also keeps the test body from running.
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    // Returns a value, so it cannot use the ASSERT macros, which need a void function. On failure
    // it records the error and still returns the intended path, so that later messages name a file
    // and not an empty text.
    QString movie(const QString &relativePath, bool subtitlesAndChapters = false, int seconds = 2)
    {
        const QString path = session.makeMovie(relativePath, subtitlesAndChapters, seconds);
        EXPECT_FALSE(path.isEmpty());
        return path.isEmpty() ? session.path(relativePath) : path;
    }

    QString folder(const QString &relativePath) { return session.makeFolder(relativePath); }

    VidloreSession session;
};

// Goes through three launches in one session: the first quits, the second is killed, the third
// finds out about the kill. The counts checked at the end, 3 launches and 3 log files, include the
// killed one.
TEST_F(VidloreShellTest, LaunchWritesTheLaunchLineCountsLaunchesAndQuitsCleanly)
{
    {
        // The launch line is an info line.
        QSettings settings(settingsFile(session), QSettings::IniFormat);
        // The end of the block destroys the QSettings, which writes the value to disk. Without the
        // block the program could start before the level is in the file.
        settings.setValue(QStringLiteral("VLLogLevel"), 7);
    }
    ASSERT_TRUE(session.start());
    const QString log = session.log();
    EXPECT_TRUE(log.startsWith(QString(50, QLatin1Char('#')) + QStringLiteral("\n# org.vidlore.Vidlore "))) << qPrintable(log.left(200));
    // The multiline option lets ^ and $ match at line breaks; without it they would match only at
    // the ends of the whole log, which begins with the header checked above. Milliseconds follow
    // the seconds after a colon, and two spaces separate the time from the text.
    const QRegularExpression launchLine(QStringLiteral(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  Vidlore \d+\.\d+\.\d+\.\d+ \([A-Za-z_]+\)$)"),
                                        QRegularExpression::MultilineOption);
    EXPECT_TRUE(launchLine.match(log).hasMatch()) << qPrintable(log);
    ASSERT_TRUE(session.quit());
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(launchCount(session), 1);
    // Checked while no program runs: a quit on request must not leave this file behind. The next
    // launch's log is then expected to be free of the warning about an abnormal end.
    EXPECT_FALSE(QFile::exists(session.stateHome() + QStringLiteral("/vidlore/session.running")));

    // A session that ends without quitting is noticed by the next launch.
    ASSERT_TRUE(session.start());
    EXPECT_FALSE(session.log().contains(QStringLiteral("did not end normally")));
    ::kill(static_cast<pid_t>(session.pid()), SIGKILL);
    // SIGKILL cannot be caught, so none of the program's quitting code runs. The old process must
    // be gone before the next start, because both would want the same bus name.
    ASSERT_TRUE(session.waitForExit());
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(session.log().contains(QStringLiteral("The previous session did not end normally.")));
    // One launch that quit, one that was killed and the one running now make 3, so a launch must
    // be counted without waiting for a proper quit.
    EXPECT_EQ(launchCount(session), 3);
    EXPECT_EQ(session.logFiles().size(), 3);
    ASSERT_TRUE(session.quit());
}

// Without any display to connect to: the usage and the version are printed,
// no window system is asked for.
TEST(VidloreCommandLine, UsageAndVersionNeedNoDisplay)
{
    // Starts from the real environment, so that libraries and programs are still found, and takes
    // out only what leads to a display or a session bus. QT_QPA_PLATFORM goes too, since a
    // platform chosen there could hide that a display is needed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    const struct {
        const char *option;
        const char *printed;
    } cases[] = {{"--help", "--headless"}, {"-h", "Usage:"}, {"--version", "Vidlore"}};
    // A new QProcess per option keeps the output and the exit code of one run out of the next. The
    // option is streamed into the messages to tell which run failed.
    for (const auto &test : cases) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(VIDLORE_PATH), {QString::fromLatin1(test.option)});
        // The limit is a fixed 30 seconds. A program that could not be started also gives false
        // here.
        ASSERT_TRUE(program.waitForFinished(30000)) << test.option;
        // Only standard output is searched, so a usage text printed to standard error would fail
        // the test; that stream appears in the message on the exit code instead.
        const QByteArray printed = program.readAllStandardOutput();
        // Checked along with the exit code, because the code means something only after a normal
        // exit.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << test.option;
        EXPECT_EQ(program.exitCode(), 0) << test.option << ": " << program.readAllStandardError().constData();
        EXPECT_TRUE(printed.contains(test.printed)) << test.option << ": " << printed.constData();
    }
}

// A launch adds one log file, so the eleventh would make 11; exactly 10 shows that the oldest
// surplus is cleared away and that no more than needed is removed.
TEST_F(VidloreShellTest, ElevenLaunchesLeaveTenLogFiles)
{
    for (int launch = 0; launch < 11; ++launch) {
        ASSERT_TRUE(session.start());
        // Quitting inside the loop is what makes these eleven launches: a start while another
        // instance runs would hand over to it and write no log of its own.
        ASSERT_TRUE(session.quit());
    }
    EXPECT_EQ(session.logFiles().size(), 10);
}

TEST_F(VidloreShellTest, SecondInvocationForwardsAbsolutePathsAndExits)
{
    const QString other = movie(QStringLiteral("elsewhere/b.mkv"));
    // An empty file is enough: it has to exist under the relative name, and the log line about it
    // not being imported later proves that it reached the running instance.
    QFile rule(session.path(QStringLiteral("elsewhere/r.rule")));
    ASSERT_TRUE(rule.open(QIODevice::WriteOnly));
    rule.close();
    ASSERT_TRUE(session.start());

    // Not headless, relative paths, another working folder: the files go to
    // the running instance and the second process ends at once.
    QProcess second;
    // The session's environment carries the address of the private bus. Without it the second
    // process would not find the first one.
    second.setProcessEnvironment(session.environment());
    // The two names given below exist only relative to this folder, while the running instance
    // works elsewhere. They can be opened only if the second process makes them absolute before it
    // sends them.
    second.setWorkingDirectory(session.path(QStringLiteral("elsewhere")));
    second.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("b.mkv"), QStringLiteral("r.rule")});
    ASSERT_TRUE(second.waitForFinished(vltest::remainingMs()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();

    // The second process may end before the first has listed the video, so its exit is no sign
    // that the list is complete.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("one listed video"), [&] { return session.listVideos().size() == 1; }));
    const QString video = session.listVideos().first();
    // Compared with the full path that movie() returned, not with the "b.mkv" given on the command
    // line.
    EXPECT_EQ(session.property(video, QStringLiteral("FileURL")).toString(), other);
    // The rule file is looked at beside the video, not before it.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the rule file not imported"),
                                [&] { return session.log().contains(QStringLiteral("Rule file not imported")); }));
    EXPECT_EQ(session.logFiles().size(), 1) << "the forwarding process logs nothing";
    ASSERT_TRUE(session.quit());
}

TEST_F(VidloreShellTest, BadRequestsAnswerNamedErrorsAndSendTheErrorSignal)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    ASSERT_TRUE(session.start());
    SignalRecorder recorder;
    // Subscribed before the first request, since D-Bus does not repeat a signal for a listener
    // that comes later.
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QString::fromLatin1(AppInterface), QStringLiteral("Error"), &recorder,
                                      SLOT(error(QString))));
    // The case with the unknown key path needs an existing video, so that the key is the only
    // thing wrong with that call.
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());

    struct Case {
        const char *what;
        QDBusMessage reply;
        const char *error;
    };
    // The calls are made while this array is being filled, in the order written. When the loop
    // below starts, the four replies are already in, and the loop only compares them.
    const Case cases[] = {
        {"missing file", session.callApp(QStringLiteral("OpenVideo"), {session.path(QStringLiteral("in/none.mkv"))}),
         "org.vidlore.Vidlore.Error.OpenFailed"},
        {"relative path", session.callApp(QStringLiteral("OpenVideo"), {QStringLiteral("in/Movie.mkv")}),
         "org.vidlore.Vidlore.Error.InvalidArgument"},
        {"unknown action",
         session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                      QStringLiteral("ActivateAction"),
                      {QStringLiteral("nothing"), QVariant::fromValue(QVariantList()), QVariantMap()}),
         "org.vidlore.Vidlore.Error.UnknownAction"},
        {"unknown key path",
         session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"), {QStringLiteral("no.such.key")}),
         "org.vidlore.Vidlore.Error.UnknownKeyPath"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorName(c.reply), QString::fromLatin1(c.error)) << c.what << ": " << qPrintable(c.reply.errorMessage());
    // Signals arrive apart from the replies, so they are waited for. At least four are asked for,
    // so that a further error reported meanwhile does not upset the test.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("four errors reported over D-Bus"), [&] { return recorder.errors.size() >= 4; })) << recorder.errors.size();
    ASSERT_TRUE(session.quit());
}

TEST_F(VidloreShellTest, KeyPathsReadAndWriteThroughGetValueAndSetValue)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    // GetValue answers with a D-Bus variant, which arrives wrapped in QDBusVariant; the last call
    // unwraps it. A reply without one gives an invalid QVariant.
    auto get = [&](const QString &keyPath) {
        const QDBusMessage reply =
            session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"), {keyPath});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    // Qt sends a plain QVariant argument as the type it holds, for example a text as a string.
    // QDBusVariant makes it a D-Bus variant, so one method can take texts and booleans alike.
    auto set = [&](const QString &keyPath, const QVariant &value) {
        return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                            {keyPath, QVariant::fromValue(QDBusVariant(value))});
    };
    // The video's loading rules and its lookup write the name too: the edits
    // below begin once that work is done, as the delayed reply tells.
    const QDBusMessage waited = session.call(video, QStringLiteral("org.vidlore.Video1"),
                                             QStringLiteral("WaitUntilMetadataUpdateComplete"));
    ASSERT_EQ(waited.type(), QDBusMessage::ReplyMessage) << qPrintable(waited.errorMessage());
    // Only the type of the answer is checked: either boolean will do here, since the test needs
    // the work to be over and not a particular outcome.
    EXPECT_EQ(waited.arguments().value(0).userType(), QMetaType::Bool);

    // These values come from opening alone, before any edit: the preset, status 0, and the output
    // name made from Movie.mkv by changing the extension to m4v.
    EXPECT_EQ(get(QStringLiteral("preset.identifier")).toString(), QStringLiteral("VLPresetPassthrough"));
    EXPECT_EQ(get(QStringLiteral("job.status")).toLongLong(), 0);
    EXPECT_EQ(get(QStringLiteral("fileName")).toString(), QStringLiteral("Movie.m4v"));

    EXPECT_EQ(set(QStringLiteral("metaData.name"), QStringLiteral("A Title")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(get(QStringLiteral("metaData.name")).toString(), QStringLiteral("A Title"));
    EXPECT_EQ(set(QStringLiteral("metaData.name"), QString()).type(), QDBusMessage::ReplyMessage);
    // Compared as QVariant and not through toString(): an invalid value would also turn into an
    // empty text, but it does not equal a variant that holds one.
    EXPECT_EQ(get(QStringLiteral("metaData.name")), QVariant(QString())) << "absent answers the empty text";

    // Written by key path and read back as a D-Bus property, to show that both ways reach the same
    // value.
    EXPECT_EQ(set(QStringLiteral("optimize"), true).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(session.property(video, QStringLiteral("Optimize")).toBool());
    ASSERT_TRUE(session.quit());
}

TEST_F(VidloreShellTest, OpenLinesAreLoggedOnlyAtTheVerboseLevel)
{
    const QString first = movie(QStringLiteral("in/First.mkv"));
    const QString second = movie(QStringLiteral("in/Second.mkv"));
    ASSERT_TRUE(session.start());
    ASSERT_FALSE(session.openVideo(first).isEmpty());
    EXPECT_FALSE(session.log().contains(QStringLiteral("Open: "))) << "the default level is errors and warnings";
    // The cast decides the type sent on the bus: an unsigned 64-bit number. A bare 31 would go out
    // as a signed 32-bit one.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("SetLogLevel"), {QVariant::fromValue<qulonglong>(31)})), QString());
    ASSERT_FALSE(session.openVideo(second).isEmpty());
    // Looks for the second file's own URL. The first was opened before the level changed and must
    // not be what satisfies this check.
    EXPECT_TRUE(session.log().contains(QStringLiteral("Open: ") + QUrl::fromLocalFile(second).toString()));
    ASSERT_TRUE(session.quit());
    // Read after the quit, when the program no longer writes to the file.
    QSettings settings(settingsFile(session), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("VLLogLevel")).toInt(), 31) << "the level is kept for the next launch";
}

TEST_F(VidloreShellTest, OpenVideoNamesTheOutputAndStartNumbersFreeNames)
{
    // The subtitle track and the two chapters are there for the probe of the first output, which
    // looks for both.
    const QString source = movie(QStringLiteral("in/Movie.mkv"), true);
    const QString holiday = movie(QStringLiteral("in/Holiday.M4V"));
    const QString out = folder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());

    const QString holidayVideo = session.openVideo(holiday);
    ASSERT_FALSE(holidayVideo.isEmpty());
    // A source that already has the extension keeps its name as it is, capitals included, and does
    // not become Holiday.m4v.
    EXPECT_EQ(session.property(holidayVideo, QStringLiteral("FileName")).toString(), QStringLiteral("Holiday.M4V"));

    const QStringList expected{QStringLiteral("Movie.m4v"), QStringLiteral("Movie-1.m4v"), QStringLiteral("Movie-2.m4v")};
    // Opens the same source three times with the same destination, finishing one conversion before
    // the next begins. The first writes Movie.m4v; the second finds that name taken and writes
    // Movie-1.m4v; the third writes Movie-2.m4v.
    for (const QString &name : expected) {
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        // Made anew in each round and connected to this video's object before Start, so that the
        // status changes of the conversion are not missed and those of earlier videos are not
        // mixed in.
        SignalRecorder recorder;
        ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), video,
                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("PropertiesChanged"), &recorder,
                                          SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        // Still the plain name in the second and third round: the number is not chosen on opening
        // and shows only in OutputURL after the run.
        EXPECT_EQ(session.property(video, QStringLiteral("FileName")).toString(), QStringLiteral("Movie.m4v"));
        EXPECT_EQ(session.setProperty(video, QStringLiteral("Destination"), out).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(session.property(video, QStringLiteral("Destination")).toString(), out);
        EXPECT_EQ(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        // waitForStatus returns as soon as the status is 5 or more, so comparing the result with 5
        // also rejects a video that ended with a higher status. The log goes into the message to
        // show why.
        ASSERT_EQ(session.waitForStatus(video, 5), 5) << qPrintable(session.log());
        const QString output = session.property(video, QStringLiteral("OutputURL")).toString();
        // Converted to std::string so that googletest prints both paths readably when they differ.
        EXPECT_EQ(output.toStdString(), (out + QLatin1Char('/') + name).toStdString());
        // Watchers learn the status from PropertiesChanged, up to 5.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("a change signal with status 5"), [&] {
            return std::any_of(recorder.changes.begin(), recorder.changes.end(), [](const QVariantMap &changed) {
                return changed.value(QStringLiteral("Status")).toLongLong() == 5;
            });
        })) << recorder.changes.size();
        ASSERT_TRUE(QFile::exists(output));
        // One probe is enough, as the three outputs come from the same source with the same
        // settings and differ only in name.
        if (name == expected.first()) {
            const QJsonObject probe = ffprobe(output);
            // A brand in this file format is four characters long, so the blank at the end belongs
            // to it.
            EXPECT_EQ(probe[QStringLiteral("format")][QStringLiteral("tags")][QStringLiteral("major_brand")].toString(),
                      QStringLiteral("M4V "));
            QStringList codecs;
            for (const QJsonValue &stream : probe[QStringLiteral("streams")].toArray())
                codecs.append(stream[QStringLiteral("codec_name")].toString());
            for (const char *codec : {"h264", "aac", "mov_text"})
                EXPECT_TRUE(codecs.contains(QString::fromLatin1(codec))) << codec << " in " << qPrintable(codecs.join(' '));
            EXPECT_EQ(probe[QStringLiteral("chapters")].toArray().size(), 2);
        }
    }
    ASSERT_TRUE(session.quit());
}

// Checks both sides of quitting: the refusal while work is left, and what the saved list brings
// back after a forced quit, with one source deleted in between.
TEST_F(VidloreShellTest, QuitWithoutForceIsRefusedAndTheListComesBackPending)
{
    const QString a = movie(QStringLiteral("in/A.mkv"));
    const QString b = movie(QStringLiteral("in/B.mkv"));
    const QString c = movie(QStringLiteral("in/C.mkv"));
    const QString gone = movie(QStringLiteral("in/Gone.mkv"));
    const QString out = folder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    // Pausing before anything is started keeps C waiting at status 1. Otherwise it could be
    // converted before the quit is tried.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());

    QStringList videos;
    // Opened in the order Gone, A, C, B. Starting C moves it to the end, giving Gone, A, B, C;
    // without Gone the restored list must read A, B, C, which is neither the opening order nor an
    // accident of it.
    for (const QString &path : {gone, a, c, b})
        videos.append(session.openVideo(path));
    // openVideo gives an empty text on failure, so one look covers the four calls before their
    // results are used by index.
    ASSERT_FALSE(videos.contains(QString()));
    const QString &videoA = videos[1];
    const QString &videoC = videos[2];
    session.setProperty(videoA, QStringLiteral("FileName"), QStringLiteral("Alpha.m4v"));
    session.setProperty(videoA, QStringLiteral("Destination"), out);
    session.setProperty(videoA, QStringLiteral("Preset"), QStringLiteral("VLPresetAppleTV"));
    EXPECT_EQ(session.property(videoA, QStringLiteral("Preset")).toString(), QStringLiteral("VLPresetAppleTV"));
    // C is queued behind the paused queue: it moves to the end of the list.
    ASSERT_EQ(errorName(session.call(videoC, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
    ASSERT_EQ(session.waitForStatus(videoC, 1), 1);

    const QDBusMessage refused = session.callApp(QStringLiteral("Quit"), {false});
    EXPECT_EQ(errorName(refused), QStringLiteral("org.vidlore.Vidlore.Error.QuitRefused"));
    EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("Vidlore is processing videos."))) << qPrintable(refused.errorMessage());
    EXPECT_TRUE(session.isRunning());
    // This is the forced quit, which goes through although C is still queued.
    ASSERT_TRUE(session.quit());
    EXPECT_EQ(session.exitCode(), 0);

    // Deleted while the program is not running, so that only the next launch can notice. The entry
    // is then dropped and three of the four come back.
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(session.start());
    // start() waits only for the bus name, and the list may still be loading at that point.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("three listed videos"), [&] { return session.listVideos().size() == 3; }));
    QStringList files;
    const QStringList restored = session.listVideos();
    for (const QString &video : restored) {
        files.append(QFileInfo(session.property(video, QStringLiteral("FileURL")).toString()).fileName());
        // C was at status 1 when the program quit. It comes back at 0 like the others, so a
        // restart does not go on with the queue by itself.
        EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 0);
    }
    EXPECT_EQ(files, (QStringList{QStringLiteral("A.mkv"), QStringLiteral("B.mkv"), QStringLiteral("C.mkv")}));
    EXPECT_EQ(session.property(restored[0], QStringLiteral("FileName")).toString(), QStringLiteral("Alpha.m4v"));
    EXPECT_EQ(session.property(restored[0], QStringLiteral("Destination")).toString(), out);
    EXPECT_EQ(session.property(restored[0], QStringLiteral("Preset")).toString(), QStringLiteral("VLPresetAppleTV"));

    // One pending video is enough for the refusal.
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("Quit"), {false})), QStringLiteral("org.vidlore.Vidlore.Error.QuitRefused"));
    ASSERT_TRUE(session.quit());
}

TEST_F(VidloreShellTest, PrintRequestProcessesIntoTheVideosFolderUnattended)
{
    const QString source = movie(QStringLiteral("in/Print.mkv"));
    ASSERT_TRUE(session.start());
    // Open takes a list of URLs and a map of extra data, and the print request is an entry in that
    // map. The test never calls Start and sets no destination, so reaching status 5 shows that the
    // request does both.
    const QDBusMessage reply = session.call(
        QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"),
        {QStringList{QUrl::fromLocalFile(source).toString()}, QVariantMap{{QStringLiteral("vidlore-print"), true}}});
    ASSERT_EQ(errorName(reply), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("one listed video"), [&] { return session.listVideos().size() == 1; }));
    const QString video = session.listVideos().first();
    ASSERT_EQ(session.waitForStatus(video, 5), 5) << qPrintable(session.log());
    EXPECT_TRUE(QFile::exists(session.home() + QStringLiteral("/Videos/Vidlore/Print.m4v")));
    ASSERT_TRUE(session.quit());
}

// With "beside the source" as the default destination, a printed file (a
// watched folder's hand-over) still goes into the Videos folder: its start,
// the print request's or the autostart's, comes after the destination fix.
TEST_F(VidloreShellTest, PrintRequestBesideTheSourceNeverConvertsIntoTheSourceFolder)
{
    {
        QSettings settings(settingsFile(session), QSettings::IniFormat);
        // Stored before the first start, so that the program has this default when the files
        // arrive.
        settings.setValue(QStringLiteral("VLVideoDestination"), QByteArray("\xF6", 1)); // the null marker
    }
    const QStringList sources = {movie(QStringLiteral("watched/One.mkv")), movie(QStringLiteral("watched/Two.mkv"))};
    ASSERT_TRUE(session.start());
    // Sent as two requests, one straight after the other, so the second can arrive while the first
    // video is still being worked on.
    for (const QString &source : sources) {
        const QDBusMessage reply = session.call(
            QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"),
            {QStringList{QUrl::fromLocalFile(source).toString()}, QVariantMap{{QStringLiteral("vidlore-print"), true}}});
        ASSERT_EQ(errorName(reply), QString());
    }
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("two listed videos"), [&] { return session.listVideos().size() == 2; }));
    for (const QString &video : session.listVideos())
        ASSERT_EQ(session.waitForStatus(video, 5), 5) << qPrintable(session.log());
    EXPECT_TRUE(QFile::exists(session.home() + QStringLiteral("/Videos/Vidlore/One.m4v")));
    EXPECT_TRUE(QFile::exists(session.home() + QStringLiteral("/Videos/Vidlore/Two.m4v")));
    // The list is sorted by name and must hold just the two sources; a One.m4v beside them would
    // mean that a conversion began before its destination was changed.
    EXPECT_EQ(QDir(session.path(QStringLiteral("watched"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("One.mkv"), QStringLiteral("Two.mkv")}));
    ASSERT_TRUE(session.quit());
}

TEST_F(VidloreShellTest, VideoRemovedWhileQueuedIsNeverProcessed)
{
    const QString removed = movie(QStringLiteral("in/Removed.mkv"));
    const QString kept = movie(QStringLiteral("in/Kept.mkv"));
    const QString out = folder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    // The pause holds the video at status 1, so that it is removed while queued and not while
    // being converted.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
    const QString video = session.openVideo(removed);
    ASSERT_FALSE(video.isEmpty());
    // Gives a wrongly processed video a second trace: besides an output in the folder, its source
    // would be gone from its place, which the last check looks at.
    session.setProperty(video, QStringLiteral("MoveToTrash"), true);
    session.setProperty(video, QStringLiteral("Destination"), out);
    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    ASSERT_EQ(session.waitForStatus(video, 1), 1);
    EXPECT_EQ(errorName(session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("an empty list"), [&] { return session.listVideos().isEmpty(); }));
    // The second toggle lets the queue run again, and only after the list is seen to be empty.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());

    // The queue runs one video at a time: once the next one is done, the
    // removed one had its turn.
    const QString next = session.openVideo(kept);
    session.setProperty(next, QStringLiteral("Destination"), out);
    session.call(next, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    ASSERT_EQ(session.waitForStatus(next, 5), 5);
    // Compares the whole folder, so an output of the removed video under any visible name would
    // show.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("Kept.m4v")});
    EXPECT_TRUE(QFile::exists(removed));
    ASSERT_TRUE(session.quit());
}

// SIGTERM, and SIGHUP (the terminal that started the program closed): the
// program quits as when asked to, with no partial output and the edit made
// just before saved.
TEST_F(VidloreShellTest, TerminationSignalMidConversionLeavesNoPartialOutputAndKeepsTheEdits)
{
    // Ten minutes of film give the test time to pause the conversion half-way. Both rounds use the
    // same file, so it must survive the first.
    const QString source = movie(QStringLiteral("in/Long.mkv"), false, 600);
    const QString other = movie(QStringLiteral("in/Other.mkv"));
    const QString out = folder(QStringLiteral("out"));
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(session.start());
        const QString video = session.openVideo(source);
        const QString edited = session.openVideo(other);
        ASSERT_FALSE(video.isEmpty() || edited.isEmpty());
        // The lookup writes the name as well. If it were still running, it could replace the name
        // set further down.
        session.call(edited, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));
        session.setProperty(video, QStringLiteral("Destination"), out);
        session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
        // Paused once the output is being written: a conversion that has just
        // started may not have made its file yet.
        qint64 status = 0;
        // Hidden files count too, in case the unfinished output has a hidden name. Status 5 or
        // more also ends the wait, so that a conversion that was too quick leads to the skip below
        // and not to a timeout.
        vltest::waitFor(QStringLiteral("status >= 5 || (status >= 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty())"), [&] {
            status = session.property(video, QStringLiteral("Status")).toLongLong();
            return status >= 5 || (status >= 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
        });
        ASSERT_GE(status, 2);
        session.callApp(QStringLiteral("TogglePause"));
        // Read again, because the conversion may have ended between the last poll and the pause.
        status = session.property(video, QStringLiteral("Status")).toLongLong();
        if (status >= 5)
            GTEST_SKIP() << "the conversion ended before it could be paused";

        // Paused mid-conversion, the progress stands still.
        const double progress = session.property(video, QStringLiteral("Progress")).toDouble();
        // Time for a conversion that was not really paused to move on; the two readings must be
        // exactly equal.
        QThread::msleep(300);
        EXPECT_EQ(session.property(video, QStringLiteral("Progress")).toDouble(), progress);

        // Needed for the check after the exit: an empty folder proves that the output was cleaned
        // up only if something was in it before the signal.
        ASSERT_FALSE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the output is being written";
        // The signal's number makes the name different in each round, so the second cannot pass on
        // a name saved in the first.
        const QString name = QStringLiteral("Edited before signal %1").arg(signal);
        ASSERT_EQ(errorName(session.call(edited, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                                         {QStringLiteral("metaData.name"), QVariant::fromValue(QDBusVariant(name))})),
                  QString());

        ::kill(static_cast<pid_t>(session.pid()), signal);
        ASSERT_TRUE(session.waitForExit());
        // A signal left to its default action would end the process without an exit code of its
        // own; 0 shows that it was handled and led to an orderly quit.
        EXPECT_EQ(session.exitCode(), 0);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_TRUE(QFile::exists(source));

        ASSERT_TRUE(session.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.listVideos().size() == 2"), [&] { return session.listVideos().size() == 2; }));
        QStringList names;
        // Looks at both videos, so the check does not depend on their order. The loop runs over
        // the list as it was fetched, so removing entries from the program does not disturb it.
        for (const QString &listed : session.listVideos()) {
            const QDBusMessage reply = session.call(listed, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                                    {QStringLiteral("metaData.name")});
            names.append(reply.arguments().value(0).value<QDBusVariant>().variant().toString());
            // Empties the saved list for the next round, which opens the same two files again and
            // expects exactly two after its restart.
            session.call(listed, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"));
        }
        EXPECT_TRUE(names.contains(name)) << names.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(session.quit());
    }
}

} // namespace
