/*
 * Runs the services probe as a separate process and checks the JSON it prints, its exit code and
 * the requests it makes. SetUp writes a settings file that leads the services to one local server,
 * and probe() starts the program with environment variables that make it use this file and keep
 * its logs in the test's folder. Each test passes a command with its arguments, some with a record
 * file written beforehand, and compares the answer with what the server handed out.
 */
#include "ChapterDbTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// The probe's chapter commands and its TV and music-video source names, with
// settings and logs in folders of the test's own. The local servers answer on
// threads of their own, so the probe is simply waited for.
class ProbeChapterCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The path must agree with the XDG_CONFIG_HOME that probe() sets, below which the program
        // looks for its settings. The object is local to SetUp, so its destructor has written the
        // file before a probe starts.
        QSettings settings(QDir(home.root()).filePath(QStringLiteral("config/Vidlore/Vidlore.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/ChapterDb/BaseURL"), server.url(QStringLiteral("/chapters/")).toString());
        settings.setValue(QStringLiteral("Services/ChapterDb/ApiKey"), vltest::TestChapterDbKey);
        settings.setValue(QStringLiteral("Services/IMVDb/BaseURL"), server.url(QStringLiteral("/api/v1/")).toString());
        // The TV services are pointed here too, and have no key: nothing leaves the machine.
        settings.setValue(QStringLiteral("Services/TheTVDB/BaseURL"), server.url(QStringLiteral("/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/BaseURL"), server.url(QStringLiteral("/3/")).toString());
        settings.setValue(QStringLiteral("Services/TheTVDB/ApiKey"), QString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ApiKey"), QString());
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 5);
        // Answers by path. The chapter search offers a set with another title and then Alien with
        // two unnamed chapters, the music-video search leads to video 77, and that video's own
        // page names the artist. Other paths, those of the TV services among them, get 404.
        server.setHandler([](const Request &request) {
            if (request.path == QStringLiteral("/chapters/search"))
                return Reply::withStatus(
                    200, vltest::searchReply({{3, QStringLiteral("Other Film"), {}},
                                              {8,
                                               QStringLiteral("Alien"),
                                               {{QStringLiteral("00:00:00.000"), QString()},
                                                {QStringLiteral("00:00:00.500"), QString()}},
                                               2}}));
            if (request.path == QStringLiteral("/api/v1/search/videos"))
                return Reply::json(R"({"total_results":1,"results":[{"id":77,"song_title":"Hurt","release_date_stamp":null}]})");
            if (request.path == QStringLiteral("/api/v1/video/77"))
                return Reply::json(R"({"id":77,"song_title":"Hurt","artists":[{"name":"Johnny Cash"}],"image":{"o":null}})");
            return Reply::withStatus(404);
        });
    }

    // Runs the probe to its end and returns the JSON object on the last line of its output; output
    // that is not JSON gives an empty object. The exit code is handed out only if the caller asks
    // for it.
    QJsonObject probe(const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the system environment, so the program still finds its libraries
        // while its settings and logs stay in the test's folder.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.root()).filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), QDir(home.root()).filePath(QStringLiteral("state")));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VL_SERVICES_PROBE_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(vltest::remainingMs()));
        if (exitCode)
            *exitCode = process.exitCode();
        // Collected over all runs of a test, so one check at the end covers the error output of
        // each.
        errors += QString::fromUtf8(process.readAllStandardError());
        // Trimming comes first, because the line break at the end would otherwise make the last
        // part empty.
        return QJsonDocument::fromJson(process.readAllStandardOutput().trimmed().split('\n').last()).object();
    }

    // Joins the text of the files below the state folder at any depth, so the check for the key
    // needs no knowledge of the log's name or place.
    QString logFolderText() const
    {
        QString text;
        QDirIterator files(QDir(home.root()).filePath(QStringLiteral("state")), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    vltest::TempDir home;
    VLTestHTTPServer server;
    QString errors;
};

TEST_F(ProbeChapterCommandsTest, ChapterSearchAndChaptersOfAMovie)
{
    const QJsonObject searched = probe({QStringLiteral("chapter-search"), QStringLiteral("Alien:")});
    // The search command lists both sets, including the one with another title; choosing by title
    // is left to the chapters command.
    const QJsonArray sets = searched.value(QStringLiteral("sets")).toArray();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[1][QStringLiteral("chapterSetId")].toInt(), 8);
    // The service sent no names, so the chapters are numbered by position.
    EXPECT_EQ(sets[1][QStringLiteral("chapters")][1][QStringLiteral("title")].toString(), QStringLiteral("Chapter 2"));

    const QString movie = home.path(QStringLiteral("Alien.mp4"));
    // A film of one second is enough, as the second chapter starts at half a second.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", movie}));
    QFile record(home.path(QStringLiteral("record.json")));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(R"({"name":"Alien","videoKind":9})");
    // Closing writes the buffered text to disk; the probe is another process and would not see it
    // before.
    record.close();
    int exitCode = -1;
    const QJsonObject looked = probe({QStringLiteral("chapters"), record.fileName(), movie}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(looked.value(QStringLiteral("chaptersFound")).toBool());
    const QJsonArray chapters = looked.value(QStringLiteral("chapters")).toArray();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1][QStringLiteral("time")].toString(), QStringLiteral("00:00:00.500"));
    EXPECT_EQ(chapters[1][QStringLiteral("title")].toString(), QStringLiteral("Chapter 2"));
    // One search came from each command. The matching set already had its chapters, so the second
    // command needed only its search.
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/search")).size(), 2);
    // The colon typed after the title is not sent.
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/search")).value(0).queryValue(QStringLiteral("title")),
              QStringLiteral("Alien"));

    // A film that does not exist must give an error text in the JSON as well as exit code 2, not
    // just an empty list.
    EXPECT_EQ(probe({QStringLiteral("chapters"), record.fileName(), home.path(QStringLiteral("missing.mp4"))}, &exitCode)
                  .value(QStringLiteral("error"))
                  .toString()
                  .isEmpty(),
              false);
    EXPECT_EQ(exitCode, 2);
    // The key is used in both chapter commands, so neither the error output nor the logs of these
    // runs may show it.
    EXPECT_FALSE(errors.contains(vltest::TestChapterDbKey));
    EXPECT_FALSE(logFolderText().contains(vltest::TestChapterDbKey));
}

TEST_F(ProbeChapterCommandsTest, MusicVideoAndTVSourceNames)
{
    const QJsonObject found = probe({QStringLiteral("search"), QStringLiteral("music-video"), QStringLiteral("Hurt")});
    const QJsonArray results = found.value(QStringLiteral("results")).toArray();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0][QStringLiteral("title")].toString(), QStringLiteral("Hurt"));
    EXPECT_EQ(results[0][QStringLiteral("imvdbId")].toInteger(), 77);
    // A music video's lookup asks the music-video database.
    QFile record(home.path(QStringLiteral("video.json")));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(R"({"name":"Hurt","videoKind":6})");
    record.close();
    const QJsonObject looked = probe({QStringLiteral("lookup"), record.fileName()});
    EXPECT_TRUE(looked.value(QStringLiteral("metadataFound")).toBool());
    // The search reply has no artist, so this name can only come from the page of video 77.
    EXPECT_EQ(looked[QStringLiteral("record")][QStringLiteral("artist")].toString(), QStringLiteral("Johnny Cash"));
    EXPECT_EQ(server.requests(QStringLiteral("/api/v1/video/77")).size(), 1);

    // The TV sources are known names (their services are not served here).
    for (const QString &name : {QStringLiteral("tv-tvdb"), QStringLiteral("tv-tmdb")}) {
        int exitCode = -1;
        const QJsonObject answer = probe({QStringLiteral("search"), name, QStringLiteral("Lost"), QStringLiteral("--timeout"), QStringLiteral("20")},
                                         &exitCode);
        // Without a key and with nothing served, a known source still ends normally and prints a
        // results entry, and that is what this checks; what the entry holds is left open.
        EXPECT_EQ(exitCode, 0) << name.toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral("results"))) << name.toStdString();
    }
}

} // namespace
