#include "../ServicesTestSupport.h"

#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

class MovieDatabaseTVSourceTest : public testing::Test {
protected:
    void serve(const QHash<QString, QByteArray> &routes)
    {
        server.setHandler([routes](const Request &request) {
            const auto found = routes.constFind(request.path);
            return found != routes.constEnd() ? Reply::json(*found) : Reply::withStatus(404);
        });
    }

    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings settings{server};
};

TEST_F(MovieDatabaseTVSourceTest, SeasonAndEpisodeFromTheReleaseDate)
{
    serve({
        {QStringLiteral("/3/find/81189"), R"({"movie_results":[],"tv_results":[{"id":1396,"name":"Breaking Bad"}]})"},
        {QStringLiteral("/3/tv/1396"),
         R"({"id":1396,"name":"Breaking Bad","vote_average":8.9,"networks":[{"id":174,"name":"AMC"},{"id":2,"name":"Netflix"}],
             "seasons":[{"season_number":0,"air_date":"2009-02-17"},{"season_number":1,"air_date":"2008-01-20"},
                        {"season_number":2,"air_date":"2009-03-08"},{"season_number":3,"air_date":"2010-03-21"}]})"},
        {QStringLiteral("/3/tv/1396/season/2"),
         R"({"id":3573,"season_number":2,"episodes":[{"episode_number":6,"air_date":"2009-04-12"},{"episode_number":7,"air_date":"2009-04-19"}]})"},
        {QStringLiteral("/3/tv/1396/season/2/episode/7"),
         R"({"id":62098,"season_number":2,"episode_number":7,"air_date":"2009-04-19","vote_average":8.2})"},
    });
    auto record = std::make_shared<VLMetaData>();
    record->setShow(QStringLiteral("Breaking Bad"));
    record->setTvdbSeriesId(QVariant::fromValue(qint64(81189)));
    record->setLanguageCode(QStringLiteral("en"));
    record->setTvNetwork(QStringLiteral("AMC"));
    record->setReleaseDate(QDateTime(QDate(2009, 4, 19), QTime(21, 30))); // a time of day, the same calendar day
    VLTheMovieDBTVMetadataSource source(record);
    ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));

    EXPECT_TRUE(source.metadataFound());
    EXPECT_TRUE(server.requests(QStringLiteral("/3/search/tv")).isEmpty());
    EXPECT_EQ(record->seasonNumber(), 2u);
    EXPECT_EQ(record->episodeNumber(), 7u);
    EXPECT_EQ(record->name(), QStringLiteral("Episode 7"));
    EXPECT_EQ(record->album(), QStringLiteral("Breaking Bad, Season 2"));
    EXPECT_EQ(record->tvNetwork(), QStringLiteral("AMC, Netflix"));
    EXPECT_EQ(record->rating(), 82u);
    EXPECT_TRUE(record->longDescription().isEmpty());
    EXPECT_TRUE(record->comment().startsWith(QStringLiteral("Information courtesy of TMDb (")));
}

TEST_F(MovieDatabaseTVSourceTest, EqualScoresPreferTheLaterFirstAirDate)
{
    serve({
        {QStringLiteral("/3/search/tv"),
         R"({"results":[{"id":1,"name":"Doctor Who","first_air_date":"1963-11-23"},{"id":2,"name":"Doctor Who","first_air_date":"2005-03-26"}]})"},
    });
    auto record = std::make_shared<VLMetaData>();
    record->setShow(QStringLiteral("Doctor Who"));
    record->setLanguageCode(QStringLiteral("en"));
    VLTheMovieDBTVMetadataSource source(record);
    ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
    EXPECT_TRUE(source.metadataFound());
    EXPECT_EQ(record->tmdbSeriesId().toULongLong(), 2u);
}

TEST(MovieDatabaseTVNetworks, NamedNetworkIsNotAppendedAgain)
{
    EXPECT_EQ(VLTheMovieDBTVMetadataSource::networksAppended(QStringLiteral("AMC"), {"AMC", "Netflix"}),
              QStringLiteral("AMC, Netflix"));
    EXPECT_EQ(VLTheMovieDBTVMetadataSource::networksAppended(QString(), {"HBO"}), QStringLiteral("HBO"));
}

} // namespace
