// The real program given bad input: names that cannot be opened, a
// settings file it cannot read, and D-Bus writes and calls of the wrong
// type or shape.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <VLMedia/mp4/File.h>

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

class InputChecksSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    QString movie(const QString &relativePath)
    {
        const QString path = session.path(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(vltest::makeMovie(path));
        return path;
    }

    void recordErrors()
    {
        ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
    }

    QDBusMessage videoCall(const QString &video, const QString &method, const QVariantList &arguments = {})
    {
        return session.call(video, QStringLiteral("org.vidlore.Video1"), method, arguments);
    }

    VidloreSession session;
    SignalRecorder recorder;
};

// Every name that cannot be opened is told: an Error signal and an error
// line each, whichever way it came; a request of which nothing could be
// opened fails, and `vidlore FILE` then ends with a failure.
TEST_F(InputChecksSessionTest, NamesThatCannotBeOpenedAreReportedEachWay)
{
    ASSERT_TRUE(session.start());
    recordErrors();
    // Errors only: what reaches the log was logged at error level.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("SetLogLevel"), {QVariant::fromValue<qulonglong>(1)})), QString());

    const QDBusMessage videos = session.callApp(QStringLiteral("OpenVideos"), {QStringList{QStringLiteral("/nonexistent/x.mkv")}});
    EXPECT_EQ(errorName(videos), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
    const auto open = [&](const QString &uri) {
        return session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                            QStringLiteral("Open"), {QStringList{uri}, QVariantMap()});
    };
    EXPECT_EQ(errorName(open(QStringLiteral("file:///nonexistent/y.mkv"))), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
    // A name that is no UTF-8 arrives percent-encoded and cannot be found.
    EXPECT_EQ(errorName(open(QStringLiteral("file:///nonexistent/%FF%FE.mkv"))), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));

    QProcess second;
    second.setProcessEnvironment(session.environment());
    second.start(QStringLiteral(VIDLORE_PATH), {QStringLiteral("/nonexistent/z.mkv")});
    ASSERT_TRUE(second.waitForFinished(vltest::remainingMs()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("/nonexistent/z.mkv"));

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("four errors reported over D-Bus"), [&] { return recorder.errors.size() >= 4; })) << recorder.errors.size();
    const QString log = session.log();
    for (const char *name : {"/nonexistent/x.mkv", "/nonexistent/y.mkv", "/nonexistent/z.mkv", "UTF-8"}) {
        EXPECT_TRUE(std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                                [&](const QString &error) { return error.contains(QString::fromLatin1(name)); }))
            << name;
        EXPECT_TRUE(log.contains(QString::fromLatin1(name))) << name;
    }

    // A request with one good file among bad ones still opens it.
    const QString good = movie(QStringLiteral("in/Good.mkv"));
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"),
                                        {QStringList{QStringLiteral("/nonexistent/w.mkv"), good}})),
              QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("session.listVideos().size() == 1"), [&] { return session.listVideos().size() == 1; }));

    // A folder walk skips a name that is not UTF-8, and says so.
    const QString walked = movie(QStringLiteral("walked/Listed.mkv"));
    const QByteArray unreadableName = QFile::encodeName(session.path(QStringLiteral("walked/"))) + "Skipped\xff.mkv";
    ASSERT_EQ(::link(QFile::encodeName(walked).constData(), unreadableName.constData()), 0);
    recorder.errors.clear();
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{QFileInfo(walked).absolutePath()}})),
              QString());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("session.listVideos().size() == 2"), [&] { return session.listVideos().size() == 2; }));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("an error naming the skipped name that is not UTF-8"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
            return error.contains(QFileInfo(walked).absolutePath() + QStringLiteral("/Skipped\\xFF.mkv"))
                   && error.contains(QStringLiteral("is not UTF-8 text"));
        });
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(session.quit());
}

// Every file one request names that is not opened is told once, in the one
// message of that request, whichever step refused it: the look at it (a
// missing file, a named pipe), the type check (an empty file, a text file)
// or the opening (a damaged file); the files that open are listed and the
// request's answer keeps its contract. Each way in is its own row.
TEST_F(InputChecksSessionTest, EveryFileARequestDoesNotOpenIsToldInItsOneMessage)
{
    // The refused files of a request, each way in with files of its own.
    const auto refusedFiles = [&](const QString &folder) {
        const QString empty = session.path(folder + QStringLiteral("/empty.mp4"));
        const QString text = session.path(folder + QStringLiteral("/notes.txt"));
        const QString damaged = session.path(folder + QStringLiteral("/damaged.mkv"));
        const QString pipe = session.path(folder + QStringLiteral("/pipe.mkv"));
        const QString missing = session.path(folder + QStringLiteral("/missing.mp4"));
        EXPECT_TRUE(QDir().mkpath(session.path(folder)));
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
            file.write(bytes);
        };
        write(empty, {});
        write(text, "not a video\n");
        write(damaged, QByteArray(4096, 'x'));
        EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        return QStringList{empty, text, damaged, pipe, missing};
    };
    const auto uris = [](const QStringList &paths) {
        QStringList result;
        for (const QString &path : paths)
            result.append(QUrl::fromLocalFile(path).toString());
        return result;
    };
    const auto secondInstance = [&](const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(session.environment());
        second.start(QStringLiteral(VIDLORE_PATH), arguments);
        EXPECT_TRUE(second.waitForFinished(vltest::remainingMs()));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        return second.exitCode();
    };

    // The launch's own `--print FILE...`: nothing of it opens. Its message
    // may come as soon as the program has its name.
    const QStringList launchPrinted = refusedFiles(QStringLiteral("launch-print"));
    recordErrors();
    ASSERT_TRUE(session.start(QStringList{QStringLiteral("--print")} + launchPrinted));

    struct Route {
        const char *name;
        // Makes the request of these files, with a good movie among them
        // where it is given; checks the request's answer.
        std::function<void(const QStringList &files, const QString &good)> request;
        bool takesAGoodMovie;
    };
    const Route routes[] = {
        {"OpenVideos",
         [&](const QStringList &files, const QString &good) {
             EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{good} + files})), QString());
         },
         true},
        {"Application.Open",
         [&](const QStringList &files, const QString &good) {
             const QDBusMessage reply =
                 session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                              QStringLiteral("Open"), {uris(files + QStringList{good}), QVariantMap()});
             EXPECT_EQ(errorName(reply), QString());
         },
         true},
        {"vidlore FILE...",
         [&](const QStringList &files, const QString &good) {
             EXPECT_EQ(secondInstance(files + QStringList{good}), 0);
         },
         true},
        // Printing converts what opens: only refused files here. The
        // regular files among them are taken, and fail as they open.
        {"vidlore --print FILE...",
         [&](const QStringList &files, const QString &) {
             EXPECT_EQ(secondInstance(QStringList{QStringLiteral("--print")} + files), 0);
         },
         false},
    };

    const auto toldIn = [&](const QString &file) {
        QStringList messages;
        for (const QString &error : std::as_const(recorder.errors)) {
            if (error.contains(QStringLiteral("\u201c") + file + QStringLiteral("\u201d")))
                messages.append(error);
        }
        return messages;
    };
    const auto waitForOneMessage = [&](const char *name, const QStringList &files) {
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("one message naming every refused file of ") + QString::fromLatin1(name), [&] {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
                return std::all_of(files.cbegin(), files.cend(), [&](const QString &file) {
                    return error.contains(QStringLiteral("\u201c") + file + QStringLiteral("\u201d"));
                });
            });
        })) << name << ": " << recorder.errors.join(QStringLiteral("\n---\n")).toStdString();
    };
    waitForOneMessage("the launch's --print", launchPrinted);
    // Started for the print request alone, the program ends once that is
    // done; the other routes reach one started plainly.
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.exitCode(), 0);
    ASSERT_TRUE(session.start());

    int listed = 0;
    QStringList told = launchPrinted;
    for (const Route &route : routes) {
        const QString folder = QString::fromLatin1(route.name).replace(QRegularExpression(QStringLiteral("[^A-Za-z]+")), QStringLiteral("-"));
        const QStringList files = refusedFiles(folder);
        const QString good = route.takesAGoodMovie ? movie(folder + QStringLiteral("/good.mkv")) : QString();
        route.request(files, good);
        waitForOneMessage(route.name, files);
        if (route.takesAGoodMovie) {
            ++listed;
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the good movie listed"), [&] { return session.listVideos().size() == listed; }))
                << route.name;
        }
        told += files;
    }

    // OpenVideo of a folder answers its first video that opens; what the
    // folder holds that does not open, before that video or behind it, and
    // a name in it that is not UTF-8, are told together.
    const QString folder = session.makeFolder(QStringLiteral("OpenVideo folder"));
    {
        QFile before(folder + QStringLiteral("/a-damaged.mkv"));
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write(QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/a-damaged.mkv"), folder + QStringLiteral("/c-damaged.mkv")));
    const QString good = movie(QStringLiteral("OpenVideo folder/b-good.mkv"));
    const QByteArray notUTF8 = QFile::encodeName(folder) + "/d-\xff.mkv";
    ASSERT_EQ(::link(QFile::encodeName(good).constData(), notUTF8.constData()), 0);
    const QDBusMessage opened = session.callApp(QStringLiteral("OpenVideo"), {folder});
    ASSERT_EQ(errorName(opened), QString()) << opened.errorMessage().toStdString();
    EXPECT_EQ(session.property(opened.arguments().value(0).value<QDBusObjectPath>().path(), QStringLiteral("FileURL")).toString(), good);
    const QStringList inFolder{folder + QStringLiteral("/a-damaged.mkv"), folder + QStringLiteral("/c-damaged.mkv"),
                               folder + QStringLiteral("/d-")};
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("one message naming what the folder holds that does not open"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) {
            return std::all_of(inFolder.cbegin(), inFolder.cend(), [&](const QString &file) { return error.contains(file); });
        });
    })) << recorder.errors.join(QStringLiteral("\n---\n")).toStdString();

    // A named folder without videos is told too; a file named twice in one
    // request is opened once and told once.
    const QString noVideos = session.makeFolder(QStringLiteral("No videos"));
    const QString twice = session.path(QStringLiteral("twice/notes.txt"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(twice).absolutePath()));
    {
        QFile text(twice);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a video\n");
    }
    const QString goodTwice = movie(QStringLiteral("twice/good.mkv"));
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"),
                                        {QStringList{noVideos, goodTwice, twice, goodTwice, twice}})),
              QString());
    waitForOneMessage("a request naming files twice", {noVideos, twice});
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the movie named twice listed once"),
                                [&] { return session.listVideos().size() == listed + 2; }));
    told += QStringList{noVideos, twice};

    // No file was told twice.
    for (const QString &file : std::as_const(told))
        EXPECT_EQ(toldIn(file).size(), 1) << file.toStdString() << ":\n" << toldIn(file).join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_EQ(session.listVideos().size(), listed + 2);
    ASSERT_TRUE(session.quit());
}

// A disc folder authored without a title-set menu opens from its title; one
// that holds no title at all is reported by its name, also when it is found
// inside the folder that was opened. OpenVideo takes a disc folder as
// OpenVideos does and answers its title.
TEST_F(InputChecksSessionTest, DVDFoldersOpenFromTheirTitleAndOneWithoutIsReported)
{
    const QString disc = session.makeFolder(QStringLiteral("Discs/Film/VIDEO_TS"));
    const QString title = disc + QStringLiteral("/VTS_01_1.VOB");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=1", "-c:v", "mpeg2video",
                                "-f", "dvd", title}));
    // The disc's own menu and information files, and nothing more.
    const QString menuOnly = session.makeFolder(QStringLiteral("Discs/Menu only/VIDEO_TS"));
    ASSERT_TRUE(QFile::copy(title, menuOnly + QStringLiteral("/VIDEO_TS.VOB")));
    for (const QString &folder : {disc, menuOnly}) {
        QFile information(folder + QStringLiteral("/VIDEO_TS.IFO"));
        ASSERT_TRUE(information.open(QIODevice::WriteOnly));
        information.write(QByteArray("DVDVIDEO-VMG").leftJustified(2048, '\0'));
    }

    ASSERT_TRUE(session.start());
    recordErrors();
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{session.path(QStringLiteral("Discs"))}})),
              QString());
    QStringList videos;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("one listed video"), [&] {
        videos = session.listVideos();
        return videos.size() == 1;
    }));
    EXPECT_EQ(session.property(videos.first(), QStringLiteral("FileURL")).toString(), title);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("an error naming the menu-only disc"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                           [&](const QString &error) { return error.contains(menuOnly); });
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(session.listVideos().size(), 1);

    const QString opened = session.openVideo(disc);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(session.property(opened, QStringLiteral("FileURL")).toString(), title);
    const QDBusMessage refused = session.callApp(QStringLiteral("OpenVideo"), {menuOnly});
    EXPECT_EQ(errorName(refused), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
    EXPECT_TRUE(refused.errorMessage().contains(menuOnly) && refused.errorMessage().contains(QStringLiteral("holds no title")))
        << refused.errorMessage().toStdString();
    ASSERT_TRUE(session.quit());
}

// A settings file that cannot be read is reported at error level and left
// as it is: a folder in its place (root reads any file), and a file of mode
// 000 when the program can run as another user.
TEST_F(InputChecksSessionTest, UnreadableSettingsAreReportedAndNotWrittenOver)
{
    const QString settings = session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf");
    ASSERT_TRUE(QDir().mkpath(settings));
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(session.log().contains(QStringLiteral("The settings could not be read from ") + settings))
        << session.log().toStdString();
    ASSERT_TRUE(session.quit());
    EXPECT_TRUE(QFileInfo(settings).isDir());
    EXPECT_EQ(QDir(settings).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(InputChecksSessionTest, SettingsFileTheUserCannotReadIsLeftAsItIs)
{
    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    if (!user)
        GTEST_SKIP() << "there is no other user to run the program as";
    VidloreSession asUser(user);
    ASSERT_TRUE(asUser.isReady());
    const QString settings = asUser.configHome() + QStringLiteral("/Vidlore/Vidlore.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nVLVideoOptimize=true\n");
    file.close();
    // A first launch that can read it counts itself in it.
    ASSERT_TRUE(asUser.start());
    ASSERT_TRUE(asUser.quit());
    const QByteArray counted = vltest::run(QStringLiteral("cat"), {settings}).out;
    ASSERT_TRUE(counted.contains("VLLaunchCount=1")) << counted.constData();

    ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::Permissions()));
    ASSERT_TRUE(asUser.start());
    EXPECT_TRUE(asUser.log().contains(QStringLiteral("The settings could not be read from ") + settings))
        << asUser.log().toStdString();
    ASSERT_TRUE(asUser.quit());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u) << "the mode is kept";
    EXPECT_EQ(vltest::run(QStringLiteral("cat"), {settings}).out, counted) << "the launch that could not read wrote nothing";
}

// A movie whose movie-info property list holds a NUL inside a string (files
// come from the internet): opening it lists the video, and the program
// keeps running.
TEST_F(InputChecksSessionTest, MovieInfoWithANulInsideAStringIsOpened)
{
    const QString source = movie(QStringLiteral("in/Movie.mp4"));
    {
        std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(source);
        ASSERT_TRUE(file);
        const QByteArray plist = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>directors</key><array><dict><key>name</key><string>Jane")
            + QByteArray(1, '\0') + QByteArray("Doe</string></dict></array></dict></plist>\n");
        ASSERT_TRUE(file->itmfAddItem(vl::mp4::ItmfItem::freeform(QStringLiteral("com.apple.iTunes"),
                                                                  QStringLiteral("iTunMOVI"), plist)));
        ASSERT_TRUE(file->close());
    }
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    EXPECT_FALSE(video.isEmpty());
    EXPECT_TRUE(session.isRunning());
    EXPECT_EQ(session.listVideos(), QStringList{video});
}

// A small fragmented MP4 whose first box is not ftyp and whose fragment
// claims 2^26 samples (FFmpeg would take gigabytes for it) is refused by the
// opening path the application shares with the watch folder, with an error
// that names the file as damaged; the program keeps running.
TEST_F(InputChecksSessionTest, HostileFragmentedMP4IsRefusedAsDamaged)
{
    const QString path = session.path(QStringLiteral("in/Hostile.mp4"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(vltest::makeHostileFragmentedMovie(path, vltest::mp4Box("udta", {})));
    ASSERT_TRUE(session.start());
    const QDBusMessage reply = session.callApp(QStringLiteral("OpenVideo"), {path});
    EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("damaged")) && reply.errorMessage().contains(path))
        << reply.errorMessage().toStdString();
    EXPECT_TRUE(session.isRunning());
    EXPECT_TRUE(session.listVideos().isEmpty());
}

// D-Bus writes take only their own type and range, and methods only their
// own arguments; each refusal is an error reply and changes or starts
// nothing.
TEST_F(InputChecksSessionTest, WritesAndCallsOfTheWrongTypeOrShapeAreRefused)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    ASSERT_EQ(videoCall(video, QStringLiteral("WaitUntilMetadataUpdateComplete")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString()) << "nothing may start by mistake";

    const auto setValue = [&](const char *keyPath, const QVariant &value) {
        return videoCall(video, QStringLiteral("SetValue"),
                         {QString::fromLatin1(keyPath), QVariant::fromValue(QDBusVariant(value))});
    };
    const struct {
        const char *what;
        QDBusMessage reply;
        QStringList errorNames;
        const char *mentions;
    } cases[] = {
        {"Optimize <- 'no'", session.setProperty(video, QStringLiteral("Optimize"), QStringLiteral("no")),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")}, "Optimize"},
        {"MoveToTrash <- 1", session.setProperty(video, QStringLiteral("MoveToTrash"), qlonglong(1)),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")}, "MoveToTrash"},
        {"Status <- 5", session.setProperty(video, QStringLiteral("Status"), qlonglong(5)),
         {QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")}, "Status"},
        {"optimize <- 'no'", setValue("optimize", QStringLiteral("no")),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "optimize"},
        {"episodeNumber <- -1", setValue("metaData.episodeNumber", qlonglong(-1)),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.episodeNumber"},
        {"episodeNumber <- '7'", setValue("metaData.episodeNumber", QStringLiteral("7")),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.episodeNumber"},
        // Values the files cannot hold: never cut short silently.
        {"seasonNumber <- 2^63-1", setValue("metaData.seasonNumber", qlonglong(std::numeric_limits<qint64>::max())),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.seasonNumber"},
        {"trackNumber <- 65536", setValue("metaData.trackNumber", qlonglong(65536)),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.trackNumber"},
        {"advisoryRating <- 3", setValue("metaData.advisoryRating", qlonglong(3)),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.advisoryRating"},
        {"rating <- 101", setValue("metaData.rating", qlonglong(101)),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.rating"},
        // No rating of the catalogue: written as the name of another one.
        {"contentRating <- 999999", setValue("metaData.contentRating", qulonglong(999999)),
         {QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")}, "metaData.contentRating"},
        {"ScriptAdvisoryRating <- '0001'", session.setProperty(video, QStringLiteral("ScriptAdvisoryRating"), QStringLiteral("0001")),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")}, "ScriptAdvisoryRating"},
        {"ScriptPreset <- 'zzzz'", session.setProperty(video, QStringLiteral("ScriptPreset"), QStringLiteral("zzzz")),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")}, "ScriptPreset"},
        {"Start('extra')", videoCall(video, QStringLiteral("Start"), {QStringLiteral("extra")}),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
         "Start"},
        {"GetValue('name', 1)", videoCall(video, QStringLiteral("GetValue"), {QStringLiteral("metaData.name"), 1}),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
         "GetValue"},
        {"OpenVideo(path, 'x')", session.callApp(QStringLiteral("OpenVideo"), {source, QStringLiteral("x")}),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
         "OpenVideo"},
        {"Quit('yes')", session.callApp(QStringLiteral("Quit"), {QStringLiteral("yes")}),
         {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
         "Quit"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.errorNames.contains(errorName(c.reply))) << c.what << ": " << errorName(c.reply).toStdString();
        EXPECT_TRUE(c.reply.errorMessage().contains(QString::fromLatin1(c.mentions)))
            << c.what << ": " << c.reply.errorMessage().toStdString();
    }
    EXPECT_FALSE(session.property(video, QStringLiteral("Optimize")).toBool());
    EXPECT_FALSE(session.property(video, QStringLiteral("MoveToTrash")).toBool());
    for (const char *keyPath : {"metaData.episodeNumber", "metaData.seasonNumber", "metaData.trackNumber",
                                "metaData.advisoryRating", "metaData.rating"}) {
        const QDBusMessage unchanged = videoCall(video, QStringLiteral("GetValue"), {QString::fromLatin1(keyPath)});
        EXPECT_EQ(unchanged.arguments().value(0).value<QDBusVariant>().variant().toULongLong(), 0u) << keyPath;
    }
    const QDBusMessage unrated = videoCall(video, QStringLiteral("GetValue"), {QStringLiteral("metaData.contentRating")});
    EXPECT_EQ(unrated.arguments().value(0).value<QDBusVariant>().variant().toULongLong(), 2147483647u) << "no rating";
    EXPECT_EQ(session.property(video, QStringLiteral("ScriptPreset")).toString(), QStringLiteral("kITC"));
    EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 0) << "nothing was started";
    EXPECT_EQ(session.listVideos().size(), 1);

    // The same writes with their own types are taken.
    EXPECT_EQ(errorName(session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
    EXPECT_TRUE(session.property(video, QStringLiteral("Optimize")).toBool());
    EXPECT_EQ(errorName(setValue("metaData.episodeNumber", qlonglong(3))), QString());
    const QDBusMessage three = videoCall(video, QStringLiteral("GetValue"), {QStringLiteral("metaData.episodeNumber")});
    EXPECT_EQ(three.arguments().value(0).value<QDBusVariant>().variant().toULongLong(), 3u);
    ASSERT_TRUE(session.quit());
}

// A change over D-Bus follows the window's rule: refused with NotEditable
// and its reason wherever the window greys the field (the video converts or
// waits in the queue), because it could not reach the output; taken for a
// pending video. The refused change leaves the record and the title as the
// output has them. Autostart says only when to start and is always taken.
TEST_F(InputChecksSessionTest, ChangesThatCannotReachTheOutputAreRefusedAsTheWindowRefusesThem)
{
    const QString running = session.makeMovie(QStringLiteral("in/Running.mkv"), false, 600);
    const QString waiting = movie(QStringLiteral("in/Waiting.mkv"));
    const QString pending = movie(QStringLiteral("in/Pending.mkv"));
    ASSERT_TRUE(session.start());
    QStringList videos;
    for (const QString &source : {running, waiting, pending}) {
        videos.append(session.openVideo(source));
        ASSERT_FALSE(videos.last().isEmpty());
        ASSERT_EQ(videoCall(videos.last(), QStringLiteral("WaitUntilMetadataUpdateComplete")).type(),
                  QDBusMessage::ReplyMessage);
    }
    // The first converts (held there by a pause), the second waits behind it.
    ASSERT_EQ(errorName(videoCall(videos.at(0), QStringLiteral("Start"))), QString());
    ASSERT_GE(session.waitForStatus(videos.at(0), 2), 2);
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("TogglePause"))), QString());
    if (session.property(videos.at(0), QStringLiteral("Status")).toLongLong() >= 5)
        GTEST_SKIP() << "the conversion ended before it could be paused";
    ASSERT_EQ(errorName(videoCall(videos.at(1), QStringLiteral("Start"))), QString());
    ASSERT_GE(session.waitForStatus(videos.at(1), 1), 1);
    ASSERT_EQ(session.property(videos.at(1), QStringLiteral("Status")).toLongLong(), 1);

    const struct {
        const char *state;
        QString video;
        const char *reason; // "" when taken
    } states[] = {
        {"converting", videos.at(0), "it is being converted"},
        {"queued", videos.at(1), "it is waiting in the queue"},
        {"pending", videos.at(2), ""},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.state);
        const QString titleBefore = session.property(state.video, QStringLiteral("Title")).toString();
        const QDBusMessage replies[] = {
            videoCall(state.video, QStringLiteral("SetValue"),
                      {QStringLiteral("metaData.name"), QVariant::fromValue(QDBusVariant(QStringLiteral("Changed Title")))}),
            session.setProperty(state.video, QStringLiteral("FileName"), QStringLiteral("Changed.m4v")),
            session.setProperty(state.video, QStringLiteral("Optimize"), true),
            videoCall(state.video, QStringLiteral("UpdateMetadata")),
        };
        for (const QDBusMessage &reply : replies) {
            if (*state.reason == 0) {
                EXPECT_EQ(errorName(reply), QString()) << reply.errorMessage().toStdString();
                continue;
            }
            EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.NotEditable"));
            EXPECT_TRUE(reply.errorMessage().contains(QString::fromLatin1(state.reason)))
                << reply.errorMessage().toStdString();
        }
        EXPECT_EQ(errorName(session.setProperty(state.video, QStringLiteral("Autostart"), false)), QString());
        const QString name = videoCall(state.video, QStringLiteral("GetValue"), {QStringLiteral("metaData.name")})
                                 .arguments().value(0).value<QDBusVariant>().variant().toString();
        if (*state.reason != 0) {
            EXPECT_NE(name, QStringLiteral("Changed Title"));
            EXPECT_EQ(session.property(state.video, QStringLiteral("Title")).toString(), titleBefore);
            EXPECT_NE(session.property(state.video, QStringLiteral("FileName")).toString(), QStringLiteral("Changed.m4v"));
        } else {
            EXPECT_EQ(name, QStringLiteral("Changed Title"));
        }
    }
    ASSERT_TRUE(session.quit());
}

} // namespace
