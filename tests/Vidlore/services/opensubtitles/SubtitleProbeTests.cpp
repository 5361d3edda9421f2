/*
 * Runs the probe program as a process of its own against a fake subtitle service and judges it by
 * its exit code, its JSON output and its logs. SetUp writes a settings file that points to the
 * service, and probe() hands over the folders through XDG environment variables, so the settings
 * have to be on disk before a probe starts. The service keeps the calls it gets, and the tests
 * compare them with the command line. It answers a search by movie hash with no result, which
 * makes a lookup go on to its next criterion.
 */
#include "OpenSubtitlesTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using vltest::FakeSubtitleService;
using vltest::xmlrpc::Call;

// The probe's subtitle commands against the local service, with settings,
// caches and logs in folders of the test's own.
class SubtitleProbeTest : public testing::Test {
protected:
    // An exit code of -1 stands for a process that didn't start or didn't end normally, which
    // keeps it apart from the codes 0 and 2 that the tests expect of the probe.
    struct Run {
        int exitCode = -1;
        QJsonObject json;
        QString err;
    };

    void SetUp() override
    {
        // The object is local to SetUp, and its destructor writes the values to the file, so they
        // are there when a test starts the probe. The path has to match the XDG_CONFIG_HOME set in
        // probe().
        QSettings settings(QDir(configHome.path()).filePath(QStringLiteral("Vidlore/Vidlore.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/OpenSubtitles/BaseURL"), service.server.url(QStringLiteral("/")).toString());
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 5);
        service.on(QStringLiteral("LogIn"), [](const Call &) {
            return FakeSubtitleService::reply(QVariantMap{{"status", "200 OK"}, {"token", "SECRET-SESSION-TOKEN"}});
        });
        service.on(QStringLiteral("SearchSubtitles"), [](const Call &call) {
            // value() gives an empty default for an index that isn't there, so a call of another
            // shape ends as an empty map and gets the two entries instead of crashing the test.
            const QVariantMap criterion = call.parameters.value(1).toList().value(0).toMap();
            if (criterion.contains(QStringLiteral("moviehash")))
                return FakeSubtitleService::searchReply(false);
            return FakeSubtitleService::searchReply(QVariantList{vltest::subtitleEntry("5"), vltest::subtitleEntry("6")});
        });
        service.on(QStringLiteral("DownloadSubtitles"),
                   [](const Call &) { return FakeSubtitleService::downloadReply(vltest::sampleSubtitle()); });
    }

    Run probe(const QStringList &arguments)
    {
        QProcess process;
        // The probe starts from the test's own environment, so variables such as PATH stay; just
        // the three folders are replaced.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VL_SERVICES_PROBE_PATH), arguments);
        Run run;
        if (!process.waitForStarted(vltest::remainingMs()))
            return run;
        vltest::waitFor(QStringLiteral("vl-services-probe to end"), [&] { return process.state() == QProcess::NotRunning; });
        // For a process that has already ended this returns false at once, so its result tells
        // nothing and isn't used.
        process.waitForFinished(vltest::remainingMs());
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Only the last line of the output is parsed. Without trimmed(), the final line break
        // would make that last line empty. Output that isn't JSON gives an empty object.
        run.json = QJsonDocument::fromJson(process.readAllStandardOutput().trimmed().split('\n').last()).object();
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString logFolderText() const
    {
        QString text;
        const QDir logs(QDir(stateHome.path()).filePath(QStringLiteral("vidlore/logs")));
        // A missing log folder gives an empty list and so an empty text. A test that expects
        // something to be absent from the logs should therefore also look for a text that must be
        // there.
        for (const QString &name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    QTemporaryDir configHome;
    QTemporaryDir stateHome;
    QTemporaryDir cacheHome;
    FakeSubtitleService service;
};

TEST_F(SubtitleProbeTest, SearchAndDownloadPrintTheResultsAndTheFile)
{
    Run run = probe({"subtitle-search", "de", "--imdb", "tt0111161"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray results = run.json.value(QStringLiteral("results")).toArray();
    ASSERT_EQ(results.size(), 2);
    const QJsonObject first = results[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("subtitleFileId")).toString(), QStringLiteral("5"));
    EXPECT_EQ(first.value(QStringLiteral("subFormat")).toString(), QStringLiteral("srt"));
    EXPECT_EQ(first.value(QStringLiteral("movieName")).toString(), QStringLiteral("The Shawshank Redemption"));
    EXPECT_EQ(first.value(QStringLiteral("movieImdbId")).toString(), QStringLiteral("tt111161"));
    const QVariantMap criterion =
        service.calls(QStringLiteral("SearchSubtitles")).value(0).parameters.value(1).toList().value(0).toMap();
    // The language goes out as a three-letter code, and the id loses its "tt" but keeps the
    // leading zero.
    EXPECT_EQ(criterion, (QVariantMap{{"sublanguageid", "ger"}, {"imdbid", "0111161"}}));

    run = probe({"subtitle-download", "de", "--query", "Shawshank"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString file = run.json.value(QStringLiteral("file")).toString();
    // The slash keeps a sibling folder whose name merely begins with the same characters from
    // passing.
    EXPECT_TRUE(file.startsWith(cacheHome.path() + QLatin1Char('/'))) << file.toStdString();
    QFile downloaded(file);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), vltest::sampleSubtitle());
    // The search gave entries 5 and 6, and only the first is asked for.
    EXPECT_EQ(service.calls(QStringLiteral("DownloadSubtitles")).value(0).parameters.value(1),
              QVariant(QVariantList{"5"}));

    // Neither the session token nor anything else secret reaches the logs.
    EXPECT_FALSE(run.err.contains(QStringLiteral("SECRET-SESSION-TOKEN")));
    EXPECT_FALSE(logFolderText().contains(QStringLiteral("SECRET-SESSION-TOKEN")));
    // This also proves that the logs were found and read; with an empty text the check above would
    // pass for nothing.
    EXPECT_TRUE(logFolderText().contains(QStringLiteral("New token <redacted>")));
}

TEST_F(SubtitleProbeTest, SubtitlesAttachesTheDownloadToTheOpenedMovie)
{
    const QString movie = QDir(cacheHome.path()).filePath(QStringLiteral("Movie.mkv"));
    // At this quality the one-second file stays large enough to have a hash. A smaller file
    // without one would skip the hash search, and the two searches expected at the end would be
    // one.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                                "-preset", "ultrafast", "-crf", "1", "-pix_fmt", "yuv420p", movie}));
    const Run run = probe({"subtitles", movie, "de", "--imdb", "tt0111161"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.json.value(QStringLiteral("subtitleFound")).toBool()) << run.err.toStdString();
    int subtitles = 0;
    for (const QJsonValue &track : run.json.value(QStringLiteral("tracks")).toArray()) {
        if (track.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("subtitle")) {
            ++subtitles;
            // The generated movie has a picture stream only, so a subtitle track can come from
            // nothing but the download.
            EXPECT_TRUE(track.toObject().value(QStringLiteral("source")).toString().endsWith(QStringLiteral(".srt")));
        }
    }
    EXPECT_EQ(subtitles, 1);
    // The hash search found nothing, so the IMDb search followed.
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).size(), 2);
}

TEST_F(SubtitleProbeTest, TwoSearchCriteriaAreBadInput)
{
    EXPECT_EQ(probe({"subtitle-search", "de", "--imdb", "1", "--query", "x"}).exitCode, 2);
    // The arguments are refused before the service is contacted, so not even a login arrives.
    EXPECT_TRUE(service.server.requests().isEmpty());
}

} // namespace
