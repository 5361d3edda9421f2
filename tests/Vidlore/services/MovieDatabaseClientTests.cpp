/*
 * Tests VLTheMovieDBClient against a local HTTP server that stands in for The Movie Database. Each
 * client test installs a handler, makes a call through await, which turns the success and failure
 * callbacks into one result, and then inspects the model, the error and the requests the server
 * recorded. They cover query parameters, reply mapping, retries after status 429, cancelling,
 * logging and the disk cache. The client is a shared instance, so the fixture's settings have to
 * be in place before a call is made. Two tests at the end check the cache key and the Retry-After
 * parser without a server.
 */
#include "ServicesTestSupport.h"
#include "../shared/SharedLogCapture.h"

#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/themoviedb/VLTheMovieDBDiskCache.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>

namespace {

using Reply = VLTestHTTPServer::Reply;

// Outcome of one call. The error has meaning only when the model is empty; on success it keeps its
// default value.
template <class Model>
struct Awaited {
    std::optional<Model> model;
    VLServiceError error;
};

// Runs one client call and waits for its single end; the model is empty on
// failure.
template <class Model, class Call>
Awaited<Model> await(Call call)
{
    // Shared with the callbacks, not kept on the stack: after a timeout this function returns
    // while the call may still be running, and a late callback must find the promise alive.
    auto promise = std::make_shared<std::promise<Awaited<Model>>>();
    // Counts ends across both callbacks. The first sees 0 and sets the promise; a later one is
    // ignored, since setting a promise twice throws.
    auto calls = std::make_shared<std::atomic<int>>(0);
    call(
        [promise, calls](const Model &model) {
            if (calls->fetch_add(1) != 0)
                return;
            Awaited<Model> awaited;
            awaited.model = model;
            promise->set_value(awaited);
        },
        [promise, calls](const VLServiceError &error) {
            if (calls->fetch_add(1) != 0)
                return;
            Awaited<Model> awaited;
            awaited.error = error;
            promise->set_value(awaited);
        });
    // A callback may already have run inside call(); the promise keeps its value, so asking for
    // the future afterwards loses nothing.
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) == std::future_status::ready)
        return future.get();
    // A distinct error kind, so a call that never ended can be told from one the server or the
    // client refused.
    Awaited<Model> timedOut;
    timedOut.error.kind = VLServiceError::Kind::TimedOut;
    timedOut.error.message = QStringLiteral("no end");
    return timedOut;
}

// A full movie reply, used by the mapping test and the cache test. It mixes filled fields with
// JSON nulls and empty lists, so the mapping has to accept both.
const QByteArray MovieReply = R"({
  "adult": false, "backdrop_path": null, "belongs_to_collection": null, "budget": 11000000,
  "genres": [{"id": 80, "name": "Crime"}, {"id": 18, "name": "Drama"}],
  "homepage": "", "id": 348, "imdb_id": "tt0078748", "original_language": "en",
  "original_title": "Alien", "overview": "During its return to the earth...", "popularity": 50.5,
  "poster_path": "/vfrQk5IPloGg1v9Rzbh2Eg3VGyM.jpg", "production_countries": [{"iso_3166_1": "US", "name": "United States of America"}],
  "production_companies": [{"id": 19747, "logo_path": null, "name": "Brandywine Productions", "origin_country": "US"}],
  "release_date": "1979-05-25", "revenue": 104931801, "runtime": 117, "status": "Released",
  "tagline": "In space no one can hear you scream.", "title": "Alien", "video": false,
  "vote_average": 7.35, "vote_count": 12000,
  "alternative_titles": {"titles": [{"iso_3166_1": "DE", "title": "Alien - Das unheimliche Wesen", "type": ""}]},
  "credits": {"cast": [{"cast_id": 1, "character": "Ripley", "credit_id": "a", "id": 10205, "name": "Sigourney Weaver", "order": 0, "profile_path": null}],
              "crew": [{"credit_id": "b", "department": "Directing", "id": 578, "job": "Director", "name": "Ridley Scott", "profile_path": null}]},
  "external_ids": {"imdb_id": "tt0078748", "facebook_id": null},
  "images": {"backdrops": [], "posters": [{"aspect_ratio": 0.667, "file_path": "/abc.jpg", "height": 3000, "iso_639_1": null, "vote_average": 5.3, "vote_count": 10, "width": 2000}]},
  "releases": {"countries": [{"certification": "R", "iso_3166_1": "US", "primary": false, "release_date": "1979-05-25"}]}
})";

// The settings are built from the server, so the server is declared first and outlives them.
class MovieDatabaseClientTest : public testing::Test {
protected:
    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings settings{server};
};

TEST_F(MovieDatabaseClientTest, SearchSendsTheDocumentedParameters)
{
    // The second result has an empty date, a null overview and no original title; the search must
    // still return it, not fail as a whole.
    server.setHandler([](const VLTestHTTPServer::Request &) {
        return Reply::json(R"({"page":1,"results":[{"id":348,"title":"Alien","original_title":"Alien","release_date":"1979-05-25","poster_path":null,"genre_ids":[27]},
                                                  {"id":999,"title":"Alien","release_date":"","overview":null}],"total_results":2})");
    });
    const auto [movies, error] = await<QList<VLTheMovieDBMovie>>([](auto success, auto failure) {
        // The title is passed decomposed, as an e followed by a combining accent, which makes 7
        // UTF-16 units. The client has to compose it before sending.
        VLTheMovieDBClient::sharedClient()->searchMovie(QStringLiteral("Ame\u0301lie"), QStringLiteral("de"), QDate(),
                                                        false, success, failure);
    });
    ASSERT_TRUE(movies) << error.message.toStdString();
    ASSERT_EQ(movies->size(), 2);
    EXPECT_EQ(movies->at(0).movieId, 348);
    EXPECT_EQ(movies->at(0).releaseDate, QDate(1979, 5, 25));
    EXPECT_FALSE(movies->at(1).releaseDate.isValid());
    // value(0) yields a default request if none arrived, so the checks below fail cleanly where an
    // index would be out of range.
    const auto request = server.requests().value(0);
    EXPECT_EQ(request.path, QStringLiteral("/3/search/movie"));
    EXPECT_EQ(request.queryValue(QStringLiteral("api_key")), vltest::TestMovieDatabaseKey);
    EXPECT_EQ(request.queryValue(QStringLiteral("query")), QStringLiteral("Amélie"));
    // Pins the composed form by length: six units, where the decomposed input had seven. The
    // comparison above would also accept a decomposed query if this file's own literal were stored
    // that way.
    EXPECT_EQ(request.queryValue(QStringLiteral("query")).size(), 6); // composed
    EXPECT_EQ(request.queryValue(QStringLiteral("language")), QStringLiteral("de"));
    EXPECT_EQ(request.queryValue(QStringLiteral("include_adult")), QStringLiteral("false"));
    EXPECT_EQ(request.queryValue(QStringLiteral("append_to_response")), QStringLiteral("alternative_titles"));
    // Without a date the year is still sent, but empty. An absent item and an empty one give the
    // same queryValue, so its presence is checked separately.
    EXPECT_TRUE(request.hasQueryItem(QStringLiteral("primary_release_year")));
    EXPECT_EQ(request.queryValue(QStringLiteral("primary_release_year")), QString());

    // Makes the next search the request at index 0 again.
    server.clearRequests();
    // The result is dropped because this second call is only about the query: a date sends its
    // year, and the adult flag follows the argument.
    await<QList<VLTheMovieDBMovie>>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->searchMovie(QStringLiteral("Alien"), QStringLiteral("en"), QDate(1979, 5, 25),
                                                        true, success, failure);
    });
    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("primary_release_year")), QStringLiteral("1979"));
    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("include_adult")), QStringLiteral("true"));
}

TEST_F(MovieDatabaseClientTest, MovieDetailsMapTheReply)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return Reply::json(MovieReply); });
    const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->movie(348, QStringLiteral("de"), success, failure);
    });
    ASSERT_TRUE(movie) << error.message.toStdString();
    const auto request = server.requests().value(0);
    EXPECT_EQ(request.path, QStringLiteral("/3/movie/348"));
    EXPECT_EQ(request.queryValue(QStringLiteral("append_to_response")),
              QStringLiteral("alternative_titles,credits,external_ids,images,releases"));
    // The requested language comes first, then English, then null for images that have no
    // language, such as the poster in the reply, whose language maps to an empty string below.
    EXPECT_EQ(request.queryValue(QStringLiteral("include_image_language")), QStringLiteral("de,en,null"));
    EXPECT_EQ(movie->title, QStringLiteral("Alien"));
    EXPECT_EQ(movie->voteAverage, 7.35);
    EXPECT_EQ(movie->alternativeTitles.value(0).country, QStringLiteral("DE"));
    EXPECT_EQ(movie->cast.value(0).name, QStringLiteral("Sigourney Weaver"));
    EXPECT_EQ(movie->crew.value(0).department, QStringLiteral("Directing"));
    EXPECT_EQ(movie->releases.value(0).certification, QStringLiteral("R"));
    EXPECT_EQ(movie->genres.size(), 2);
    EXPECT_TRUE(movie->backdropPath.isEmpty()); // JSON null
    // Asserted, because the lines below index the list directly.
    ASSERT_EQ(movie->posters.size(), 1);
    EXPECT_TRUE(movie->posters[0].language.isEmpty());
    // The double slash is expected: the image base ends in a slash and the path from the reply,
    // "/abc.jpg", starts with one. The two are joined unchanged.
    EXPECT_EQ(movie->posters[0].URL, server.url(QStringLiteral("/t/p/original//abc.jpg")));
}

TEST_F(MovieDatabaseClientTest, ShowSeasonAndEpisodeRequests)
{
    // Only the show path gets a show; any other path gets the season reply, including the episode
    // and find calls below, where just the request is examined.
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        if (request.path == QStringLiteral("/3/tv/1399"))
            return Reply::json(R"({"id":1399,"name":"Show","vote_average":8.5,"vote_count":3,"production_companies":[{"id":1,"name":"HBO"}],
                                  "alternative_titles":{"results":[{"iso_3166_1":"DE","title":"Die Show"}]},"alternative_titles_titles":null})");
        return Reply::json(R"({"id":5,"season_number":1,"episodes":[{"episode_number":1,"air_date":"2011-04-17"}]})");
    });
    const auto [show, error] = await<VLTheMovieDBTVShow>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->tv(1399, QStringLiteral("en"), success, failure);
    });
    ASSERT_TRUE(show) << error.message.toStdString();
    EXPECT_EQ(show->voteCount, 3u);
    EXPECT_EQ(show->productionCompanies.value(0).name, QStringLiteral("HBO"));
    // Shows carry their alternative titles under "results", whereas the movie reply has them under
    // "titles"; both end up in the same kind of list.
    EXPECT_EQ(show->alternativeTitles.value(0).title, QStringLiteral("Die Show"));
    const QString append = server.requests().value(0).queryValue(QStringLiteral("append_to_response"));
    EXPECT_EQ(append, QStringLiteral("alternative_titles,content_ratings,credits,external_ids,images,translations,season"));
    // The seven names have 76 characters and the six commas bring it to 82.
    EXPECT_EQ(append.size(), 82);
    const auto [season, seasonError] = await<VLTheMovieDBTVSeason>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->tvSeason(1399, 1, QStringLiteral("en"), success, failure);
    });
    ASSERT_TRUE(season);
    EXPECT_EQ(season->episodes.value(0).airDate, QDate(2011, 4, 17));
    // The reply has the shape of a season, so the mapped episode is ignored and only the path is
    // checked.
    await<VLTheMovieDBTVEpisode>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->tvSeasonEpisodeNumber(1399, 1, 2, QStringLiteral("en"), success, failure);
    });
    EXPECT_EQ(server.requests().last().path, QStringLiteral("/3/tv/1399/season/1/episode/2"));
    // An identifier stays one path segment.
    await<VLTheMovieDBLookupResult>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->findId(QStringLiteral("../x?y=1"), QStringLiteral("tvdb_id"), QStringLiteral("en"),
                                                   success, failure);
    });
    // The recorded path is the decoded one. Its question mark can only be there if it was sent
    // percent-encoded; sent raw, it would have started the query and cut the identifier short.
    EXPECT_EQ(server.requests().last().path, QStringLiteral("/3/find/../x?y=1"));
    EXPECT_EQ(server.requests().last().queryValue(QStringLiteral("external_source")), QStringLiteral("tvdb_id"));
}

TEST_F(MovieDatabaseClientTest, RateLimitedRequestIsSentAgainAfterRetryAfter)
{
    SharedLogCapture log(31);
    // Atomic because the server's handler may run on another thread than the test.
    std::atomic<int> count = 0;
    server.setHandler([&](const VLTestHTTPServer::Request &) {
        // Only the first request is refused, so a client that retries once succeeds on the second.
        if (count++ == 0) {
            Reply reply = Reply::withStatus(429, R"({"status_code":25})");
            reply.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
            return reply;
        }
        return Reply::json(R"({"results":[]})");
    });
    const auto [movies, error] = await<QList<VLTheMovieDBMovie>>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->searchMovie(QStringLiteral("x"), QStringLiteral("en"), QDate(), false, success,
                                                        failure);
    });
    EXPECT_TRUE(movies) << error.message.toStdString();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The header asks for 1 second; 950 ms leaves a little room for timer and clock rounding while
    // still ruling out an immediate retry.
    EXPECT_GE(requests[1].receivedMs - requests[0].receivedMs, 950);
    EXPECT_EQ(log.count(QStringLiteral("Retry search/movie in 1 seconds: search/movie")), 1);
}

TEST_F(MovieDatabaseClientTest, RateLimitWithoutRetryAfterOrForTooLongFails)
{
    // Two ways to be refused without a retry: a null array, for which no header is sent, and 61
    // seconds, which is already longer than the client will wait.
    for (const QByteArray &retryAfter : {QByteArray(), QByteArray("61")}) {
        server.clearRequests();
        server.setHandler([retryAfter](const VLTestHTTPServer::Request &) {
            Reply reply = Reply::withStatus(429);
            // Tests for null, not for empty, because null is this loop's mark for leaving the
            // header out.
            if (!retryAfter.isNull())
                reply.headers.append(qMakePair(QByteArray("Retry-After"), retryAfter));
            return reply;
        });
        const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
            VLTheMovieDBClient::sharedClient()->movie(1, QStringLiteral("en"), success, failure);
        });
        EXPECT_FALSE(movie);
        EXPECT_EQ(error.statusCode, 429);
        // One request shows that the client gave up at once and did not use up its attempts.
        EXPECT_EQ(server.requests().size(), 1);
    }
    // Without digits the value means "at once"; the attempts stop at five.
    server.clearRequests();
    // A date is valid in Retry-After, but it starts with a letter, so no leading integer is read
    // and the delay is 0. Its 21 is not picked up. The server never relents, so only the attempt
    // limit ends this call.
    server.setHandler([](const VLTestHTTPServer::Request &) {
        Reply reply = Reply::withStatus(429);
        reply.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")));
        return reply;
    });
    const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->movie(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(movie);
    EXPECT_EQ(server.requests().size(), VLTheMovieDBClient::MaximumAttempts);
}

TEST_F(MovieDatabaseClientTest, CancellingStopsAWaitingRetry)
{
    server.setHandler([](const VLTestHTTPServer::Request &) {
        Reply reply = Reply::withStatus(429);
        // A delay of 30 seconds is short enough to be accepted and long enough for the cancel to
        // fall well inside it.
        reply.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("30")));
        return reply;
    });
    QElapsedTimer timer;
    timer.start();
    // The cancel happens inside the callable, so it is done before await starts waiting for the
    // end. The call must therefore report a cancelled error through the failure callback, or await
    // would time out.
    const auto [movie, error] = await<VLTheMovieDBMovie>([this](auto success, auto failure) {
        VLURLTaskPtr task = VLTheMovieDBClient::sharedClient()->movie(1, QStringLiteral("en"), success, failure);
        // Waits until the first request has reached the server; cancelling earlier would stop the
        // transfer itself and not the retry.
        server.waitForRequests(1, vltest::remainingMs());
        // Gives the 429 time to get back to the client, so that it is waiting for the retry when
        // the cancel comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        task->cancel();
    });
    EXPECT_TRUE(error.isCancelled());
    EXPECT_LT(timer.elapsed(), 20000); // well before the retry is due
    // No second request was sent, so the pending retry was dropped and not merely brought forward.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(MovieDatabaseClientTest, RejectedShowReplyIsLoggedAndMovieRejectionIsNot)
{
    SharedLogCapture log(31);
    // A number where a list of genres belongs makes the mapping fail, although the JSON itself is
    // well formed and the status is a success.
    server.setHandler([](const VLTestHTTPServer::Request &) { return Reply::json(R"({"id":1,"genres":5})"); });
    auto [show, error] = await<VLTheMovieDBTVShow>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->tv(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(show);
    EXPECT_EQ(error.kind, VLServiceError::Kind::BadReply);
    EXPECT_EQ(log.count(QStringLiteral("Error for: {")), 1);
    auto [movie, movieError] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->movie(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(movie);
    // The log count is cumulative. It still stands at the 1 left by the show, so the rejected
    // movie added nothing.
    EXPECT_EQ(log.count(QStringLiteral("Error for:")), 1);
    // A search reply without "results" fails too.
    auto [movies, searchError] = await<QList<VLTheMovieDBMovie>>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->searchMovie(QStringLiteral("x"), QStringLiteral("en"), QDate(), false, success, failure);
    });
    EXPECT_FALSE(movies);
    EXPECT_EQ(searchError.kind, VLServiceError::Kind::BadReply);
}

TEST_F(MovieDatabaseClientTest, WithoutKeyRequestsFailAtOnce)
{
    // Replaces the key that the fixture's settings supply, after the fixture is built and before
    // the call.
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", QString());
    const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->movie(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(movie);
    EXPECT_EQ(error.kind, VLServiceError::Kind::NotConfigured);
    // The failure comes before anything is sent, which is why no handler is installed in this
    // test.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(MovieDatabaseClientTest, CachedRepliesAreServedLocally)
{
    server.setHandler([](const VLTestHTTPServer::Request &) {
        Reply reply = Reply::json(MovieReply);
        // Allows the reply to be stored and reused for ten minutes, far longer than the two calls
        // below need.
        reply.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=600")));
        return reply;
    });
    for (int i = 0; i < 2; ++i) {
        const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
            // The file's other tests do not request movie 77, so their replies cannot answer the
            // first call here. The reply describes movie 348, which does not matter, as the
            // identifier is not compared.
            VLTheMovieDBClient::sharedClient()->movie(77, QStringLiteral("en"), success, failure);
        });
        EXPECT_TRUE(movie) << error.message.toStdString();
    }
    // Two successful calls but one request: the second was answered from the cache.
    EXPECT_EQ(server.requests().size(), 1);

    // The key travels in the query but never reaches the cache's files.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                           QStringLiteral("/VLTheMovieDBClient");
    // Counts the files examined, because a loop over an empty or wrong folder would pass without
    // checking anything.
    int files = 0;
    // Descends into subfolders, since the cache need not keep its files at the top level.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        // Searches the raw bytes of the whole file, so the key would be found in stored headers or
        // addresses as well as in a body.
        EXPECT_FALSE(file.readAll().contains(vltest::TestMovieDatabaseKey.toLatin1())) << file.fileName().toStdString();
    }
    EXPECT_GT(files, 0);

    // Cleared, the next request goes to the server again.
    VLTheMovieDBClient::clearDiskCache();
    const auto [movie, error] = await<VLTheMovieDBMovie>([](auto success, auto failure) {
        VLTheMovieDBClient::sharedClient()->movie(77, QStringLiteral("en"), success, failure);
    });
    EXPECT_TRUE(movie) << error.message.toStdString();
    // The list was not cleared in between: one request from the loop and one after the cache was
    // emptied.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(MovieDatabaseDiskCache, KeyLeavesOnlyTheKeyOut)
{
    // Each pair is a request address and the cache key made from it. The key parameter goes
    // wherever it stands and however often it occurs, and the question mark goes too when nothing
    // else is left. The other items keep their encoding: with %26 decoded, "a&b" would split into
    // two items, and different searches could share one cache entry.
    const struct {
        const char *url;
        const char *key;
    } cases[] = {
        {"https://h/3/movie/1?api_key=SECRET&language=en", "https://h/3/movie/1?language=en"},
        {"https://h/3/movie/1?language=en&api_key=SECRET&api_key=X", "https://h/3/movie/1?language=en"},
        {"https://h/3/configuration?api_key=SECRET", "https://h/3/configuration"},
        {"https://h/3/search/movie?query=a%26b%2Bc&page=1", "https://h/3/search/movie?query=a%26b%2Bc&page=1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLTheMovieDBDiskCache::cacheKey(QUrl(QString::fromLatin1(c.url))).toString(QUrl::FullyEncoded),
                  QString::fromLatin1(c.key))
            << c.url;
}

TEST(MovieDatabaseRetryAfter, LeadingInteger)
{
    // The number is read from the front: leading blanks and a plus sign are accepted, and reading
    // stops at the first character that is not a digit, so "+7s" gives 7.
    EXPECT_EQ(VLTheMovieDBClient::retryDelaySeconds(" 5"), 5);
    EXPECT_EQ(VLTheMovieDBClient::retryDelaySeconds("+7s"), 7);
    // A negative delay becomes 0, the same result as for text without a leading number, so the
    // caller never gets a wait below zero in these cases.
    EXPECT_EQ(VLTheMovieDBClient::retryDelaySeconds("-3"), 0);
    EXPECT_EQ(VLTheMovieDBClient::retryDelaySeconds("Wed, 21 Oct"), 0);
}

} // namespace
