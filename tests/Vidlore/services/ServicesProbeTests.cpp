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

namespace {

using vltest::ProbeRun;

// Runs the probe with a settings folder of its own (what the application
// would read) while the main event loop here keeps the local server going.
class ServicesProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/TheMovieDB/BaseURL"), server.url(QStringLiteral("/3/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ImagesBaseURL"), server.url(QStringLiteral("/t/p/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ApiKey"), vltest::TestMovieDatabaseKey);
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 5);
        // The catalogues a lookup asks after the movie database: the same local server.
        settings.setValue(QStringLiteral("Services/ITunesStore/BaseURL"), server.url().toString());
        settings.setValue(QStringLiteral("Services/AppleTV/BaseURL"), server.url().toString());
        database.setSearchResults({VLFakeMovieDatabase::searchResult(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")),
                                   VLFakeMovieDatabase::searchResult(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"))});
        database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
        database.setMovie(999, vltest::movieDetails(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")));
    }

    ProbeRun probe(const QStringList &arguments) { return probeRunner.run(arguments); }
    QString writeRecord(const QJsonObject &record) { return probeRunner.writeRecord(record); }
    QString logFolderText() const { return probeRunner.logFolderText(); }

    vltest::ServicesProbe probeRunner;
    VLTestHTTPServer server;
    VLFakeMovieDatabase database{server};
};

TEST_F(ServicesProbeTest, SimilarityAndTerms)
{
    ProbeRun run = probe({QStringLiteral("similarity"), QStringLiteral("Star Wars"), QStringLiteral("Star Trek")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NEAR(run.json.value(QStringLiteral("similarity")).toDouble(), 0.459366, 1e-5);
    EXPECT_FALSE(run.json.value(QStringLiteral("matches")).toBool());
    run = probe({QStringLiteral("terms"), QStringLiteral("Amélie")});
    const QVariantList terms = run.json.value(QStringLiteral("terms")).toArray().toVariantList();
    EXPECT_TRUE(terms.contains(QStringLiteral("Amelie")));
    EXPECT_TRUE(terms.contains(QStringLiteral("Amélie")));
}

TEST_F(ServicesProbeTest, LookupFindsTheMovieOfTheRecordsYear)
{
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
    EXPECT_TRUE(titles.contains(QStringLiteral("Alien (1979)")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Alien (2003)")));
    EXPECT_EQ(server.requests(QStringLiteral("/3/search/movie")).size(), 2);
}

TEST_F(ServicesProbeTest, FailingRequestIsLoggedWithoutTheKey)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::withStatus(500, "{}"); });
    const QString record = writeRecord({{QStringLiteral("name"), QStringLiteral("Alien")},
                                        {QStringLiteral("tmdbMovieId"), 348}});
    const ProbeRun run = probe({QStringLiteral("source"), QStringLiteral("movie"), record});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.json.value(QStringLiteral("metadataFound")).toBool()); // identified by its id
    EXPECT_TRUE(run.err.contains(QStringLiteral("error: GET"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("HTTP 500")));
    EXPECT_FALSE(run.err.contains(vltest::TestMovieDatabaseKey));
    const QString logged = logFolderText();
    EXPECT_TRUE(logged.contains(QStringLiteral("error: GET")));
    EXPECT_FALSE(logged.contains(vltest::TestMovieDatabaseKey));
}

TEST_F(ServicesProbeTest, BadInputAndStallsEndWithAnError)
{
    EXPECT_NE(probe({QStringLiteral("similarity"), QStringLiteral("one")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("search"), QStringLiteral("nowhere"), QStringLiteral("x")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("lookup"), QStringLiteral("/no/such/record.json")}).exitCode, 0);
    EXPECT_NE(probe({QStringLiteral("lookup"), writeRecord({{QStringLiteral("noSuchKey"), 1}})}).exitCode, 0);
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::stalled(); });
    QSettings settings(probeRunner.settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Services/TransferTimeout"), 30);
    settings.sync();
    const ProbeRun run = probe({QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("search"),
                                QStringLiteral("movie"), QStringLiteral("Alien")});
    EXPECT_EQ(run.exitCode, 3);
}

} // namespace
