/*
 * Runs vl-services-probe against a local server and checks its exit code, its JSON output, its
 * error text and its logs. The settings go into a file that the probe reads, not into this
 * process's own settings, so they have to be written before a run and can be changed between two
 * runs. The server picks its canned reply by path and, for cloud queries, by the request body,
 * which lets one of several queries fail while the others succeed.
 */
#include "../ServicesProbeSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// Distinctive enough that finding it in the output or the logs cannot be a coincidence.
const QString CloudToken = QStringLiteral("CK-PROBE-TOKEN-9876");

using vltest::ProbeRun;

// The store, TV-app and square-artwork sources through vl-services-probe,
// with the services' settings in a folder of the run's own.
class ArtworkSourcesProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        setting(QStringLiteral("ITunesStore/BaseURL"), server.url().toString());
        setting(QStringLiteral("AppleTV/BaseURL"), server.url().toString());
        setting(QStringLiteral("CloudDatabase/BaseURL"), server.url().toString());
        setting(QStringLiteral("CloudDatabase/Container"), QStringLiteral("iCloud.probe"));
        setting(QStringLiteral("CloudDatabase/ApiToken"), CloudToken);
        setting(QStringLiteral("TransferTimeout"), QStringLiteral("5"));
        server.setHandler([](const Request &request) {
            if (request.path == QStringLiteral("/search"))
                return Reply::json(R"({"resultCount":1,"results":[{"trackId":77,"trackName":"Alien","releaseDate":"1979-06-22T07:00:00Z",
                    "artworkUrl100":"https://is1.example/a/100x100bb.jpg"}]})");
            if (request.path == QStringLiteral("/uts/v2/search/incremental"))
                return Reply::json(R"({"data":{"canvas":{"shelves":[{"items":[
                    {"type":"Movie","title":"Lost Horizon"},
                    {"type":"Show","title":"Lost","url":"https://tv.example/show/umc.1","images":{"coverArt":{"url":"https://is1.example/l/{w}x{h}.{f}","width":600,"height":900}}}]}]}}})");
            // The three cloud queries share one path, so the body decides: the one that mentions
            // tvShow gets a 503, the season and episode queries each get one artwork.
            if (request.path.endsWith(QStringLiteral("/public/records/query"))) {
                if (request.body.contains("tvShow"))
                    return Reply::json(R"({"serverErrorCode":"THROTTLED","reason":"later"})", 503);
                return Reply::json(R"({"records":[{"recordName":"m","fields":{"artworks":{"value":[{"recordName":"ART-1"}]}}}]})");
            }
            return Reply::withStatus(404);
        });
    }

    void setting(const QString &key, const QString &value)
    {
        // The object lives only for this call. Its destructor writes pending changes to the file,
        // so a probe started afterwards reads the new value.
        QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/") + key, value);
    }

    ProbeRun probe(const QStringList &arguments) { return probeRunner.run(arguments); }

    vltest::ServicesProbe probeRunner;
    VLTestHTTPServer server;
};

TEST_F(ArtworkSourcesProbeTest, StoreSourceAndTVAppSearch)
{
    // The dates differ by four weeks, 25 May here and 22 June 1979 in the store's reply, and still
    // count as the same title.
    const QString record = probeRunner.writeRecord({{"name", "Alien"}, {"languageCode", "en"}, {"videoKind", 9},
                                        {"releaseDate", "1979-05-25"}, {"artworkType", 1}});
    ProbeRun run = probe({QStringLiteral("source"), QStringLiteral("store"), record});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Null rather than true or false: the store source makes no statement here, so success has to
    // be read from the record.
    EXPECT_TRUE(run.json.value(QStringLiteral("metadataFound")).isNull());
    const QJsonObject found = run.json.value(QStringLiteral("record")).toObject();
    EXPECT_EQ(found.value(QStringLiteral("contentID")).toInteger(), 77);
    // The last part of the thumbnail's address, "100x100bb.jpg", is replaced to ask for the
    // largest picture; the path before it stays.
    EXPECT_EQ(found.value(QStringLiteral("artworks"))[0][QStringLiteral("url")].toString(),
              QStringLiteral("https://is1.example/a/100000x100000-999.jpg"));

    run = probe({QStringLiteral("search"), QStringLiteral("tv-app"), QStringLiteral("Lost"), QStringLiteral("--kind"),
                 QStringLiteral("tv-show")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray results = run.json.value(QStringLiteral("results")).toArray();
    // The reply also holds the movie "Lost Horizon", which the kind filters out.
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0][QStringLiteral("type")].toString(), QStringLiteral("Show"));
    // The address is a template: {w} and {h} take the picture's own 600 and 900, and {f} becomes
    // jpg.
    EXPECT_EQ(results[0][QStringLiteral("coverArt")].toString(), QStringLiteral("https://is1.example/l/600x900.jpg"));
    EXPECT_EQ(server.requests(QStringLiteral("/uts/v2/search/incremental")).value(0).header("User-Agent"), "AppleTV");
}

TEST_F(ArtworkSourcesProbeTest, SquareArtNeverShowsTheToken)
{
    const QString record = probeRunner.writeRecord({{"show", "Lost"}, {"videoKind", 10}, {"tvdbSeriesId", 73739}, {"seasonNumber", 1},
                                        {"episodeNumber", 2}, {"artworkType", 1}});
    ProbeRun run = probe({QStringLiteral("source"), QStringLiteral("square-art"), record});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray artworks = run.json.value(QStringLiteral("record"))[QStringLiteral("artworks")].toArray();
    ASSERT_EQ(artworks.size(), 2); // episode and season; the show's query failed
    EXPECT_EQ(artworks[0][QStringLiteral("recordID")].toString(), QStringLiteral("ART-1"));
    // One failed query is reported but does not fail the run: the exit code is 0 and the other two
    // artworks are kept.
    EXPECT_TRUE(run.err.contains(QStringLiteral("Failed to query artwork: POST"))) << run.err.toStdString();
    // The token travels in the query string, as the last check of this block shows, so a message
    // that names the failed request has to leave it out. The log folder is held to the same rule.
    EXPECT_FALSE(run.err.contains(CloudToken));
    EXPECT_FALSE(probeRunner.logFolderText().contains(CloudToken));
    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("ckAPIToken")), CloudToken);

    server.clearRequests();
    // Takes effect with the next run, since each run reads the settings file. Both the search and
    // the source then have to stop before they send anything.
    setting(QStringLiteral("CloudDatabase/Container"), QString());
    run = probe({QStringLiteral("search"), QStringLiteral("square-art"), QStringLiteral("73739")});
    EXPECT_EQ(run.json.value(QStringLiteral("error")).toString(), QStringLiteral("CloudKit Container not found!"));
    run = probe({QStringLiteral("source"), QStringLiteral("square-art"), record});
    EXPECT_TRUE(run.err.contains(QStringLiteral("CloudKit Container not found!")));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
