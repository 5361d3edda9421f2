/*
 * Runs the services probe with command-line arguments and checks its exit code, JSON output, error
 * text and log folder. A test steers it through a settings file and record files, which must be
 * written before the run that reads them; its requests then arrive at a local HTTP server owned by
 * the test. The fixture sets up two movies of one title for most of the tests. The last test does
 * without it, gives each service a path of its own and compares the recorded requests with those
 * paths.
 */
#include "MovieFixtures.h"
#include "ServicesProbeSupport.h"
#include "VLFakeMovieDatabase.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vltest::ProbeRun;

// Runs the probe with a settings folder of its own (what the application
// would read) while the main event loop here keeps the local server going.
class ServicesProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This object ends with SetUp, and its destructor writes the values to the file, so a
        // probe started by the test body finds them there.
        QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/TheMovieDB/BaseURL"), server.url(QStringLiteral("/3/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ImagesBaseURL"), server.url(QStringLiteral("/t/p/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ApiKey"), vltest::TestMovieDatabaseKey);
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 5);
        // The catalogues a lookup asks after the movie database: the same local server.
        settings.setValue(QStringLiteral("Services/ITunesStore/BaseURL"), server.url().toString());
        settings.setValue(QStringLiteral("Services/AppleTV/BaseURL"), server.url().toString());
        // Both movies are called "Alien", and the one of the wrong year comes first. Code that
        // took the first hit would end up with 999, so getting 348 shows that the year 1979 was
        // compared.
        database.setSearchResults({VLFakeMovieDatabase::searchResult(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")),
                                   VLFakeMovieDatabase::searchResult(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"))});
        database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
        database.setMovie(999, vltest::movieDetails(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")));
    }

    ProbeRun probe(const QStringList &arguments) { return probeRunner.run(arguments); }
    QString writeRecord(const QJsonObject &record) { return probeRunner.writeRecord(record); }
    QString logFolderText() const { return probeRunner.logFolderText(); }

    // The database takes the server in its initializer, so the server must stay declared above it;
    // it is then also destroyed after the database.
    vltest::ServicesProbe probeRunner;
    VLTestHTTPServer server;
    VLFakeMovieDatabase database{server};
};

TEST_F(ServicesProbeTest, SimilarityAndTerms)
{
    ProbeRun run = probe({QStringLiteral("similarity"), QStringLiteral("Star Wars"), QStringLiteral("Star Trek")});
    EXPECT_EQ(run.exitCode, 0);
    // TitleSimilarityTests.cpp pins the same value for this pair, so a change to the formula has
    // to be carried into both tests.
    EXPECT_NEAR(run.json.value(QStringLiteral("similarity")).toDouble(), 0.459366, 1e-5);
    EXPECT_FALSE(run.json.value(QStringLiteral("matches")).toBool());
    run = probe({QStringLiteral("terms"), QStringLiteral("Amélie")});
    const QVariantList terms = run.json.value(QStringLiteral("terms")).toArray().toVariantList();
    EXPECT_TRUE(terms.contains(QStringLiteral("Amelie")));
    EXPECT_TRUE(terms.contains(QStringLiteral("Amélie")));
}

TEST_F(ServicesProbeTest, LookupFindsTheMovieOfTheRecordsYear)
{
    // The record has a name and a date but no movie id, so only the year can tell 348 from 999.
    const QString record = writeRecord({{QStringLiteral("name"), QStringLiteral("Alien")},
                                        {QStringLiteral("releaseDate"), QStringLiteral("1979-05-25")},
                                        {QStringLiteral("languageCode"), QStringLiteral("en")},
                                        {QStringLiteral("videoKind"), 9}});
    const ProbeRun run = probe({QStringLiteral("lookup"), record});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.json.value(QStringLiteral("metadataFound")).toBool());
    const QJsonObject found = run.json.value(QStringLiteral("record")).toObject();
    EXPECT_EQ(found.value(QStringLiteral("tmdbMovieId")).toInteger(), 348);
    EXPECT_EQ(found.value(QStringLiteral("contentID")).toInteger(), 348);
    EXPECT_EQ(found.value(QStringLiteral("rating")).toInteger(), 73);
    EXPECT_EQ(found.value(QStringLiteral("genre")).toString(), QStringLiteral("Drama"));
    const QJsonArray artworks = found.value(QStringLiteral("artworks")).toArray();
    ASSERT_FALSE(artworks.isEmpty());
    EXPECT_TRUE(artworks[0].toObject().value(QStringLiteral("loaded")).toBool());
    EXPECT_EQ(artworks[0].toObject().value(QStringLiteral("priority")).toInt(), 4);
}

TEST_F(ServicesProbeTest, SearchListsResults)
{
    const ProbeRun run = probe({QStringLiteral("search"), QStringLiteral("movie"), QStringLiteral("Alien"),
                                QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--year"), QStringLiteral("1979")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray results = run.json.value(QStringLiteral("results")).toArray();
    EXPECT_EQ(results.size(), 4); // two replies of two movies
    QStringList titles;
    for (const QJsonValue &result : results)
        titles.append(result.toObject().value(QStringLiteral("title")).toString());
    // The year in the title comes from the release date: 1979-05-25 gives "Alien (1979)". The 2003
    // movie is listed as well, so --year does not filter the movies received.
    EXPECT_TRUE(titles.contains(QStringLiteral("Alien (1979)")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Alien (2003)")));
    // One command sends two searches. Both bring the same two movies, and the four entries counted
    // above show that repeats are not merged.
    EXPECT_EQ(server.requests(QStringLiteral("/3/search/movie")).size(), 2);
}

TEST_F(ServicesProbeTest, FailingRequestIsLoggedWithoutTheKey)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::withStatus(500, "{}"); });
    const QString record = writeRecord({{QStringLiteral("name"), QStringLiteral("Alien")},
                                        {QStringLiteral("tmdbMovieId"), 348}});
    const ProbeRun run = probe({QStringLiteral("source"), QStringLiteral("movie"), record});
    // A failed request does not fail the run: the exit code stays 0, and the failure shows in the
    // error text and the log.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.json.value(QStringLiteral("metadataFound")).toBool()); // identified by its id
    EXPECT_TRUE(run.err.contains(QStringLiteral("error: GET"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("HTTP 500")));
    // This check relies on the two before it: they prove that the failed request was reported, so
    // the key is missing from a real message and not just from empty text.
    EXPECT_FALSE(run.err.contains(vltest::TestMovieDatabaseKey));
    const QString logged = logFolderText();
    EXPECT_TRUE(logged.contains(QStringLiteral("error: GET")));
    EXPECT_FALSE(logged.contains(vltest::TestMovieDatabaseKey));
}

TEST_F(ServicesProbeTest, BadInputAndStallsEndWithAnError)
{
    // The server still answers during these four runs, so the input alone makes them fail: one
    // title where two are compared, an unknown search kind, a missing file and an unknown record
    // key.
    EXPECT_NE(probe({QStringLiteral("similarity"), QStringLiteral("one")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("search"), QStringLiteral("nowhere"), QStringLiteral("x")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("lookup"), QStringLiteral("/no/such/record.json")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("lookup"), writeRecord({{QStringLiteral("noSuchKey"), 1}})}).exitCode, 0);
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::stalled(); });
    QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
    // The transfer limit goes from the 5 of SetUp to 30, far above the --timeout of 2 below. That
    // way the probe's own limit ends the stalled run, not the transfer's.
    settings.setValue(QStringLiteral("Services/TransferTimeout"), 30);
    // Unlike in SetUp, the settings object is still alive when the probe starts, so the value has
    // to be written out explicitly.
    settings.sync();
    const ProbeRun run = probe({QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("search"),
                                QStringLiteral("movie"), QStringLiteral("Alien")});
    EXPECT_EQ(run.exitCode, 3);
}

} // namespace

namespace {

// Every service at an address with a path of its own: each request goes
// under that path, the TV-series database's login ("/login") too, and an
// address written without its closing slash still names the folder.
TEST(ServicesProbeBaseAddresses, EveryRequestStaysUnderItsServicesPath)
{
    VLTestHTTPServer server;
    // The login gets a token so that the TV-series database can be asked for more than that. A 404
    // is enough for the rest, as only the paths matter here.
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        if (request.path == QStringLiteral("/tvdb/login"))
            return VLTestHTTPServer::Reply::json(R"({"token":"T"})");
        return VLTestHTTPServer::Reply::withStatus(404, "{}");
    });
    vltest::ServicesProbe probeRunner;
    // No path is the beginning of another, so the path of a request is enough to tell which
    // service it was meant for.
    const QList<QPair<QString, QString>> bases = {
        {QStringLiteral("TheTVDB"), QStringLiteral("/tvdb/")},
        {QStringLiteral("TheMovieDB"), QStringLiteral("/tmdb/3/")},
        {QStringLiteral("IMVDb"), QStringLiteral("/imvdb/api/v1")}, // no closing slash
        {QStringLiteral("ITunesStore"), QStringLiteral("/store/")},
        {QStringLiteral("AppleTV"), QStringLiteral("/tv-app/")},
        {QStringLiteral("CloudDatabase"), QStringLiteral("/cloud/")},
        {QStringLiteral("ChapterDb"), QStringLiteral("/chapterdb/chapters/")},
    };
    {
        QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
        for (const auto &[service, path] : bases)
            settings.setValue(QStringLiteral("Services/%1/BaseURL").arg(service), server.url(path).toString());
        // Without a key the chapter client sends no request at all (see HTTPFailureAndMissingKey
        // in ChapterDbClientTests.cpp), and a silent service would fail the check further down.
        for (const char *key : {"TheTVDB/ApiKey", "TheMovieDB/ApiKey", "ChapterDb/ApiKey", "CloudDatabase/ApiToken"})
            settings.setValue(QStringLiteral("Services/") + QLatin1String(key), QStringLiteral("0123456789abcdef"));
        settings.setValue(QStringLiteral("Services/CloudDatabase/Container"), QStringLiteral("iCloud.probe"));
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 5);
    }
    // One record file at a time: the probe reads it from one place.
    const QList<QPair<QJsonObject, QList<QStringList>>> runs = {
        {{{"show", "Lost"}, {"languageCode", "en"}, {"videoKind", 10}, {"tvdbSeriesId", 73739}, {"seasonNumber", 1},
          {"episodeNumber", 2}, {"artworkType", 1}},
         {{"source", "tv-tvdb"}, {"source", "tv-tmdb"}, {"source", "square-art"}}},
        {{{"name", "Alien"}, {"languageCode", "en"}, {"videoKind", 9}, {"releaseDate", "1979-05-25"}, {"artworkType", 1}},
         {{"source", "movie"}, {"source", "store"}}},
    };
    for (const auto &[record, commands] : runs) {
        const QString file = probeRunner.writeRecord(record);
        for (const QStringList &command : commands) {
            const ProbeRun run = probeRunner.run(command + QStringList{file});
            // Only -1 is refused. With 404 for nearly every request a command may end with some
            // other code, which does not matter here.
            EXPECT_NE(run.exitCode, -1) << command.join(' ').toStdString() << run.err.toStdString();
        }
    }
    for (const QStringList &command : {QStringList{"search", "music-video", "Alien"}, QStringList{"search", "tv-app", "Lost"},
                                       QStringList{"chapter-search", "Alien"}}) {
        const ProbeRun run = probeRunner.run(command);
        EXPECT_NE(run.exitCode, -1) << command.join(' ').toStdString() << run.err.toStdString();
    }

    // Each service must have been asked at least once. Without this, the loop after it would also
    // pass if no request had been sent.
    for (const auto &[service, path] : bases) {
        // "/imvdb/api/v1" becomes "/imvdb/api/v1/", so a request for "/imvdb/api/search", with the
        // last part of the address lost, does not count.
        const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        const auto requests = server.requests();
        EXPECT_TRUE(std::any_of(requests.cbegin(), requests.cend(),
                                [&](const auto &request) { return request.path.startsWith(folder); }))
            << "no request of " << service.toStdString();
    }
    // The opposite direction: a request outside all the paths fails, such as a login sent to
    // "/login" instead of "/tvdb/login".
    for (const VLTestHTTPServer::Request &request : server.requests()) {
        EXPECT_TRUE(std::any_of(bases.cbegin(), bases.cend(),
                                [&](const auto &base) { return request.path.startsWith(base.second); }))
            << request.method.toStdString() << ' ' << request.path.toStdString();
    }
    // If there was no login, value(0) gives a default request, and the comparison fails without
    // reading past the end of the list.
    EXPECT_EQ(server.requests(QStringLiteral("/tvdb/login")).value(0).method, QByteArray("POST"));
}

} // namespace
