/*
 * Tests the TMDb source for TV shows with canned JSON from a local HTTP server. Most tests
 * register replies by path, run updateMetaData or search off the main thread, and compare the
 * filled record or the result list, with 404 for every path not registered. One stress test
 * cancels the source around its replies to show that no callback outlives it. The last test calls
 * the network-joining helper directly, without a server.
 */
#include "../ServicesTestSupport.h"

#include "base/platform/VLOperationQueue.h"
#include "core/application/VLApplication.h"
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"

#include <VLMedia/VLContentRatings.h>

#include <QHash>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// Fixture with a server and the settings that lead the source to it. Each test chooses its own
// replies, through serve or with a handler of its own.
class MovieDatabaseTVSourceTest : public testing::Test {
protected:
    // Maps exact request paths to JSON bodies. The table is copied into the handler, so the caller
    // may pass a temporary. A path left out is a simple way to make that request fail.
    void serve(const QHash<QString, QByteArray> &routes)
    {
        server.setHandler([routes](const Request &request) {
            const auto found = routes.constFind(request.path);
            return found != routes.constEnd() ? Reply::json(*found) : Reply::withStatus(404);
        });
    }

    VLTestHTTPServer server;
    // Must stay below the server: members are built in the order of declaration, and this one is
    // given the server.
    vltest::MovieDatabaseSettings settings{server};
};

TEST_F(MovieDatabaseTVSourceTest, SeasonAndEpisodeFromTheReleaseDate)
{
    // The replies form a chain: the TVDB number 81189 leads to show 1396, and the date 2009-04-19
    // falls after season 2 began on 2009-03-08 and before season 3 on 2010-03-21. Season 2's list
    // then has that date at episode 7, whose details are the last reply.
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
    // The TVDB number already identified the show, so no search by name may be sent.
    EXPECT_TRUE(server.requests(QStringLiteral("/3/search/tv")).isEmpty());
    EXPECT_EQ(record->seasonNumber(), 2u);
    EXPECT_EQ(record->episodeNumber(), 7u);
    // The episode reply has no name, so one is made from the number.
    EXPECT_EQ(record->name(), QStringLiteral("Episode 7"));
    EXPECT_EQ(record->album(), QStringLiteral("Breaking Bad, Season 2"));
    // The record already named AMC; only Netflix is added from the show's two networks.
    EXPECT_EQ(record->tvNetwork(), QStringLiteral("AMC, Netflix"));
    // This is the episode's vote of 8.2 on a scale of 100. The show's own 8.9 would have given 89.
    EXPECT_EQ(record->rating(), 82u);
    // None of the replies has an overview, so the description stays empty, and the credit line
    // goes to the comment instead.
    EXPECT_TRUE(record->longDescription().isEmpty());
    EXPECT_TRUE(record->comment().startsWith(QStringLiteral("Information courtesy of TMDb (")));
}

TEST_F(MovieDatabaseTVSourceTest, EqualScoresPreferTheLaterFirstAirDate)
{
    // Both names match the wanted title equally well, so the date decides: 2005 beats 1963
    // although it is listed second. Only the search has a reply here, so the match must count as
    // found even without show details.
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

TEST_F(MovieDatabaseTVSourceTest, SearchAddsTheFirstShowsAlternativeTitlesOfTheLanguage)
{
    // The replies include nulls for a date and for a title's type; neither may make the source
    // drop the entry.
    serve({
        {QStringLiteral("/3/search/tv"),
         R"({"page":1,"results":[{"id":70523,"name":"Dark","first_air_date":"2017-12-01","origin_country":["DE"]},
                                 {"id":9,"name":"Dark Matter","first_air_date":null}],"total_results":2})"},
        {QStringLiteral("/3/tv/70523"),
         R"({"id":70523,"name":"Dark","first_air_date":"2017-12-01","alternative_titles":{"results":[
              {"iso_3166_1":"AT","title":"Dunkel","type":""},{"iso_3166_1":"FR","title":"Sombre","type":""},
              {"iso_3166_1":"DE","title":"Finster","type":null}]}})"},
    });
    VLTheMovieDBTVMetadataSource source;
    QList<VLMetadataSearchResultPtr> results;
    ASSERT_TRUE(vltest::runOffMainThread(
        [&] { results = source.search(QStringLiteral("Dark"), QStringLiteral("de"), QDate(), false); }));
    QStringList titles;
    for (const VLMetadataSearchResultPtr &result : results) {
        titles.append(result->title());
        // Alternative titles change only the title of a result. Its show name remains that of the
        // show it belongs to.
        EXPECT_EQ(result->show(), result->tmdbSeriesId().toULongLong() == 9u ? QStringLiteral("Dark Matter")
                                                                             : QStringLiteral("Dark"));
    }
    // Austria and Germany have German locales, France none.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Dark"), QStringLiteral("Dark Matter"), QStringLiteral("Dark"),
                                   QStringLiteral("Dunkel"), QStringLiteral("Dark"), QStringLiteral("Finster")}));
    // Details are fetched once and only for the first hit; the second show is never asked for.
    EXPECT_EQ(server.requests(QStringLiteral("/3/tv/70523")).size(), 1);
    EXPECT_TRUE(server.requests(QStringLiteral("/3/tv/9")).isEmpty());
}

TEST_F(MovieDatabaseTVSourceTest, SearchEndsWhenTheFirstShowsDetailsFail)
{
    serve({{QStringLiteral("/3/search/tv"), R"({"results":[{"id":5,"name":"Lost"}]})"}}); // the details answer 404
    VLTheMovieDBTVMetadataSource source;
    QList<VLMetadataSearchResultPtr> results;
    ASSERT_TRUE(vltest::runOffMainThread(
        [&] { results = source.search(QStringLiteral("Lost"), QStringLiteral("en"), QDate(), false); }));
    // Failed details must not cost the hit already found. The ASSERT also guards the index below.
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0]->title(), QStringLiteral("Lost"));
}

TEST_F(MovieDatabaseTVSourceTest, GenreFromTheTVList)
{
    // Show 1 must get Reality although Crime stands before it. Show 2, with Crime and Music, must
    // get Crime, so the genre is neither simply the first nor the last of the list.
    serve({
        {QStringLiteral("/3/tv/1"),
         R"({"id":1,"name":"Show","genres":[{"id":1,"name":"Crime"},{"id":2,"name":"Reality"},{"id":3,"name":"Drama"}]})"},
        {QStringLiteral("/3/tv/2"), R"({"id":2,"name":"Show","genres":[{"id":1,"name":"Crime"},{"id":4,"name":"Music"}]})"},
    });
    for (const auto &[id, expected] : {std::pair{1, "Reality"}, std::pair{2, "Crime"}}) {
        auto record = std::make_shared<VLMetaData>();
        record->setShow(QStringLiteral("Show"));
        // A known series number leads straight to the show's details, so no search reply is
        // needed.
        record->setTmdbSeriesId(QVariant::fromValue(quint64(id)));
        VLTheMovieDBTVMetadataSource source(record);
        ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
        EXPECT_EQ(record->genre(), QString::fromLatin1(expected));
    }
}

TEST_F(MovieDatabaseTVSourceTest, ContentRatingFromEntriesThatHaveARating)
{
    // The record's country is DE. An entry without a "rating" key is passed
    // over; an empty rating text of the record's country still ends the walk,
    // but gives no rating of its own (0 would be written as the lowest one):
    // the US rating found before it stays.
    serve({
        {QStringLiteral("/3/tv/1"),
         R"({"id":1,"name":"Show","content_ratings":{"results":[{"iso_3166_1":"US","rating":"TV-14"},
             {"iso_3166_1":"DE"},{"iso_3166_1":"DE","rating":"16"}]}})"},
        {QStringLiteral("/3/tv/2"),
         R"({"id":2,"name":"Show","content_ratings":{"results":[{"iso_3166_1":"US","rating":"TV-14"},{"iso_3166_1":"DE"}]}})"},
        {QStringLiteral("/3/tv/3"),
         R"({"id":3,"name":"Show","content_ratings":{"results":[{"iso_3166_1":"US","rating":"TV-14"},
             {"iso_3166_1":"DE","rating":""}]}})"},
    });
    // Expected numbers come from the same rating catalogue, so the test doesn't depend on how
    // ratings are encoded.
    const VLContentRatings catalogue;
    const quint64 german16 = catalogue.ratingForString(QStringLiteral("16"), VLVideoKindTVShow, QStringLiteral("DE"));
    const quint64 usTV14 = catalogue.ratingForString(QStringLiteral("TV-14"), VLVideoKindTVShow, QStringLiteral("US"));
    // Zero would mean that the catalogue doesn't know the rating, and the comparisons below could
    // then pass on a record that was never rated.
    ASSERT_NE(german16, 0u);
    ASSERT_NE(usTV14, 0u);
    // Show 1 has a usable German entry and gets it in place of the US one before it. Shows 2 and 3
    // have a German entry without a rating or with an empty one, and both keep TV-14.
    for (const auto &[id, expected] : {std::pair{1, german16}, std::pair{2, usTV14}, std::pair{3, usTV14}}) {
        auto record = std::make_shared<VLMetaData>();
        record->setShow(QStringLiteral("Show"));
        record->setCountryCode(QStringLiteral("DE"));
        record->setTmdbSeriesId(QVariant::fromValue(quint64(id)));
        VLTheMovieDBTVMetadataSource source(record);
        ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
        EXPECT_EQ(record->contentRating(), expected) << "show " << id;
    }
}

// Replies come a little late and the cancel lands around them, on each of
// the three requests and on the search. The source is destroyed as soon as
// its call returns, so a reply callback that outlived the call would use
// freed memory (AddressSanitizer reports it).
TEST_F(MovieDatabaseTVSourceTest, CancelAroundAReplyLeavesNoCallbackBehind)
{
    server.setHandler([](const Request &request) {
        Reply reply = Reply::withStatus(404);
        if (request.path == QStringLiteral("/3/tv/1"))
            reply = Reply::json(R"({"id":1,"name":"Show","networks":[{"id":1,"name":"Net"}]})");
        else if (request.path == QStringLiteral("/3/tv/1/season/1"))
            reply = Reply::json(R"({"id":11,"season_number":1,"overview":"Season"})");
        else if (request.path == QStringLiteral("/3/tv/1/season/1/episode/2"))
            reply = Reply::json(R"({"id":12,"season_number":1,"episode_number":2,"name":"Two"})");
        else if (request.path == QStringLiteral("/3/search/tv"))
            reply = Reply::json(R"({"results":[{"id":1,"name":"Show"}]})");
        // The arrival time spreads the delays over 0, 1 and 2 milliseconds, so cancels land
        // before, during and after a reply.
        reply.delayMs = int(request.receivedMs % 3);
        return reply;
    });
    for (int run = 0; run < 200; ++run) {
        // Earlier requests must go first, or the wait below could be met by those of the previous
        // run.
        server.clearRequests();
        auto record = std::make_shared<VLMetaData>();
        record->setShow(QStringLiteral("Show"));
        record->setLanguageCode(QStringLiteral("en"));
        // With the series number, season and episode all known, an update needs three requests in
        // turn: show, season, episode.
        record->setTmdbSeriesId(QVariant::fromValue(quint64(1)));
        record->setSeasonNumber(1);
        record->setEpisodeNumber(2);
        auto source = std::make_shared<VLTheMovieDBTVMetadataSource>(record);
        // The main thread keeps only a weak reference, so it can reach the source for the cancel
        // without keeping it alive.
        const std::weak_ptr<VLTheMovieDBTVMetadataSource> weakSource = source;
        // Every fourth run searches, 50 of the 200; the others update.
        const bool searching = run % 4 == 3;
        // Ownership moves into the worker, and the lambda is mutable so that it can give it up
        // itself.
        std::thread worker([owned = std::move(source), record, searching]() mutable {
            if (searching)
                owned->search(QStringLiteral("Show"), QStringLiteral("en"), QDate(), false);
            else
                owned->updateMetaData(record);
            // Destroys the source right after its call. If the main thread holds a reference at
            // that moment, the source goes when that one is released, just after the cancel.
            owned.reset();
        });
        // The cancel follows the arrival of the first, second or third
        // request by 0 to 600 microseconds.
        server.waitForRequests(searching ? 1 : run % 3 + 1, 5000);
        // The different divisors mix the cases. Run 10, for example, updates, waits for the second
        // request (10 % 3 + 1) and cancels 300 microseconds later (10 % 7 * 100).
        std::this_thread::sleep_for(std::chrono::microseconds(run % 7 * 100));
        // If the worker has already finished, the lock fails and the run passes without a cancel.
        if (const auto alive = weakSource.lock())
            alive->cancel();
        worker.join();
    }
    // Whatever is still on its way ends before the server goes.
    VLApplication::sharedApplication()->networkingQueue()->waitUntilAllOperationsAreFinished();
}

TEST(MovieDatabaseTVNetworks, NamedNetworkIsNotAppendedAgain)
{
    EXPECT_EQ(VLTheMovieDBTVMetadataSource::networksAppended(QStringLiteral("AMC"), {"AMC", "Netflix"}),
              QStringLiteral("AMC, Netflix"));
    // Without earlier networks the result must not begin with a separator.
    EXPECT_EQ(VLTheMovieDBTVMetadataSource::networksAppended(QString(), {"HBO"}), QStringLiteral("HBO"));
}

} // namespace
