/*
 * Drives the IMVDb client and metadata source against a local HTTP server and checks both what is
 * asked and what ends up in the record. The fixture points the service's base URL at that server,
 * whose handler answers searches from one member and detail requests from another, so a test fills
 * these before it runs a source. A run goes from the record's name and date to a search, from the
 * best match to a details request, and from there back into the record. Calls that wait for
 * replies are made off the main thread. The settings are shared by the whole process and are
 * removed again after each test.
 */
#include "../ServicesTestSupport.h"
#include "../../shared/SharedLogCapture.h"

#include "services/VLServiceSettings.h"
#include "services/imvdb/VLIMVDbClient.h"
#include "services/imvdb/VLIMVDbMetadataSearchResult.h"
#include "services/imvdb/VLIMVDbMetadataSource.h"
#include "../RecordArtworkImages.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLSettings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// 12:00 UTC: the same calendar day, and year, in every time zone a test runs in.
qint64 stampOf(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
}

// A video object shaped like the service's, nulls and unread fields included.
QJsonObject video(qint64 id, const QString &song, std::optional<qint64> stamp)
{
    // The id and the stamp go in as doubles, which hold whole numbers exactly up to 2^53, so an id
    // such as 121779770452, too large for 32 bits, survives. The year is worked out from the
    // stamp, so the two agree; without a stamp both are null.
    return QJsonObject{
        {QStringLiteral("id"), double(id)},
        {QStringLiteral("production_status"), QStringLiteral("r")},
        {QStringLiteral("song_title"), song},
        {QStringLiteral("song_slug"), song.toLower()},
        {QStringLiteral("url"), QStringLiteral("https://imvdb.com/video/x/%1").arg(id)},
        {QStringLiteral("multiple_versions"), false},
        {QStringLiteral("version_name"), QJsonValue::Null},
        {QStringLiteral("version_number"), 1},
        {QStringLiteral("is_imvdb_pick"), true},
        {QStringLiteral("aspect_ratio"), QJsonValue::Null},
        {QStringLiteral("year"), stamp ? QJsonValue(QDateTime::fromSecsSinceEpoch(*stamp, Qt::UTC).date().year())
                                      : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("verified_credits"), false},
        {QStringLiteral("artists"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Artist")},
                                {QStringLiteral("slug"), QStringLiteral("artist")},
                                {QStringLiteral("url"), QStringLiteral("https://imvdb.com/n/artist")}}}},
        {QStringLiteral("image"), QJsonObject{{QStringLiteral("o"), QJsonValue::Null}}},
        {QStringLiteral("release_date_stamp"), stamp ? QJsonValue(double(*stamp)) : QJsonValue(QJsonValue::Null)},
    };
}

// The code stays "dir" and the position id stays 1 whatever name is passed. A test that expects
// different positions in different fields of the record therefore passes only if the source sorts
// them by position_name.
QJsonObject position(const QString &name, const QString &positionName)
{
    return QJsonObject{{QStringLiteral("entity_id"), 7},
                       {QStringLiteral("entity_name"), name},
                       {QStringLiteral("entity_slug"), name.toLower()},
                       {QStringLiteral("entity_url"), QStringLiteral("https://imvdb.com/n/x")},
                       {QStringLiteral("position_code"), QStringLiteral("dir")},
                       {QStringLiteral("position_id"), 1},
                       {QStringLiteral("position_name"), positionName},
                       {QStringLiteral("position_notes"), QJsonValue::Null}};
}

class IMVDbSourceTest : public testing::Test {
protected:
    IMVDbSourceTest()
    {
        // The handler below compares whole paths that begin with this prefix, so the two have to
        // change together.
        VLServiceSettings::setValue(VLServiceSettings::IMVDb, "BaseURL", server.url(QStringLiteral("/api/v1/")).toString());
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
        // The handler reads searchResults and details when a request arrives, not when it is
        // installed, so a test may fill or replace them after construction.
        server.setHandler([this](const Request &request) {
            if (request.path == QStringLiteral("/api/v1/search/videos"))
                return Reply::json(QJsonDocument(QJsonObject{{QStringLiteral("total_results"), searchResults.size()},
                                                             {QStringLiteral("results"), searchResults}})
                                       .toJson());
            if (request.path.startsWith(QStringLiteral("/api/v1/video/"))) {
                // Section -1 is the last part of the path: "/api/v1/video/42" gives "42".
                const QString id = request.path.section(QLatin1Char('/'), -1);
                // An id without an entry falls through to the 404 at the end, which is how a test
                // makes a details request fail.
                if (details.contains(id))
                    return Reply::json(QJsonDocument(details.value(id)).toJson());
            }
            if (request.path.startsWith(QStringLiteral("/images/")))
                return Reply{200, {{"Content-Type", "image/png"}}, pngBytes(), 0, false};
            return Reply::withStatus(404);
        });
    }
    // Removing the group drops all the services' settings at once, so the address of this test's
    // server does not reach the next test.
    ~IMVDbSourceTest() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }

    static QByteArray pngBytes()
    {
        return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    }

    // The source is handed its own record as the target, so a test finds the result in the record
    // it built the source with.
    bool run(VLIMVDbMetadataSource &source)
    {
        return vltest::runOffMainThread([&] { source.updateMetaData(source.metadata()); });
    }

    VLTestHTTPServer server;
    // Served in this order; total_results follows the size.
    QJsonArray searchResults;
    // Keyed by the id as text, as it stands at the end of the request path.
    QHash<QString, QJsonObject> details;
};

TEST_F(IMVDbSourceTest, BlankQuerySendsNothing)
{
    // Shared with both callbacks, so the promise outlives this function if the assertion on the
    // wait ends the test early. The failure callback sends -1, so a 0 can only come from the
    // success callback.
    auto promise = std::make_shared<std::promise<qsizetype>>();
    const VLURLTaskPtr task = VLIMVDbClient::sharedClient()->searchVideos(
        QStringLiteral(" \n "), [promise](const QList<VLIMVDbVideo> &videos) { promise->set_value(videos.size()); },
        [promise](const VLServiceError &) { promise->set_value(-1); });
    // No task comes back because there is no request to track, yet the success callback still
    // runs, with an empty list. A caller that waits for a callback is not left hanging.
    EXPECT_FALSE(task);
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
    VLIMVDbMetadataSource source;
    EXPECT_TRUE(source.search(QStringLiteral("  "), QString(), QDate(), false).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(IMVDbSourceTest, SearchResultsAreTitledWithTheYear)
{
    // The second video has neither stamp nor year, so its title has to come out without the
    // brackets.
    searchResults = {video(1, QStringLiteral("Song"), stampOf(2009, 6, 1)), video(2, QStringLiteral("Other"), std::nullopt)};
    VLIMVDbMetadataSource source;
    QList<VLMetadataSearchResultPtr> results;
    // The space, "&" and "+" all have a meaning of their own in a query string. They have to be
    // encoded for the server to read back the same text as a single value.
    ASSERT_TRUE(vltest::runOffMainThread(
        [&] { results = source.search(QStringLiteral("Song & Dance+"), QStringLiteral("de"), QDate(), false); }));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]->title(), QStringLiteral("Song (2009)"));
    EXPECT_EQ(results[0]->name(), QStringLiteral("Song (2009)"));
    EXPECT_FALSE(results[0]->isAlternativeTitle());
    EXPECT_EQ(results[0]->imvdbId().toLongLong(), 1);
    EXPECT_EQ(results[0]->videoKind(), VLVideoKindMusicVideo);
    EXPECT_EQ(results[1]->title(), QStringLiteral("Other"));
    EXPECT_FALSE(results[1]->releaseDate().isValid());
    const Request request = server.requests().value(0);
    // The whole query is compared, not just one key: the language "de" passed to the search must
    // not show up as a second parameter.
    EXPECT_EQ(request.query, (QList<QPair<QString, QString>>{{QStringLiteral("q"), QStringLiteral("Song & Dance+")}}));
}

TEST_F(IMVDbSourceTest, MatchesNameAndYearThenWritesTheDetails)
{
    SharedLogCapture log;
    // The same song in another year first: it scores lower than this year's.
    searchResults = {video(5, QStringLiteral("Bad Romance"), stampOf(2012, 1, 1)),
                     video(121779770452, QStringLiteral("Bad Romance"), stampOf(2009, 11, 10))};
    // The details carry the same id, song and date as the second search result; the inserts below
    // add what only the details request returns.
    QJsonObject full = video(121779770452, QStringLiteral("Bad Romance"), stampOf(2009, 11, 10));
    full.insert(QStringLiteral("featured_artists"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Guest")}}});
    // Of the two sizes only "o" leads to an artwork; the check at the end expects a single picture
    // with that path.
    full.insert(QStringLiteral("image"), QJsonObject{{QStringLiteral("o"), server.url(QStringLiteral("/images/o.png")).toString()},
                                                     {QStringLiteral("l"), QStringLiteral("https://x/l.jpg")}});
    // The cast entry with an empty name has to be dropped. The crew covers the sorting by
    // position: company and label both go to the studio, photography to the codirectors, the
    // executive producer to the producers and both editors to the screenwriters. "Catering" has no
    // field, and the lower-case "director" is not taken, so the comparison respects case.
    full.insert(QStringLiteral("credits"),
                QJsonObject{{QStringLiteral("cast"), QJsonArray{position(QStringLiteral("Dancer"), QStringLiteral("Cast")),
                                                                 position(QString(), QStringLiteral("Cast"))}},
                            {QStringLiteral("crew"),
                             QJsonArray{position(QStringLiteral("Label A"), QStringLiteral("Production Company")),
                                        position(QStringLiteral("Francis"), QStringLiteral("Director")),
                                        position(QStringLiteral("Thomas"), QStringLiteral("Director of Photography")),
                                        position(QStringLiteral("Label B"), QStringLiteral("Record Label")),
                                        position(QStringLiteral("Pat"), QStringLiteral("Executive Producer")),
                                        position(QStringLiteral("Ed"), QStringLiteral("Editor")),
                                        position(QStringLiteral("Ann"), QStringLiteral("Assistant Editor")),
                                        position(QStringLiteral("Caterer"), QStringLiteral("Catering")),
                                        position(QStringLiteral("Lower"), QStringLiteral("director"))}}});
    // This name is expected nowhere: the directors come from the crew credits, not from this list.
    full.insert(QStringLiteral("directors"), QJsonArray{position(QStringLiteral("Not Read"), QStringLiteral("Director"))});
    details.insert(QStringLiteral("121779770452"), full);

    auto record = std::make_shared<VLMetaData>();
    record->setName(QStringLiteral("Bad Romance"));
    // Noon in local time, while the stamp is noon UTC. In a zone other than UTC the check on the
    // release date thus also shows that the service's value replaced this one.
    record->setReleaseDate(QDateTime(QDate(2009, 11, 10), QTime(12, 0)));
    VLIMVDbMetadataSource source(record);
    ASSERT_TRUE(run(source));
    ASSERT_TRUE(source.metadataFound());

    const QList<Request> fetches = server.requests(QStringLiteral("/api/v1/video/121779770452"));
    // Only the better match is fetched, and only once; the video from 2012 is never asked for.
    ASSERT_EQ(fetches.size(), 1);
    EXPECT_EQ(fetches[0].queryValue(QStringLiteral("include")),
              QStringLiteral("sources,credits,featured,popularity,bts,countries"));
    EXPECT_TRUE(server.requests(QStringLiteral("/api/v1/video/5")).isEmpty());

    EXPECT_EQ(record->imvdbId().toLongLong(), 121779770452);
    // The name stays the bare song title, without the "(2009)" that search results carry.
    EXPECT_EQ(record->name(), QStringLiteral("Bad Romance"));
    EXPECT_EQ(record->releaseDate().toSecsSinceEpoch(), stampOf(2009, 11, 10));
    EXPECT_EQ(record->actors(), QStringList{QStringLiteral("Dancer")});
    EXPECT_EQ(record->studio(), QStringLiteral("Label A, Label B"));
    EXPECT_EQ(record->directors(), QStringList{QStringLiteral("Francis")});
    EXPECT_EQ(record->codirectors(), QStringList{QStringLiteral("Thomas")});
    EXPECT_EQ(record->producers(), QStringList{QStringLiteral("Pat")});
    EXPECT_EQ(record->screenwriters(), (QStringList{QStringLiteral("Ed"), QStringLiteral("Ann")}));
    // Main artists come first, then the featured ones, joined by a comma.
    EXPECT_EQ(record->artist(), QStringLiteral("Artist, Guest"));
    EXPECT_EQ(record->comment(), VLIMVDbMetadataSource::attribution());

    const auto artworks = vltest::asyncArtworks(*record);
    ASSERT_TRUE(artworks);
    ASSERT_EQ(artworks->size(), 1);
    EXPECT_EQ(artworks->first()->url().path(), QStringLiteral("/images/o.png"));
    EXPECT_EQ(artworks->first()->priority(), 4);
    EXPECT_TRUE(log.text().contains(QStringLiteral("responseObject: ")));
}

TEST_F(IMVDbSourceTest, AKnownIdentifierIsNotSearched)
{
    // searchResults stays empty, so the title can only come from the details.
    details.insert(QStringLiteral("42"), video(42, QStringLiteral("Song Title"), std::nullopt));
    // A name already in the record is kept; an empty one is filled with the song title.
    struct Case {
        QString name;
        QString expectedName;
    };
    for (const Case &c : {Case{QStringLiteral("My Own Name"), QStringLiteral("My Own Name")},
                          Case{QString(), QStringLiteral("Song Title")}}) {
        // Both rounds use the same server, so its list is emptied to let the check for searches
        // speak for this round alone.
        server.clearRequests();
        auto record = std::make_shared<VLMetaData>();
        record->setName(c.name);
        record->setImvdbId(QVariant::fromValue(qint64(42)));
        const auto existing = VLAsyncImage::withURL(QUrl(QStringLiteral("http://127.0.0.1:1/kept.jpg")));
        vltest::setAsyncArtworks(*record, {existing});
        VLIMVDbMetadataSource source(record);
        ASSERT_TRUE(run(source));
        EXPECT_TRUE(source.metadataFound());
        EXPECT_EQ(record->name(), c.expectedName);
        EXPECT_TRUE(server.requests(QStringLiteral("/api/v1/search/videos")).isEmpty());
        // Without an image the artworks stay.
        EXPECT_EQ(vltest::asyncArtworks(*record).value_or(VLAsyncImageList()), VLAsyncImageList{existing});
        // The details carry a null stamp, which has to leave the date unset rather than turn into
        // 1970.
        EXPECT_FALSE(record->releaseDate().isValid());
    }
}

TEST_F(IMVDbSourceTest, NoMatchAndFailures)
{
    // Nothing close enough: no details request, the record unchanged.
    searchResults = {video(1, QStringLiteral("Something Else Entirely"), stampOf(2009, 1, 1))};
    // The next step uses this record again. It works only because this run leaves no identifier
    // behind: with one set, the source would skip the search.
    auto record = std::make_shared<VLMetaData>();
    record->setName(QStringLiteral("Bad Romance"));
    VLIMVDbMetadataSource source(record);
    ASSERT_TRUE(run(source));
    EXPECT_FALSE(source.metadataFound());
    EXPECT_FALSE(record->imvdbId().isValid());
    EXPECT_TRUE(server.requests(QStringLiteral("/api/v1/video/1")).isEmpty());

    // A match whose details fail keeps only the identifier.
    searchResults = {video(9, QStringLiteral("Bad Romance"), std::nullopt)};
    // Started after the first run, so the single error counted below belongs to the failed details
    // request.
    SharedLogCapture log;
    VLIMVDbMetadataSource second(record);
    ASSERT_TRUE(run(second));
    // Found means that a video was matched, even though its details never arrived.
    EXPECT_TRUE(second.metadataFound());
    EXPECT_EQ(record->imvdbId().toLongLong(), 9);
    // The attribution is written together with the details, so it is absent when they fail.
    EXPECT_TRUE(record->comment().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("error: ")), 1);

    // Neither name nor identifier: nothing is asked.
    server.clearRequests();
    VLIMVDbMetadataSource empty(std::make_shared<VLMetaData>());
    ASSERT_TRUE(run(empty));
    EXPECT_FALSE(empty.metadataFound());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(IMVDbSourceTest, ReplyOfTheWrongShapeFails)
{
    // Takes the place of the fixture's handler. The reply is valid JSON, but "results" holds an
    // object where a list belongs, so the failure comes from the shape and not from the parser.
    server.setHandler([](const Request &) { return Reply::json(R"({"results":{"id":1}})"); });
    auto promise = std::make_shared<std::promise<VLServiceError>>();
    VLIMVDbClient::sharedClient()->searchVideos(
        QStringLiteral("x"), [promise](const QList<VLIMVDbVideo> &) { promise->set_value({}); },
        [promise](const VLServiceError &error) { promise->set_value(error); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
    EXPECT_EQ(future.get().kind, VLServiceError::Kind::BadReply);
}

} // namespace
