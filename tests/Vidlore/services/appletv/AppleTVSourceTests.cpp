/*
 * Checks which cover art the Apple TV source adds to a record, in what order and with what
 * priority, and what its requests look like. Each fixture test gives the local server a table of
 * replies by path, runs the source on a record and then reads back both the record's artwork
 * addresses and the requests received. The settings must name the server before a source is
 * created, and they are removed again after each test. The last test calls the client directly.
 */
#include "../../shared/SharedLogCapture.h"
#include "../ServicesTestSupport.h"

#include "services/appletv/VLAppleTVClient.h"
#include "services/appletv/VLAppleTVMetadataSource.h"
#include "../RecordArtworkImages.h"

#include <VLMedia/platform/VLDispatchGroup.h>

#include <QHash>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

QByteArray image(const char *name)
{
    return QByteArray(R"({"url":"https://is1.example/)") + name +
           R"(/{w}x{h}.{f}","width":1200,"height":1800,"joeColor":"b:000000","supportsLayeredImage":false})";
}

class AppleTVSourceTest : public testing::Test {
protected:
    AppleTVSourceTest()
    {
        VLServiceSettings::setValue(VLServiceSettings::AppleTV, "BaseURL", server.url().toString());
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
    }
    ~AppleTVSourceTest() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }

    void serve(const QHash<QString, QByteArray> &routes)
    {
        // The routes are captured by value, because the handler is called long after serve() has
        // returned. A path without a route gets 404.
        server.setHandler([routes](const Request &request) {
            const auto found = routes.constFind(request.path);
            return found != routes.constEnd() ? Reply::json(*found) : Reply::withStatus(404);
        });
    }

    void run(const std::shared_ptr<VLMetaData> &record)
    {
        VLAppleTVMetadataSource source(record);
        // The work runs on another thread so that the main event loop stays free while the source
        // waits for its replies. A failed ASSERT leaves only this helper; the test that called it
        // goes on.
        ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
    }

    static QStringList addresses(const VLMetaData &record)
    {
        QStringList list;
        for (const auto &artwork : vltest::asyncArtworks(record).value_or(VLAsyncImageList()))
            list.append(artwork->url().toString());
        return list;
    }

    VLTestHTTPServer server;
};

TEST_F(AppleTVSourceTest, ShowTakesTheCoverArtOfItsSeasonThenItsOwn)
{
    // Only the entry of type "Show" may be chosen, and its title "LOST" has to match "Lost"
    // regardless of case. Among the seasons, number 2 alone is not enough, as "Season 2
    // Collection" has it too and comes first; nor is the title alone, as the last "Season 2" has
    // no number. Only "s2" has both.
    serve({
        {QStringLiteral("/uts/v2/search/incremental"),
         R"({"data":{"canvas":{"id":"search","type":"Search","title":null,"metrics":{},"shelves":[
             {"id":"movies","title":"Movies","items":[{"id":"umc.cmc.m","type":"Movie","title":"Lost","url":"https://tv.example/movie/x"}]},
             {"id":"shows","title":"Shows","url":null,"items":[
                {"id":"umc.cmc.p","type":"Person","name":"Lost"},
                {"id":"umc.cmc.abc","type":"Show","title":"LOST","url":"https://tv.example/us/show/lost/umc.cmc.abc",
                 "images":{"coverArt":)" + image("show") + R"(,"coverArt16X9":)" + image("wide") + R"(}}]}]}}})"},
        {QStringLiteral("/uts/v2/show/umc.cmc.abc/itunesSeasons"),
         R"({"data":{"seasons":{
             "a":[{"id":"s2c","type":"Season","seasonNumber":2,"title":"Season 2 Collection","images":{"coverArt":)" + image("collection") + R"(}},
                  {"id":"s2","type":"Season","seasonNumber":2,"title":"Season 2","images":{"coverArt":)" + image("season2") +
             R"(,"coverArt16X9":)" + image("wide") + R"(}},
                  {"id":"s1","type":"Season","seasonNumber":1,"title":"Season 1","images":{"coverArt":)" + image("season1") + R"(}},
                  {"id":"sx","type":"Season","title":"Season 2","images":{"coverArt":)" + image("nonumber") + R"(}}],
             "b":[{"id":42,"type":"Season"}]}}})"},
    });
    auto record = std::make_shared<VLMetaData>();
    record->setVideoKind(VLVideoKindTVShow);
    record->setShow(QStringLiteral("Lost"));
    record->setSeasonNumber(2);
    SharedLogCapture log;
    run(record);

    const QList<Request> seasons = server.requests(QStringLiteral("/uts/v2/show/umc.cmc.abc/itunesSeasons"));
    ASSERT_EQ(seasons.size(), 1);
    QStringList names;
    for (const auto &[name, value] : seasons[0].query)
        names.append(name);
    // The order of the query items is pinned along with their names, so adding or moving one fails
    // here.
    EXPECT_EQ(names, QStringList({"sf", "locale", "caller", "utsk", "v", "pfm"}));
    EXPECT_EQ(seasons[0].header("User-Agent"), "AppleTV");

    // The season's 16:9 art and the show's are one address: added once.
    EXPECT_EQ(addresses(*record), QStringList({"https://is1.example/season2/1200x1800.jpg", "https://is1.example/wide/1200x1800.jpg",
                                               "https://is1.example/show/1200x1800.jpg"}));
    const VLAsyncImageList artworks = vltest::asyncArtworks(*record).value_or(VLAsyncImageList());
    for (const auto &artwork : artworks)
        EXPECT_EQ(artwork->priority(), int(VLQueuePriorityHigh));
    // One part of the replies is logged as unreadable, and the artwork checked above is added all
    // the same.
    EXPECT_EQ(log.count(QStringLiteral("Failed to parse: ")), 1);
}

TEST_F(AppleTVSourceTest, MovieCoverArtFollowsTheMainSourcesArtwork)
{
    serve({{QStringLiteral("/uts/v2/search/incremental"),
            R"({"data":{"canvas":{"shelves":[{"items":[
               {"type":"Movie","title":"Star Trek","images":{"coverArt":)" + image("trek") + R"(}},
               {"type":"Show","title":"Star Wars: Andor","images":{"coverArt":)" + image("andor") + R"(}},
               {"type":"Movie","title":"Star Wars: A New Hope","releaseDate":233366400,"images":{"coverArt":)" + image("hope") +
                R"(,"coverArt16X9":)" + image("hopewide") + R"(}}]}]}}})"}});
    auto record = std::make_shared<VLMetaData>();
    record->setVideoKind(VLVideoKindMovie);
    // The asterisk stands for the rest of the title and is sent to the server as it is. "Star
    // Trek" does not match, "Star Wars: Andor" does but is a show, so "A New Hope" remains.
    record->setName(QStringLiteral("star wars*"));
    auto main = VLAsyncImage::withURL(QUrl(QStringLiteral("https://images.example/poster.jpg")), VLQueuePriorityHigh);
    vltest::setAsyncArtworks(*record, {main});
    run(record);

    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("q")), QStringLiteral("star wars*"));
    EXPECT_EQ(addresses(*record), QStringList({"https://images.example/poster.jpg", "https://is1.example/hope/1200x1800.jpg",
                                               "https://is1.example/hopewide/1200x1800.jpg"}));
    // In the show test the record had no artwork and the new images got high priority. Here a
    // poster is already present, so the added ones come after it with very low priority.
    EXPECT_EQ(vltest::asyncArtworks(*record)->at(1)->priority(), int(VLQueuePriorityVeryLow));
    EXPECT_TRUE(server.requests(QStringLiteral("/uts/v2/show")).isEmpty());
}

TEST_F(AppleTVSourceTest, NullCanvasIsQuietAndAFailureIsLogged)
{
    serve({{QStringLiteral("/uts/v2/search/incremental"), R"({"data":{"canvas":null}})"}});
    auto record = std::make_shared<VLMetaData>();
    record->setName(QStringLiteral("Nothing"));
    {
        // The inner block ends this capture before the second one starts, so each counts only the
        // messages of its own run.
        SharedLogCapture log;
        run(record);
        EXPECT_EQ(log.count(QStringLiteral("Error: ")), 0);
    }
    // Finding nothing leaves the artwork list unset, which is not the same as an empty list.
    EXPECT_FALSE(vltest::asyncArtworks(*record).has_value());

    serve({});
    SharedLogCapture log;
    run(record);
    EXPECT_EQ(log.count(QStringLiteral("Error: GET ")), 1);
    EXPECT_FALSE(vltest::asyncArtworks(*record).has_value());
}

TEST(AppleTVClient, EveryRequestHasANewSessionKey)
{
    VLTestHTTPServer server;
    server.setHandler([](const Request &) { return Reply::json(R"({"data":{"canvas":null}})"); });
    VLAppleTVClient client(server.url());
    ASSERT_TRUE(vltest::runOffMainThread([&] {
        for (int i = 0; i < 2; ++i) {
            // Each turn has a group of its own and waits for its reply before the next search, so
            // the recorded requests are in the order sent. Both callbacks leave the group;
            // otherwise a failed search would never end the wait.
            VLDispatchGroup group;
            group.enter();
            client.search(QStringLiteral("Lost"), QStringLiteral("US"), [group](const auto &) { group.leave(); },
                          [group](const auto &) { group.leave(); });
            group.wait();
        }
    }));
    const QList<Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const QString first = requests[0].queryValue(QStringLiteral("utsk"));
    // fromString() gives a null id for text that is not a UUID, so this checks the form of the
    // key.
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_NE(first, requests[1].queryValue(QStringLiteral("utsk")));
    // The "US" passed to search() does not change the locale and is not sent as a country item.
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("locale")), QStringLiteral("de"));
    EXPECT_FALSE(requests[0].hasQueryItem(QStringLiteral("country")));
}

} // namespace
