/*
 * Tests the iTunes Store source from the outside in: whole runs against a local server, then the
 * client, the conversion of a single result, and the filter that decides whether a result belongs
 * to a record. A run searches by show or movie name, lets the filter pick among the results and
 * copies the details of the one that passes into the record. The helpers build a record and a
 * store reply that match each other, so a test changes one thing and watches the effect. Dates are
 * built in local time and converted to UTC, which keeps the date windows the same in different
 * time zones.
 */
#include "../../shared/SharedLogCapture.h"
#include "../ServicesTestSupport.h"

#include "services/itunesstore/VLITunesStoreMetadataSource.h"
#include "services/itunesstore/VLLikePattern.h"
#include "services/itunesstore/VLiTunesStoreClient.h"
#include "services/json/VLJSONModelMapper.h"
#include "../RecordArtworkImages.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/metadata/VLGenreIDs.h>
#include <VLMedia/platform/VLDispatchGroup.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// An instant in local time, as the store writes it (UTC, no fractions).
QByteArray storeDate(const QDate &date, const QTime &time = QTime(7, 0))
{
    // At UTC+2, 07:00 on 22 September becomes "2004-09-22T05:00:00Z". Qt writes the "Z" because
    // the value is in UTC, and Qt::ISODate leaves out the milliseconds, which the result's date
    // parser refuses.
    return QDateTime(date, time).toUTC().toString(Qt::ISODate).toUtf8();
}

// The collection is explicit by default while the track is notExplicit, so a test can tell which
// of the two the advisory rating is taken from. The null collectionId checks that a null does not
// spoil the result.
QByteArray episodeJSON(const QDate &released, const char *collectionExplicitness = "explicit")
{
    return QByteArray(R"({"wrapperType":"track","kind":"tv-episode","artistId":79283,"trackId":52471,
        "collectionId":null,"artistName":"Lost","collectionName":"Lost, Season 1","trackName":"Pilot, Part 1",
        "artworkUrl100":"https://is1.example/image/thumb/ab/100x100bb.jpg","trackPrice":2.99,
        "releaseDate":")") +
           storeDate(released) + R"(","collectionExplicitness":")" + collectionExplicitness +
           R"(","trackExplicitness":"notExplicit","discCount":1,"discNumber":1,"trackCount":25,"trackNumber":1,
        "trackTimeMillis":2537000,"country":"USA","currency":"USD","primaryGenreName":"Drama",
        "contentAdvisoryRating":"TV-14","shortDescription":"Survivors.","longDescription":"Survivors of a crash."})";
}

// Points the store's base URL at the local server through the process-wide settings and removes
// the group afterwards, so tests do not inherit each other's address.
class StoreSourceTest : public testing::Test {
protected:
    StoreSourceTest()
    {
        VLServiceSettings::setValue(VLServiceSettings::ITunesStore, "BaseURL", server.url().toString());
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
    }
    ~StoreSourceTest() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }

    // Serves `results` the way the store does: JSON as "text/javascript".
    void serve(const QByteArray &results, int status = 200)
    {
        // The arguments are captured by value because the handler runs long after this function
        // has returned.
        server.setHandler([results, status](const Request &) {
            Reply reply = Reply::withStatus(status, R"({"resultCount":1,"results":[)" + results + "]}");
            reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/javascript; charset=utf-8")});
            return reply;
        });
    }

    void run(const std::shared_ptr<VLMetaData> &record)
    {
        // A new source for each call, so one test can update several records. The assertion is in
        // a void function: when it fails it ends only this helper, and the caller goes on to its
        // own checks.
        VLITunesStoreMetadataSource source(record);
        ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
    }

    // Agrees with episodeJSON() in show, title and season. The language matters too, since the
    // store is not asked for a German record.
    static std::shared_ptr<VLMetaData> episode(const QDate &released)
    {
        auto record = std::make_shared<VLMetaData>();
        record->setLanguageCode(QStringLiteral("en"));
        record->setVideoKind(VLVideoKindTVShow);
        record->setShow(QStringLiteral("Lost"));
        record->setName(QStringLiteral("Pilot, Part 1"));
        record->setSeasonNumber(1);
        record->setReleaseDate(QDateTime(released, QTime(0, 0)));
        return record;
    }

    VLTestHTTPServer server;
};

TEST_F(StoreSourceTest, TVEpisodeTakesTheStoreDetailsAndSquareArtwork)
{
    // Two months after the record's date: not the same day, but close enough for a TV episode.
    serve(episodeJSON(QDate(2004, 11, 22)));
    auto record = episode(QDate(2004, 9, 22));
    record->setArtworkType(VLArtworkTypeSquare);
    run(record);

    const QList<Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, QStringLiteral("/search"));
    // Compared as a list, so the order of the parameters counts as well. The term is the show, not
    // the episode; picking the right episode out of the reply is left to the filter.
    const QList<QPair<QString, QString>> expected{{"term", "Lost"},        {"country", "US"},      {"limit", "10000"},
                                                  {"media", "tvShow"},     {"entity", "tvEpisode"}, {"attribute", "showTerm"}};
    EXPECT_EQ(requests[0].query, expected);

    EXPECT_EQ(record->contentID(), 52471u);
    EXPECT_EQ(record->artistID(), 79283u);
    EXPECT_EQ(record->artist(), QStringLiteral("Lost"));
    EXPECT_EQ(record->trackCount(), 25u);
    EXPECT_EQ(record->trackNumber(), 1u);
    EXPECT_EQ(record->genre(), QStringLiteral("Drama"));
    // Checked on its own first: if "Drama" were unknown, both sides of the next comparison could
    // be 0 and agree. The content rating below is checked the same way.
    EXPECT_NE(record->genreID(), 0u);
    EXPECT_EQ(record->genreID(), VLGenreIDs::genreIDForString(QStringLiteral("Drama"), VLVideoKindTVShow));
    EXPECT_NE(record->contentRating(), 0u);
    EXPECT_EQ(record->contentRating(), VLContentRatings().ratingForString(QStringLiteral("TV-14"), VLVideoKindTVShow, "US"));
    // 4 stands for "explicit" and comes from the collection, as the track is marked notExplicit.
    EXPECT_EQ(record->advisoryRating(), 4);
    EXPECT_TRUE(record->longDescription().isEmpty()) << "TV descriptions are the main source's";

    // The main source added none: the store's picture is the only one, loaded first.
    const auto artworks = vltest::asyncArtworks(*record);
    ASSERT_TRUE(artworks && artworks->size() == 1);
    // Only the last part, "100x100bb.jpg", is exchanged for the large size; the folders before it
    // stay.
    EXPECT_EQ(artworks->first()->url().toString(), QStringLiteral("https://is1.example/image/thumb/ab/100000x100000-999.jpg"));
    EXPECT_EQ(artworks->first()->priority(), int(VLQueuePriorityHigh));
    // The source only adds the picture to the record and leaves loading it for later.
    EXPECT_FALSE(artworks->first()->isStarted());

    // With posters wanted the details still come, the store's picture does not.
    auto poster = episode(QDate(2004, 9, 22));
    poster->setArtworkType(VLArtworkTypePoster);
    run(poster);
    EXPECT_EQ(poster->contentID(), 52471u);
    EXPECT_FALSE(vltest::asyncArtworks(*poster).has_value());
}

TEST_F(StoreSourceTest, MovieFillsEmptyDescriptionsAndAppendsArtworkBehindTheMainSource)
{
    // The reply has both descriptions while the record has only the short one, so the run shows
    // one being filled and the other being kept. The dates are four weeks apart but in the same
    // year, which is what counts for a movie.
    serve(R"({"kind":"feature-movie","trackId":1,"trackName":"Alien","releaseDate":")" + storeDate(QDate(1979, 5, 25)) +
          R"(","collectionExplicitness":"cleaned","longDescription":"In space.","shortDescription":"Space.",
          "artworkUrl100":"https://is1.example/a/100x100bb.jpg"})");
    auto record = std::make_shared<VLMetaData>();
    record->setLanguageCode(QStringLiteral("en"));
    record->setVideoKind(VLVideoKindMovie);
    record->setName(QStringLiteral("Alien"));
    record->setShortDescription(QStringLiteral("Kept."));
    record->setReleaseDate(QDateTime(QDate(1979, 6, 22), QTime(0, 0)));
    // The forced variant of the square type lets the store's picture in as well.
    record->setArtworkType(VLArtworkTypeSquareForced);
    auto poster = VLAsyncImage::withURL(QUrl(QStringLiteral("https://images.example/poster.jpg")), VLQueuePriorityHigh);
    vltest::setAsyncArtworks(*record, {poster});
    run(record);

    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("media")), QStringLiteral("movie"));
    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("attribute")), QStringLiteral("movieTerm"));
    EXPECT_EQ(record->longDescription(), QStringLiteral("In space."));
    EXPECT_EQ(record->shortDescription(), QStringLiteral("Kept."));
    // "cleaned" becomes 2, again read from the collection.
    EXPECT_EQ(record->advisoryRating(), 2);
    const auto artworks = vltest::asyncArtworks(*record);
    ASSERT_TRUE(artworks && artworks->size() == 2);
    // The existing poster keeps its place and the store's picture goes behind it. Its priority is
    // very low here, but high when it is the only one, as in the TV test.
    EXPECT_EQ(artworks->at(0), poster);
    EXPECT_EQ(artworks->at(1)->priority(), int(VLQueuePriorityVeryLow));
}

TEST_F(StoreSourceTest, WritesNothingWhenTheStoreIsNotAsked)
{
    // This reply matches the unchanged record to the day, so whatever keeps a case from being
    // written is the change that case makes.
    serve(episodeJSON(QDate(2004, 9, 22)));
    // The number of requests tells two refusals apart: 0 when the source does not ask at all, 1
    // when it asks and the filter turns the result down.
    struct Case {
        const char *what;
        std::function<void(VLMetaData &)> change;
        int requests;
    };
    // In the date case it is the record that is later: 23 January 2005 is four months and a day
    // after the store's 22 September 2004, outside the window for TV.
    const Case cases[] = {
        {"language de", [](VLMetaData &r) { r.setLanguageCode(QStringLiteral("de")); }, 0},
        {"no show nor name", [](VLMetaData &r) { r.setShow({}); r.setName({}); }, 0},
        // Searched as a movie by its name; the empty artist pattern lets no result pass.
        {"no show", [](VLMetaData &r) { r.setShow({}); }, 1},
        {"released four months later", [](VLMetaData &r) { r.setReleaseDate(QDateTime(QDate(2005, 1, 23), QTime(0, 0))); }, 1},
        {"another season", [](VLMetaData &r) { r.setSeasonNumber(2); }, 1},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        auto record = episode(QDate(2004, 9, 22));
        record->setArtworkType(VLArtworkTypeSquare);
        c.change(*record);
        // Copied after the change, so the comparison below sees only what the run itself did.
        auto before = record->copy();
        run(record);
        EXPECT_EQ(server.requests().size(), c.requests) << c.what;
        // 0 is the content ID of a record that nothing was written to.
        EXPECT_EQ(record->contentID(), 0u) << c.what;
        EXPECT_EQ(record->advisoryRating(), before->advisoryRating()) << c.what;
        EXPECT_FALSE(vltest::asyncArtworks(*record).has_value()) << c.what;
        if (std::string(c.what) == "no show") {
            EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("media")), QStringLiteral("movie"));
        }
    }
}

TEST_F(StoreSourceTest, FailedSearchIsLoggedAndChangesNothing)
{
    serve("", 503);
    SharedLogCapture log;
    auto record = episode(QDate(2004, 9, 22));
    run(record);
    EXPECT_EQ(record->contentID(), 0u);
    // The failure is logged exactly once, not again at a second level.
    EXPECT_EQ(log.count(QStringLiteral("Error: GET ")), 1) << log.text().toStdString();
}

// Uses the client directly with the server's address, so neither the fixture nor the settings are
// needed.
TEST(StoreClient, ReplyOfTheWrongShapeFails)
{
    VLTestHTTPServer server;
    // The trackId is a string of digits where a number belongs. It is not converted: one wrong
    // field fails the whole reply.
    server.setHandler([](const Request &) { return Reply::json(R"({"results":[{"trackId":"52471"}]})"); });
    VLiTunesStoreClient client(server.url());
    // Shared with the failure callback, which could otherwise write to a variable that is gone if
    // the test ends early.
    auto error = std::make_shared<std::optional<VLServiceError>>();
    ASSERT_TRUE(vltest::runOffMainThread([&] {
        VLDispatchGroup group;
        // Entered before the request starts and left in both callbacks. A path that did not leave
        // would keep wait() from returning, and leaving has to come after the error is stored,
        // because the check reads it once the wait is over.
        group.enter();
        client.searchMusicVideo(
            QStringLiteral("Thriller"), QStringLiteral("US"), [group](const auto &) { group.leave(); },
            [group, error](const VLServiceError &e) {
                *error = e;
                group.leave();
            });
        group.wait();
    }));
    ASSERT_TRUE(error->has_value());
    EXPECT_EQ((*error)->kind, VLServiceError::Kind::BadReply);
    EXPECT_EQ(server.requests().value(0).queryValue(QStringLiteral("entity")), QStringLiteral("musicVideo"));
}

TEST(StoreResult, ConversionsOfTheWireFormat)
{
    // Both genre keys are present with different values, so the check below shows that
    // primaryGenre is read from its own key.
    VLJSONModelMapper mapper(QJsonDocument::fromJson(R"({"releaseDate":"2010-03-15T07:00:00Z","primaryGenre":"Action",
        "primaryGenreName":"Drama","trackExplicitness":"explicit","collectionExplicitness":"unknown","artworkUrl100":null})")
                                 .object());
    const VLiTunesStoreResult result = VLiTunesStoreResult::map(mapper);
    EXPECT_FALSE(mapper.hasFailed());
    EXPECT_EQ(result.releaseDate, QDateTime(QDate(2010, 3, 15), QTime(7, 0), Qt::UTC));
    EXPECT_EQ(result.primaryGenre, QStringLiteral("Action"));
    // "explicit" becomes 4, while a word that is not known becomes 0 and does not fail the
    // mapping.
    EXPECT_EQ(result.trackExplicitness, 4);
    EXPECT_EQ(result.collectionExplicitness, 0);
    // A null address gives an empty URL instead of an error.
    EXPECT_TRUE(result.artworkURL().isEmpty());
    // Only whole seconds are accepted; the ".5" makes the date invalid.
    EXPECT_FALSE(VLiTunesStoreResult::internetDateTime(QStringLiteral("2010-03-15T07:00:00.5Z")).isValid());
}

// One record held against one store result. An invalid recordDate stands for a record without a
// date.
struct FilterCase {
    const char *what;
    qint64 kind;
    QDate recordDate;
    const char *recordName;
    const char *trackName;
    QDateTime released;
    bool passes;
};

TEST(StoreDetailsFilter, DateWindowsAndPatterns)
{
    const QDate recordDate(2010, 6, 1);
    // A movie has to be released in the record's year, but the window closes before noon on 31
    // December, and without a date nothing passes. TV allows three months: for 1 June 2010, 1
    // March and 1 August pass and 2 October does not, while a missing date lets any release
    // through. The record's name is the pattern and has to cover the whole title, so "Star" does
    // not match "Star Wars".
    const FilterCase cases[] = {
        {"movie, same year", VLVideoKindMovie, recordDate, "Inception", "Inception", QDateTime(QDate(2010, 3, 15), QTime(7, 0)), true},
        {"movie, 31 December after midnight", VLVideoKindMovie, recordDate, "Inception", "Inception",
         QDateTime(QDate(2010, 12, 31), QTime(12, 0)), false},
        {"movie, year before", VLVideoKindMovie, recordDate, "Inception", "Inception", QDateTime(QDate(2009, 12, 30), QTime(12, 0)), false},
        {"movie, without a date", VLVideoKindMovie, QDate(), "Inception", "Inception", QDateTime(QDate(2010, 3, 15), QTime(7, 0)), false},
        {"music video, case and marks folded", VLVideoKindMusicVideo, recordDate, "cafe del mar", "Café Del Mar",
         QDateTime(QDate(2010, 3, 15), QTime(7, 0)), true},
        {"a ? in the title takes one character", VLVideoKindMovie, recordDate, "Se7en?", "Se7en!", QDateTime(QDate(2010, 3, 15), QTime(7, 0)), true},
        {"a * in the title takes any run", VLVideoKindMovie, recordDate, "Star*Hope", "Star Wars: A New Hope", QDateTime(QDate(2010, 3, 15), QTime(7, 0)), true},
        {"no wildcard: whole title", VLVideoKindMovie, recordDate, "Star", "Star Wars", QDateTime(QDate(2010, 3, 15), QTime(7, 0)), false},
        {"TV, two months later", VLVideoKindTVShow, recordDate, "Pilot", "Pilot", QDateTime(QDate(2010, 8, 1), QTime(0, 0)), true},
        {"TV, four months later", VLVideoKindTVShow, recordDate, "Pilot", "Pilot", QDateTime(QDate(2010, 10, 2), QTime(0, 0)), false},
        {"TV, three months earlier to the day", VLVideoKindTVShow, recordDate, "Pilot", "Pilot", QDateTime(QDate(2010, 3, 1), QTime(0, 0)), true},
        {"TV without a date: any release", VLVideoKindTVShow, QDate(), "Pilot", "Pilot", QDateTime(QDate(1990, 1, 1), QTime(0, 0)), true},
    };
    for (const FilterCase &c : cases) {
        VLMetaData record;
        record.setVideoKind(c.kind);
        record.setName(QString::fromUtf8(c.recordName));
        // Show and season are set for all kinds, though only the TV cases depend on them. The
        // result's artist is "LOST" in capitals, so those cases also show that the artist is
        // compared without regard to case.
        record.setShow(QStringLiteral("Lost"));
        record.setSeasonNumber(3);
        // Left unset otherwise, because the cases without a date are about a record that never had
        // one.
        if (c.recordDate.isValid())
            record.setReleaseDate(QDateTime(c.recordDate, QTime(0, 0)));
        VLiTunesStoreResult result;
        result.trackName = QString::fromUtf8(c.trackName);
        result.artistName = QStringLiteral("LOST");
        result.collectionName = QStringLiteral("Lost, Season 3");
        // Store dates arrive in UTC. The instants above are local, so the edges of the windows
        // fall on the same side in each time zone.
        result.releaseDate = c.released.toUTC();
        const auto filter = VLITunesStoreMetadataSource::detailsFilter(record);
        // The filter itself can be empty, so it is tested before the call; an empty one counts as
        // letting nothing pass.
        EXPECT_EQ(filter && filter(result), c.passes) << c.what;
    }
}

TEST(StoreDetailsFilter, SeasonSuffixIsExact)
{
    VLMetaData record;
    record.setVideoKind(VLVideoKindTVShow);
    record.setShow(QStringLiteral("Lost"));
    record.setName(QStringLiteral("Pilot"));
    record.setSeasonNumber(1);
    VLiTunesStoreResult result;
    result.artistName = QStringLiteral("Lost");
    result.trackName = QStringLiteral("Pilot");
    // The record has no date, which lets any release through for TV. Artist and title agree as
    // well, so the collection name alone decides below.
    const auto filter = VLITunesStoreMetadataSource::detailsFilter(record);
    // "Lost, Season 11" begins with "Lost, Season 1", so comparing only the beginning would take
    // the wrong season. The lower-case "season" is refused too, although titles are compared
    // without regard to case.
    for (const auto &[collection, passes] : {std::pair{"Lost, Season 1", true}, std::pair{"Lost, Season 11", false},
                                             std::pair{"Lost, season 1", false}}) {
        result.collectionName = QString::fromUtf8(collection);
        EXPECT_EQ(filter(result), passes) << collection;
    }
}

} // namespace
