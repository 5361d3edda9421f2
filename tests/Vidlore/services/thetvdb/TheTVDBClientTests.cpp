/*
 * Drives the TheTVDB client against a local HTTP server and checks both ends of a call: the
 * requests the server recorded and the model or error the callbacks delivered. A test first
 * installs a handler, then runs client calls through awaitCall, which blocks until a callback
 * fires or time runs out, and then reads the recorded requests back by path. The login passes
 * through the same handler as the data paths, so a test decides separately how the token and the
 * payload behave. Where a test has two halves, the recorded requests either are cleared between
 * them or add up, and the expected counts depend on which.
 */
#include "TheTVDBTestSupport.h"
#include "../../shared/SharedLogCapture.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/thetvdb/VLTheTVDBClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;
using vltest::awaitCall;

// Declaration order matters here: the server comes first because the settings and the client take
// their addresses from it, and destruction runs the other way, so the fixture lets go of the
// client and the settings before the server.
class TheTVDBClientTest : public testing::Test {
protected:
    VLTestHTTPServer server;
    vltest::TheTVDBSettings settings{server};
    // A client of its own per test: the token cache starts empty.
    std::shared_ptr<VLTheTVDBClient> client = std::make_shared<VLTheTVDBClient>(server.url(QStringLiteral("/")));

    // Logins answer with `tokens` in turn (the last one repeats); every other
    // path answers with `handler`.
    void serve(QStringList tokens, std::function<Reply(const Request &)> handler)
    {
        // The handler is kept by the server after this function has returned, so the counter sits
        // on the heap and is shared with it. Being atomic, it gives each login its own number even
        // if several arrive together.
        auto logins = std::make_shared<std::atomic<int>>(0);
        // Everything is captured by value, since the arguments end with this call. Calling serve
        // again replaces the handler and starts a new login count at zero.
        server.setHandler([=](const Request &request) {
            if (request.path == QStringLiteral("/login")) {
                // fetch_add gives the number before the increment. With the tokens OLD and NEW,
                // the first login has n = 0 and gets OLD, the second has n = 1 and gets NEW, and
                // the third has n = 2, is held at index 1 and gets NEW again.
                const int n = logins->fetch_add(1);
                return Reply::json(QStringLiteral(R"({"token":"%1"})")
                                       .arg(tokens.value(std::min<qsizetype>(n, tokens.size() - 1)))
                                       .toUtf8());
            }
            return handler(request);
        });
    }
};

// Ten threads search at once while no token is cached. The client has to make all of them wait for
// one shared login instead of starting one each, and then sign each search with the token it
// brought.
TEST_F(TheTVDBClientTest, OneLoginSignsTenRequests)
{
    // An empty data array is still a good reply, so each search ends in success with an empty
    // list, and the threads can count successes without looking at results.
    serve({QStringLiteral("TOKEN-1")}, [](const Request &) { return Reply::json(R"({"data":[]})"); });
    std::vector<std::thread> threads;
    // Atomic because the ten threads increment it without any lock.
    std::atomic<int> succeeded = 0;
    for (int i = 0; i < 10; ++i) {
        // The loop variable is copied, as it changes while the threads run. The rest is taken by
        // reference, which holds because the threads are joined before these locals go.
        threads.emplace_back([&, i] {
            auto result = awaitCall<QList<VLTheTVDBSeriesSearchResult>>([&](auto success, auto failure) {
                client->searchTv(QStringLiteral("Show %1").arg(i), QStringLiteral("en"), success, failure);
            });
            // The model is absent both after a failure and after a time-out, so either one leaves
            // the count below ten.
            if (result.model)
                ++succeeded;
        });
    }
    // Joining first makes the count final and ensures that no search is still under way when the
    // requests are read.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 10);

    const QList<Request> logins = server.requests(QStringLiteral("/login"));
    // An ASSERT, because the lines below index the first login and must not run on an empty list.
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].method, "POST");
    EXPECT_TRUE(logins[0].header("Authorization").isNull());
    // Comparing parsed objects ignores spacing, yet any additional member in the body would fail
    // the test.
    EXPECT_EQ(QJsonDocument::fromJson(logins[0].body).object(),
              QJsonObject({{QStringLiteral("apikey"), vltest::TestTVDBKey}}));
    const QList<Request> searches = server.requests(QStringLiteral("/search/series"));
    ASSERT_EQ(searches.size(), 10);
    for (const Request &search : searches)
        EXPECT_EQ(search.header("Authorization"), "Bearer TOKEN-1");
}

// The search language belongs in a header and not in the query. A call that takes no language,
// such as the one for actors, must leave that header exactly as it is on the login.
TEST_F(TheTVDBClientTest, LanguageTravelsAsAcceptLanguage)
{
    serve({QStringLiteral("T")}, [](const Request &) { return Reply::json(R"({"data":[]})"); });
    awaitCall<QList<VLTheTVDBSeriesSearchResult>>([&](auto success, auto failure) {
        client->searchTv(QStringLiteral("Dark"), QStringLiteral("de"), success, failure);
    });
    awaitCall<QList<VLTheTVDBActor>>([&](auto success, auto failure) { client->actorsForSeries(81189, success, failure); });

    // value(0) yields a default request if none was recorded, so a request that was not sent shows
    // up as failed comparisons and not as an access out of range.
    const Request search = server.requests(QStringLiteral("/search/series")).value(0);
    EXPECT_EQ(search.header("Accept-Language"), "de");
    EXPECT_EQ(search.queryValue(QStringLiteral("name")), QStringLiteral("Dark"));
    EXPECT_FALSE(search.hasQueryItem(QStringLiteral("language")));
    const Request actors = server.requests(QStringLiteral("/series/81189/actors")).value(0);
    // Only the network layer's default, as on the login.
    EXPECT_EQ(actors.header("Accept-Language"), server.requests(QStringLiteral("/login")).value(0).header("Accept-Language"));
    EXPECT_TRUE(actors.query.isEmpty());
}

// The four lookups share one path and differ only in their query items, so each case pairs a call
// with the exact items it must send.
TEST_F(TheTVDBClientTest, EpisodeQueriesSendTheirNumbers)
{
    serve({QStringLiteral("T")}, [](const Request &) { return Reply::json(R"({"data":[]})"); });
    using Episodes = QList<VLTheTVDBEpisode>;
    const QString en = QStringLiteral("en");
    // The callbacks are spelled out as the client's own types so that different lambdas fit into
    // one list. awaitCall takes any callable, so it can run a stored one directly.
    struct Case {
        std::function<void(VLTheTVDBClient::ModelSuccess<Episodes>, VLTheTVDBClient::ModelFailure)> call;
        QList<QPair<QString, QString>> query;
    };
    const QList<Case> cases = {
        {[&](auto s, auto f) { client->seriesSeasonNumberEpisodeNumber(5, 2, 7, en, s, f); },
         {{"airedSeason", "2"}, {"airedEpisode", "7"}}},
        {[&](auto s, auto f) { client->seriesDvdSeasonNumberDvdEpisodeNumber(5, 1, 3, en, s, f); },
         {{"dvdSeason", "1"}, {"dvdEpisode", "3"}}},
        {[&](auto s, auto f) { client->seriesAbsoluteEpisodeNumber(5, 42, en, s, f); }, {{"absoluteNumber", "42"}}},
        {[&](auto s, auto f) { client->seriesReleaseDate(5, QDate(2008, 1, 20), en, s, f); },
         {{"firstAired", "2008-01-20"}}},
    };
    for (const Case &c : cases) {
        // Without this, value(0) below would keep returning the first case's request, because all
        // cases use the same path.
        server.clearRequests();
        auto result = awaitCall<Episodes>(c.call);
        EXPECT_TRUE(result.model.has_value());
        const Request request = server.requests(QStringLiteral("/series/5/episodes/query")).value(0);
        // The whole list is compared, so the order of the items counts and an extra item, such as
        // a language, would fail.
        EXPECT_EQ(request.query, c.query);
    }
}

// A 404 means "nothing there" to a call that returns a list, which succeeds with an empty one. A
// call for a single record has nothing to return, so it fails and passes the status on.
TEST_F(TheTVDBClientTest, NotFoundEmptiesListsButFailsSingleRecords)
{
    // serve still answers the login itself, so the 404 meets only the data requests.
    serve({QStringLiteral("T")}, [](const Request &) { return Reply::withStatus(404, R"({"Error":"Not found"})"); });
    auto search = awaitCall<QList<VLTheTVDBSeriesSearchResult>>([&](auto success, auto failure) {
        client->searchTv(QStringLiteral("Nothing"), QStringLiteral("en"), success, failure);
    });
    // Must stop the test when there is no model, since the next line dereferences it.
    ASSERT_TRUE(search.model.has_value());
    EXPECT_TRUE(search.model->isEmpty());
    auto images = awaitCall<QList<VLTheTVDBImage>>([&](auto success, auto failure) {
        client->imagesForSeriesSeasonArtworkType(1, 2, 3, QStringLiteral("en"), success, failure);
    });
    EXPECT_TRUE(images.model && images.model->isEmpty());

    auto series = awaitCall<VLTheTVDBSeries>([&](auto success, auto failure) {
        client->series(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(series.model.has_value());
    EXPECT_EQ(series.error.statusCode, 404);
    auto episode = awaitCall<VLTheTVDBEpisode>([&](auto success, auto failure) {
        client->episode(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(episode.model.has_value());
}

// A 401 makes the client fetch a new token and repeat the request. The expected sequence is login
// (OLD), series (401), login (NEW), series (200), which gives two requests on each path.
TEST_F(TheTVDBClientTest, RefusedTokenIsReplacedAndTheRequestSentOnceMore)
{
    // The service has forgotten the first token; the second one is good.
    serve({QStringLiteral("OLD"), QStringLiteral("NEW")}, [](const Request &request) {
        // Only the second token is accepted, so a repetition that still carried the first one
        // would fail again.
        if (request.header("Authorization") != "Bearer NEW")
            return Reply::withStatus(401, R"({"Error":"Not authorized"})");
        return Reply::json(R"({"data":{"id":81189,"seriesName":"Breaking Bad"}})");
    });
    auto series = awaitCall<VLTheTVDBSeries>([&](auto success, auto failure) {
        client->series(81189, QStringLiteral("en"), success, failure);
    });
    ASSERT_TRUE(series.model.has_value()) << series.error.message.toStdString();
    EXPECT_EQ(series.model->seriesName, QStringLiteral("Breaking Bad"));
    EXPECT_EQ(server.requests(QStringLiteral("/login")).size(), 2);
    EXPECT_EQ(server.requests(QStringLiteral("/series/81189")).size(), 2);

    // A token refused again fails the request: one repetition only.
    serve({QStringLiteral("BAD")}, [](const Request &) { return Reply::withStatus(401); });
    // Clears the first half's requests, so that the count of two below stands for one attempt and
    // its single repetition. A client that kept repeating would show more.
    server.clearRequests();
    series = awaitCall<VLTheTVDBSeries>([&](auto success, auto failure) {
        client->series(81189, QStringLiteral("en"), success, failure);
    });
    EXPECT_EQ(series.error.statusCode, 401);
    EXPECT_EQ(server.requests(QStringLiteral("/series/81189")).size(), 2);
}

// A login reply without a token does not end the call: the search goes out unsigned and may still
// succeed. The failure is not remembered either, so the next call tries to log in again.
TEST_F(TheTVDBClientTest, FailedLoginStillSendsTheRequestAndTriesAgainNextTime)
{
    // Shared with the handler, so the test can switch the login from failing to working between
    // two calls without installing a new handler.
    auto loginWorks = std::make_shared<std::atomic<bool>>(false);
    // Set directly, because the serve helper can answer a login only with a token.
    server.setHandler([loginWorks](const Request &request) {
        if (request.path == QStringLiteral("/login"))
            return *loginWorks ? Reply::json(R"({"token":"T"})") : Reply::json(R"({"Error":"bad key"})");
        return Reply::json(R"({"data":[]})");
    });
    // Starts before the first call, so that the line about the failed login lands in the captured
    // file.
    SharedLogCapture log;
    auto first = awaitCall<QList<VLTheTVDBSeriesSearchResult>>([&](auto success, auto failure) {
        client->searchTv(QStringLiteral("Lost"), QStringLiteral("en"), success, failure);
    });
    EXPECT_TRUE(first.model.has_value());
    // The service would take this search without a token, and the absent header shows that the
    // client sent no made-up or empty one.
    EXPECT_TRUE(server.requests(QStringLiteral("/search/series")).value(0).header("Authorization").isNull());
    EXPECT_EQ(log.count(QStringLiteral("Error during login: ")), 1);

    *loginWorks = true;
    awaitCall<QList<VLTheTVDBSeriesSearchResult>>([&](auto success, auto failure) {
        client->searchTv(QStringLiteral("Lost"), QStringLiteral("en"), success, failure);
    });
    // Nothing was cleared in between, so these are totals: one login for each search. For the same
    // reason the second search is at index 1.
    EXPECT_EQ(server.requests(QStringLiteral("/login")).size(), 2);
    EXPECT_EQ(server.requests(QStringLiteral("/search/series")).value(1).header("Authorization"), "Bearer T");
}

// The token and the API key must stay out of the log even when every kind of line is written.
TEST_F(TheTVDBClientTest, NeitherKeyNorTokenIsLogged)
{
    // The login succeeds and the series request then fails, so the captured text covers both the
    // arrival of a token and a failing request.
    serve({QStringLiteral("SECRET-TOKEN-42")}, [](const Request &) { return Reply::withStatus(500); });
    // 31 sets the five lowest bits, so verbose lines are captured along with errors, warnings and
    // information.
    SharedLogCapture log(31);
    awaitCall<VLTheTVDBSeries>([&](auto success, auto failure) { client->series(1, QStringLiteral("en"), success, failure); });
    const QString text = log.text();
    // This check gives the two after it their meaning: an empty or unreadable log would contain
    // neither secret and would pass them.
    EXPECT_TRUE(text.contains(QStringLiteral("New token <redacted>, valid until")));
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET-TOKEN-42")));
    EXPECT_FALSE(text.contains(vltest::TestTVDBKey));
}

// Images come back best rated first and actors by their sort order, whatever order the service
// sent them in.
TEST_F(TheTVDBClientTest, ImagesAndActorsArriveSorted)
{
    serve({QStringLiteral("T")}, [](const Request &request) {
        if (request.path.endsWith(QStringLiteral("/actors"))) {
            // Series 2 answers with null in place of a list, which must arrive as an empty list
            // and not as a failure.
            if (request.path.startsWith(QStringLiteral("/series/2/")))
                return Reply::json(R"({"data":null})");
            // Sent as C, A, B, so merely passing the list through would not give the expected ABC.
            return Reply::json(R"({"data":[{"name":"C","sortOrder":2},{"name":"A","sortOrder":0},{"name":"B","sortOrder":1}]})");
        }
        // The average decides and the count only breaks ties: 8.0 with 12 votes comes before 8.0
        // with 3, and 5.0 comes last despite its 90 votes. The list is sent in exactly the reverse
        // order.
        return Reply::json(R"({"data":[
            {"fileName":"low.jpg","ratingsInfo":{"average":5.0,"count":90}},
            {"fileName":"few.jpg","ratingsInfo":{"average":8.0,"count":3}},
            {"fileName":"many.jpg","ratingsInfo":{"average":8.0,"count":12}}]})");
    });
    auto images = awaitCall<QList<VLTheTVDBImage>>([&](auto success, auto failure) {
        client->imagesForSeriesArtworkType(1, 4, QStringLiteral("en"), success, failure);
    });
    // The model is tested first, so its size is read only if there is one.
    ASSERT_TRUE(images.model && images.model->size() == 3);
    // The reply holds bare file names. The client puts the configured base address for images in
    // front of them.
    EXPECT_EQ(images.model->at(0).url, server.url(QStringLiteral("/banners/many.jpg")));
    EXPECT_EQ(images.model->at(1).url, server.url(QStringLiteral("/banners/few.jpg")));
    EXPECT_EQ(images.model->at(2).url, server.url(QStringLiteral("/banners/low.jpg")));
    EXPECT_EQ(server.requests(QStringLiteral("/series/1/images/query")).value(0).queryValue(QStringLiteral("keyType")),
              QStringLiteral("fanart"));

    auto actors = awaitCall<QList<VLTheTVDBActor>>([&](auto success, auto failure) { client->actorsForSeries(1, success, failure); });
    ASSERT_TRUE(actors.model && actors.model->size() == 3);
    EXPECT_EQ(actors.model->at(0).name + actors.model->at(1).name + actors.model->at(2).name, QStringLiteral("ABC"));
    auto none = awaitCall<QList<VLTheTVDBActor>>([&](auto success, auto failure) { client->actorsForSeries(2, success, failure); });
    EXPECT_TRUE(none.model && none.model->isEmpty());
}

// Type 4 asks for fan art in both calls. The types 0 to 3 ask for posters of the series in the one
// call and for season pictures in the other.
TEST_F(TheTVDBClientTest, ArtworkTypesChooseKeyTypes)
{
    serve({QStringLiteral("T")}, [](const Request &) { return Reply::json(R"({"data":[]})"); });
    for (int type : {0, 1, 2, 3, 4}) {
        server.clearRequests();
        awaitCall<QList<VLTheTVDBImage>>([&](auto s, auto f) { client->imagesForSeriesArtworkType(1, type, QStringLiteral("en"), s, f); });
        awaitCall<QList<VLTheTVDBImage>>([&](auto s, auto f) { client->imagesForSeriesSeasonArtworkType(1, 2, type, QStringLiteral("en"), s, f); });
        // Both calls use the same path, so their order tells them apart: awaitCall finishes the
        // series call before the season call starts, which makes them index 0 and 1.
        const QList<Request> requests = server.requests(QStringLiteral("/series/1/images/query"));
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].queryValue(QStringLiteral("keyType")), type == 4 ? "fanart" : "poster") << type;
        EXPECT_EQ(requests[1].queryValue(QStringLiteral("keyType")), type == 4 ? "fanart" : "season") << type;
        // The season number travels as subKey, beside the key type.
        EXPECT_EQ(requests[1].queryValue(QStringLiteral("subKey")), QStringLiteral("2"));
    }
}

// The reply is well-formed JSON with a good status, so the failure can only come from turning it
// into a model. It has to reach the caller as BadReply and leave one line in the log.
TEST_F(TheTVDBClientTest, UnreadableReplyFailsAndIsLogged)
{
    // directors is a plain string where the model wants a list, and that one value spoils the
    // whole episode.
    serve({QStringLiteral("T")}, [](const Request &) {
        return Reply::json(R"({"data":{"id":1,"episodeName":"Pilot","directors":"Vince Gilligan"}})");
    });
    SharedLogCapture log;
    auto episode = awaitCall<VLTheTVDBEpisode>([&](auto success, auto failure) {
        client->episode(1, QStringLiteral("en"), success, failure);
    });
    EXPECT_FALSE(episode.model.has_value());
    EXPECT_EQ(episode.error.kind, VLServiceError::Kind::BadReply);
    EXPECT_EQ(log.count(QStringLiteral("Failed to process ")), 1);
}

} // namespace
