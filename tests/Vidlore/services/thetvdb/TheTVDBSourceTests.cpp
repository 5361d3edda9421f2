/*
 * Runs the metadata source against a local server, from the search for a series to a completely
 * filled episode record and its artwork. Replies come from a table of paths or from a function
 * that looks at the request, and everything else gets a 404, so each test also shows how the
 * source copes with what it can't find. The source's searches and updates run off the main thread
 * through a helper that the tests wait for. Results are then read from the record, from the source
 * and from the server's list of requests.
 */
#include "TheTVDBTestSupport.h"

#include "../RecordArtworkImages.h"
#include "services/thetvdb/VLTheTVDBMetadataSource.h"

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// Both databases point at the same server, because filling a record also sends a lookup to the
// movie database, seen below as the route /3/find/81189.
class TheTVDBSourceTest : public testing::Test {
protected:
    // Answers the login, and the routes by path; unknown paths 404.
    void serve(QHash<QString, QByteArray> routes, std::function<QByteArray(const Request &)> dynamic = {})
    {
        // The order is login, then the function, then the table, then 404. The table and the
        // function are copied into the handler, as it outlives this call.
        server.setHandler([routes, dynamic](const Request &request) {
            if (request.path == QStringLiteral("/login"))
                return Reply::json(R"({"token":"T"})");
            // The default argument is an empty std::function, and calling that would throw.
            if (dynamic) {
                const QByteArray body = dynamic(request);
                // An empty body means that the function has no answer for this request, which then
                // falls through to the table.
                if (!body.isEmpty())
                    return Reply::json(body);
            }
            const auto found = routes.constFind(request.path);
            return found != routes.constEnd() ? Reply::json(*found) : Reply::withStatus(404);
        });
    }

    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language)
    {
        VLTheTVDBMetadataSource source;
        QList<VLMetadataSearchResultPtr> results;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
        // function that returns one.
        EXPECT_TRUE(vltest::runOffMainThread([&] { results = source.search(term, language, QDate(), false); }));
        return results;
    }

    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings movieDatabase{server};
    vltest::TheTVDBSettings settings{server};
};

// Makes one line of each result, for instance "1 Dark alt de" for series 1 found by an alias in a
// German search. The three texts are filled in by a single arg call, so a percent sign in a title
// can't be taken for a placeholder.
QStringList describe(const QList<VLMetadataSearchResultPtr> &results)
{
    QStringList lines;
    for (const VLMetadataSearchResultPtr &r : results)
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(r->tvdbSeriesId().toLongLong())
                         .arg(r->title(), r->isAlternativeTitle() ? QStringLiteral("alt") : QStringLiteral("name"),
                              r->languageCode()));
    return lines;
}

// A German search lists the German name and its aliases first and then asks again in English. The
// alias Dunkel is left out because it equals the name. In the English part, series 1 keeps its
// German name, adds the alias "Dark (2017)", and is still marked de.
TEST_F(TheTVDBSourceTest, SearchListsNamesAndAliasesThenEnglishNames)
{
    serve({}, [](const Request &request) -> QByteArray {
        if (request.path != QStringLiteral("/search/series"))
            return {};
        if (request.header("Accept-Language") == "de")
            return R"({"data":[{"id":1,"seriesName":"Dunkel","aliases":["Dark","Dunkel"]}]})";
        // The j delimiter is needed because the alias contains a bracket followed by a quotation
        // mark, which would end an ordinary raw string.
        return R"j({"data":[{"id":1,"seriesName":"Dark","aliases":["Dark (2017)"]}]})j";
    });
    EXPECT_EQ(describe(search(QStringLiteral("Dark"), QStringLiteral("de"))),
              QStringList({"1 Dunkel name de", "1 Dark alt de", "1 Dunkel name de", "1 Dark (2017) alt de"}));

    // Cleared so that the count below covers the English search alone, which must not ask a second
    // time in the same language.
    server.clearRequests();
    EXPECT_EQ(describe(search(QStringLiteral("Dark"), QStringLiteral("en"))),
              QStringList({"1 Dark name en", "1 Dark (2017) alt en"}));
    EXPECT_EQ(server.requests(QStringLiteral("/search/series")).size(), 1);
}

// The French search gets a 404, which the client turns into an empty list, so the source goes on
// to ask in English. The result carries the language that was asked for, fr, and not the one it
// was found in.
TEST_F(TheTVDBSourceTest, SearchNotFoundInTheLanguageStillAsksInEnglish)
{
    serve({}, [](const Request &request) -> QByteArray {
        if (request.path == QStringLiteral("/search/series") && request.header("Accept-Language") == "en")
            return R"({"data":[{"id":7,"seriesName":"Lost"}]})";
        return {};
    });
    EXPECT_EQ(describe(search(QStringLiteral("Lost"), QStringLiteral("fr"))), QStringList({"7 Lost name fr"}));
}

// Series 1 comes first and has the alias Dark, but series 2 bears that very name and must win.
TEST_F(TheTVDBSourceTest, ExactSeriesNameBeatsAnExactAlias)
{
    // Only the search has a route, so anything else the source asks for gets a 404. The record
    // must count as found all the same.
    serve({{QStringLiteral("/search/series"),
            R"({"data":[{"id":1,"seriesName":"Dark Matter","aliases":["Dark"]},{"id":2,"seriesName":"Dark"}]})"}});
    auto record = std::make_shared<VLMetaData>();
    record->setShow(QStringLiteral("Dark"));
    record->setLanguageCode(QStringLiteral("en"));
    VLTheTVDBMetadataSource source(record);
    ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
    EXPECT_TRUE(source.metadataFound());
    EXPECT_EQ(record->tvdbSeriesId().toLongLong(), 2);

    // The server returns the same two series for any term, so it is the source that has to see
    // that neither fits. Even then the record is marked as a TV show.
    auto unknown = std::make_shared<VLMetaData>();
    unknown->setShow(QStringLiteral("Something Else Entirely"));
    VLTheTVDBMetadataSource nothing(unknown);
    ASSERT_TRUE(vltest::runOffMainThread([&] { nothing.updateMetaData(unknown); }));
    EXPECT_FALSE(nothing.metadataFound());
    EXPECT_EQ(unknown->videoKind(), VLVideoKindTVShow);
}

// Follows one update from start to end: series 81189 by its id, its actors, a query by season and
// episode that yields the id 349232, and then that episode in full. Each field checked below comes
// from one of these replies or is made up from them.
TEST_F(TheTVDBSourceTest, EpisodeRecordIsFilledInOrder)
{
    serve({
        {QStringLiteral("/series/81189"),
         R"({"data":{"id":81189,"seriesName":"Breaking Bad","overview":"A teacher.","siteRating":8.56,
                     "rating":"TV-MA","network":"AMC","genre":["Crime","Drama"],"imdbId":"tt0903747"}})"},
        {QStringLiteral("/series/81189/actors"),
         R"({"data":[{"name":"Aaron Paul","sortOrder":1},{"name":"Bryan Cranston","sortOrder":0}]})"},
        {QStringLiteral("/series/81189/episodes/query"), R"({"data":[{"id":349232}]})"},
        {QStringLiteral("/episodes/349232"),
         R"({"data":{"id":349232,"airedSeason":2,"airedEpisodeNumber":7,"overview":"Walt and Jesse.",
                     "guestStars":["Jim Beaver"],"directors":["Bronwen Hughes"],"siteRating":7.9,"firstAired":"2009-04-19"}})"},
        {QStringLiteral("/3/find/81189"), R"({"movie_results":[],"tv_results":[]})"},
    }, [](const Request &request) -> QByteArray {
        // Each key type gets a picture of its own name plus shared.jpg, so the artwork check can
        // see both which lists were asked for and whether repeats are dropped.
        if (request.path != QStringLiteral("/series/81189/images/query"))
            return {};
        const QString key = request.queryValue(QStringLiteral("keyType"));
        return QStringLiteral(R"({"data":[{"fileName":"%1.jpg"},{"fileName":"shared.jpg"}]})").arg(key).toUtf8();
    });
    auto record = std::make_shared<VLMetaData>();
    // The series id is already known, so the update needs no search, and none is routed.
    record->setTvdbSeriesId(QVariant::fromValue(qint64(81189)));
    record->setSeasonNumber(2);
    record->setEpisodeNumber(7);
    record->setLanguageCode(QStringLiteral("en"));
    record->setArtworkType(VLArtworkTypeWide);
    VLTheTVDBMetadataSource source(record);
    ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));

    EXPECT_TRUE(source.metadataFound());
    const Request query = server.requests(QStringLiteral("/series/81189/episodes/query")).value(0);
    EXPECT_EQ(query.query, (QList<QPair<QString, QString>>{{"airedSeason", "2"}, {"airedEpisode", "7"}}));
    EXPECT_EQ(record->show(), QStringLiteral("Breaking Bad"));
    // Crime comes first in the reply, but Drama is the first genre in the list that the source
    // knows.
    EXPECT_EQ(record->genre(), QStringLiteral("Drama"));
    // The rating is taken times ten and cut, not rounded: 8.56 gives 85.
    EXPECT_EQ(record->albumRating(), 85u);
    EXPECT_EQ(record->tvNetwork(), QStringLiteral("AMC"));
    // The reply has no episode name, so one is made from the number.
    EXPECT_EQ(record->name(), QStringLiteral("Episode 7"));
    EXPECT_EQ(record->album(), QStringLiteral("Breaking Bad, Season 2"));
    // The series' actors come first, by sort order, and the episode's guest stars follow.
    EXPECT_EQ(record->actors(), QStringList({"Bryan Cranston", "Aaron Paul", "Jim Beaver"}));
    EXPECT_EQ(record->rating(), 79u);
    EXPECT_EQ(record->releaseDate(), QDateTime(QDate(2009, 4, 19), QTime(0, 0)));
    EXPECT_EQ(record->comment(),
              QStringLiteral("Information courtesy of The TVDB (https://thetvdb.com). Used with permission."));
    // English: no fall-back requests.
    EXPECT_EQ(server.requests(QStringLiteral("/series/81189")).size(), 1);

    // Wide first: season and series fan art, then season and series posters;
    // a picture listed twice is taken once.
    const auto artworks = vltest::asyncArtworks(*record);
    ASSERT_TRUE(artworks.has_value());
    QStringList files;
    // Only the last part of the path is kept, so the comparison doesn't depend on the server's
    // address.
    for (const auto &image : *artworks)
        files.append(image->url().path().section(QLatin1Char('/'), -1));
    // Four lists of two pictures make eight entries. The second fanart.jpg and three of the four
    // shared.jpg are repeats, which leaves these four in the order they were first seen.
    EXPECT_EQ(files, QStringList({"fanart.jpg", "shared.jpg", "season.jpg", "poster.jpg"}));
}

// The first genre in the list that is known wins, as Drama does over Crime. If none is known, the
// genre passed as second argument is kept, and only without one is the list's first genre used.
TEST(TheTVDBGenre, FirstKnownGenreElseTheRecordsElseTheFirst)
{
    EXPECT_EQ(VLTheTVDBMetadataSource::genreFor({"Crime", "Drama"}, QString()), QStringLiteral("Drama"));
    EXPECT_EQ(VLTheTVDBMetadataSource::genreFor({"Crime", "Soap"}, QString()), QStringLiteral("Crime"));
    EXPECT_EQ(VLTheTVDBMetadataSource::genreFor({"Crime", "Soap"}, QStringLiteral("Kids")), QStringLiteral("Kids"));
}

} // namespace
