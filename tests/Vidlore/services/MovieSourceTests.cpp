/*
 * Runs the movie metadata source against a local HTTP server that plays the movie database, and
 * checks both the record it fills and the requests it sends. A typical test loads search results
 * and details into the fake database, builds a record, runs the source off the main thread and
 * then compares fields and request counts. A record with an identifier goes straight to the
 * details, while one with just a name is searched for first. The last two tests need no server:
 * they call the result comparison and the detail writing directly.
 */
#include "MovieFixtures.h"
#include "ServicesTestSupport.h"
#include "VLFakeMovieDatabase.h"

#include "RecordArtworkImages.h"
#include "services/themoviedb/VLTheMovieDBMetadataSearchResult.h"
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"

#include <VLMedia/VLContentRatings.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Gives each test its own server, settings and fake database, so requests counted in one test
// cannot come from another.
class MovieSourceTest : public testing::Test {
protected:
    // Returns a new record on each call, with a name and a date but no movie identifier, so the
    // source has to search. The English language code also decides which posters come first. The
    // country is left empty; a test that is about content ratings sets its own.
    std::shared_ptr<VLMetaData> alienRecord()
    {
        auto record = std::make_shared<VLMetaData>();
        record->setName(QStringLiteral("Alien"));
        record->setReleaseDate(QDateTime(QDate(1979, 5, 25), QTime(0, 0)));
        record->setLanguageCode(QStringLiteral("en"));
        record->setCountryCode(QString());
        return record;
    }
    // Runs the update away from the main thread and waits for it. The returned value does not tell
    // whether a movie was found: the test without a close result expects true here and false from
    // metadataFound(), so check both.
    bool run(VLTheMovieDBMetadataSource &source)
    {
        return vltest::runOffMainThread([&] { source.updateMetaData(source.metadata()); });
    }

    // The order of these members matters. The settings and the database are both built from the
    // server, so it must be declared first; it is then also destroyed last, after the two that
    // were given it.
    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings settings{server};
    VLFakeMovieDatabase database{server};
};

// Both results have the same title, and the wrong year comes first in the list. Picking the first
// equal title would give 999, so 348 can be chosen only by comparing the release date with the
// record's 1979.
TEST_F(MovieSourceTest, EqualTitlesPreferTheRecordsYear)
{
    database.setSearchResults({VLFakeMovieDatabase::searchResult(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")),
                               VLFakeMovieDatabase::searchResult(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"))});
    database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
    database.setMovie(999, vltest::movieDetails(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")));
    VLTheMovieDBMetadataSource source(alienRecord());
    ASSERT_TRUE(run(source));
    EXPECT_TRUE(source.metadataFound());
    EXPECT_EQ(source.metadata()->tmdbMovieId().toULongLong(), 348u);
    // One term: two searches (with and without the year), the first movie's
    // details for each reply, then the chosen movie's details.
    const auto searches = server.requests(QStringLiteral("/3/search/movie"));
    ASSERT_EQ(searches.size(), 2);
    QStringList years = {searches[0].queryValue(QStringLiteral("primary_release_year")),
                         searches[1].queryValue(QStringLiteral("primary_release_year"))};
    // Sorted because the test does not depend on which of the two searches arrives first. The one
    // without a year gives an empty string, which sorts before "1979".
    years.sort();
    EXPECT_EQ(years, (QStringList{QString(), QStringLiteral("1979")}));
    // Movie 999 is first in both search replies, so its details are fetched twice although it is
    // not chosen. Movie 348 is fetched once, as the chosen one.
    EXPECT_EQ(server.requests(QStringLiteral("/3/movie/999")).size(), 2);
    EXPECT_EQ(server.requests(QStringLiteral("/3/movie/348")).size(), 1);
    // Other paths on the server are skipped, since the key is required only for requests to the
    // database's interface under /3/.
    for (const auto &request : server.requests()) {
        if (request.path.startsWith(QStringLiteral("/3/"))) {
            EXPECT_EQ(request.queryValue(QStringLiteral("api_key")), vltest::TestMovieDatabaseKey);
        }
    }
}

TEST_F(MovieSourceTest, DetailsAreWrittenIntoTheRecord)
{
    database.setSearchResults({VLFakeMovieDatabase::searchResult(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"))});
    database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
    auto record = alienRecord();
    // Overrides the empty country of alienRecord(), so that the German certification "16" of the
    // fixture is the one that counts and not the American "R".
    record->setCountryCode(QStringLiteral("DE"));
    record->setArtworkType(VLArtworkTypePoster);
    VLTheMovieDBMetadataSource source(record);
    ASSERT_TRUE(run(source));
    ASSERT_TRUE(source.metadataFound());
    // The reply's vote average of 7.35 becomes 73.5 on the record's scale, and the fraction is
    // dropped: 73, not 74.
    EXPECT_EQ(record->rating(), 73u);
    EXPECT_EQ(record->imdbId(), QStringLiteral("tt0078748"));
    // "Drama" is second in the reply, after "Crime", so this also shows that the source does not
    // simply take the first genre.
    EXPECT_EQ(record->genre(), QStringLiteral("Drama"));
    EXPECT_EQ(record->studio(), QStringLiteral("Brandywine, Fox"));
    // The reply lists Tom Skerritt first, but with order 1; Sigourney Weaver has order 0 and has
    // to come out ahead of him.
    EXPECT_EQ(record->actors(), (QStringList{QStringLiteral("Sigourney Weaver"), QStringLiteral("Tom Skerritt")}));
    EXPECT_EQ(record->directors(), QStringList{QStringLiteral("Ridley Scott")});
    EXPECT_EQ(record->screenwriters(), QStringList{QStringLiteral("Dan O'Bannon")});
    EXPECT_EQ(record->producers(), QStringList{QStringLiteral("Jim Shields")});
    EXPECT_EQ(record->shortDescription(), QStringLiteral("A crew wakes up. Something is aboard! Who survives?"));
    EXPECT_EQ(record->comment(), QStringLiteral("Information courtesy of TMDb (www.themoviedb.org). Used with permission."));
    const VLContentRatings ratings;
    // The expected number is looked up in the same catalogue instead of being written out. The
    // check for a value other than zero keeps the comparison below from passing merely because
    // both sides are zero.
    const quint64 german = ratings.ratingForString(QStringLiteral("16"), VLVideoKindMovie, QStringLiteral("DE"));
    ASSERT_NE(german, 0u);
    EXPECT_EQ(record->contentRating(), german);

    // Posters first for the poster type, in the artwork order; the first at
    // the high priority, the rest low.
    const auto artworks = vltest::asyncArtworks(*record);
    ASSERT_TRUE(artworks);
    // Only the part after the last slash is kept, which makes the order easy to compare without
    // the rest of the address.
    QStringList files;
    for (const auto &image : *artworks)
        files.append(image->url().path().section(QLatin1Char('/'), -1));
    // Language outweighs votes. The record is English, so the English posters lead with votes of
    // 6.0 and 2.0, ahead of the French one with 8.0 and the one without a language with 9.0. Votes
    // decide only between the two English posters. The backdrop comes last in spite of its 9.0.
    EXPECT_EQ(files, (QStringList{QStringLiteral("p-en-high.jpg"), QStringLiteral("p-en-low.jpg"), QStringLiteral("p-fr.jpg"),
                                  QStringLiteral("p-none.jpg"), QStringLiteral("b1.jpg")}));
    // The double slash is expected: the file path in the reply brings its own leading slash.
    EXPECT_EQ(artworks->first()->url().path(), QStringLiteral("/t/p/original//p-en-high.jpg"));
    EXPECT_EQ(artworks->at(0)->priority(), 4);
    for (qsizetype i = 1; i < artworks->size(); ++i)
        EXPECT_EQ(artworks->at(i)->priority(), -4);
}

// The search does return a movie here, but its title is too far from "Alien" to be accepted. An
// unsuccessful match must not leave half-written details behind.
TEST_F(MovieSourceTest, NoCloseResultLeavesTheRecordAlone)
{
    database.setSearchResults({VLFakeMovieDatabase::searchResult(1, QStringLiteral("Aliens in the Attic"), QStringLiteral("2009-07-31"))});
    database.setMovie(1, vltest::movieDetails(1, QStringLiteral("Aliens in the Attic"), QStringLiteral("2009-07-31")));
    auto record = alienRecord();
    // Taken before the run, so that the comparison afterwards covers each changed field the record
    // reports and not just the identifier.
    const QVariantMap before = record->changedMetadata();
    VLTheMovieDBMetadataSource source(record);
    ASSERT_TRUE(run(source));
    EXPECT_FALSE(source.metadataFound());
    EXPECT_FALSE(record->tmdbMovieId().isValid());
    EXPECT_EQ(record->changedMetadata(), before);
    // Only the searches' own first-movie details were asked for.
    EXPECT_EQ(server.requests(QStringLiteral("/3/movie/1")).size(), 2);
}

// Covers three kinds of record in turn: identifier and name, identifier alone, and neither. The
// name from the reply is used only where the record has none of its own.
TEST_F(MovieSourceTest, KnownIdentifierSkipsTheSearchAndKeepsTheName)
{
    database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
    auto record = std::make_shared<VLMetaData>();
    record->setName(QStringLiteral("My Alien"));
    record->setTmdbMovieId(QVariant::fromValue(quint64(348)));
    record->setLanguageCode(QStringLiteral("en"));
    VLTheMovieDBMetadataSource source(record);
    ASSERT_TRUE(run(source));
    EXPECT_TRUE(source.metadataFound());
    EXPECT_EQ(record->name(), QStringLiteral("My Alien"));
    EXPECT_TRUE(server.requests(QStringLiteral("/3/search/movie")).isEmpty());

    auto unnamed = std::make_shared<VLMetaData>();
    unnamed->setTmdbMovieId(QVariant::fromValue(quint64(348)));
    VLTheMovieDBMetadataSource second(unnamed);
    ASSERT_TRUE(run(second));
    EXPECT_EQ(unnamed->name(), QStringLiteral("Alien"));

    // With neither a name nor an identifier there is nothing to ask for. The requests of the two
    // earlier runs have to be cleared before this run, or the check for an empty list would fail
    // on them.
    VLTheMovieDBMetadataSource nothing(std::make_shared<VLMetaData>());
    server.clearRequests();
    ASSERT_TRUE(run(nothing));
    EXPECT_FALSE(nothing.metadataFound());
    EXPECT_TRUE(server.requests().isEmpty());
}

// A certification the ratings catalogue does not know is not taken: it would
// be written as the lowest rating of the system ("G"). The US one is used in
// its place when there is one.
TEST_F(MovieSourceTest, AnUnknownCertificationGivesNoContentRating)
{
    // The number for the American "R" is what the second and third cases expect. It must not be
    // zero, or those cases could pass without any rating having been found.
    const VLContentRatings ratings;
    const quint64 restricted = ratings.ratingForString(QStringLiteral("R"), VLVideoKindMovie, QStringLiteral("US"));
    ASSERT_NE(restricted, 0u);
    const auto release = [](const QString &country, const QString &certification) {
        return QJsonObject{{QStringLiteral("iso_3166_1"), country}, {QStringLiteral("certification"), certification},
                           {QStringLiteral("primary"), false}, {QStringLiteral("release_date"), QStringLiteral("1979-05-25")}};
    };
    // Case one has one unknown American certification and nothing to fall back on, so no rating is
    // expected. In case two the German entry is unknown and the American "R" takes its place. Case
    // three has no German entry but two American ones: the known "R" must be used, and the unknown
    // one after it must not undo that.
    const struct {
        QString country;
        QJsonArray releases;
        quint64 expected;
    } cases[] = {
        {QStringLiteral("US"), QJsonArray{release(QStringLiteral("US"), QStringLiteral("Banned in Space"))}, quint64(VLNoContentRating)},
        {QStringLiteral("DE"), QJsonArray{release(QStringLiteral("DE"), QStringLiteral("Banned in Space")), release(QStringLiteral("US"), QStringLiteral("R"))},
         restricted},
        {QStringLiteral("DE"), QJsonArray{release(QStringLiteral("US"), QStringLiteral("R")), release(QStringLiteral("US"), QStringLiteral("Unheard of"))},
         restricted},
    };
    for (const auto &c : cases) {
        QJsonObject details = vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"));
        // insert() replaces the fixture's own "releases" value, so the certifications of the case
        // are the only ones in the reply.
        details.insert(QStringLiteral("releases"), QJsonObject{{QStringLiteral("countries"), c.releases}});
        database.setMovie(348, details);
        // A new record for each case, so a rating written by the previous case cannot make this
        // one pass. The identifier alone is enough to reach the details without a search.
        auto record = std::make_shared<VLMetaData>();
        record->setTmdbMovieId(QVariant::fromValue(quint64(348)));
        record->setCountryCode(c.country);
        VLTheMovieDBMetadataSource source(record);
        ASSERT_TRUE(run(source));
        EXPECT_EQ(record->contentRating(), c.expected) << c.country.toStdString() << " " << QJsonDocument(c.releases).toJson().toStdString();
    }
}

// A vote average of 1e300 in a details reply gives no rating (ten times it
// fits no integer), and the rest of the details are written.
TEST_F(MovieSourceTest, AVoteBeyondAnyRatingIsMissing)
{
    QJsonObject details = vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"));
    details.insert(QStringLiteral("vote_average"), 1e300);
    database.setMovie(348, details);
    auto record = std::make_shared<VLMetaData>();
    record->setTmdbMovieId(QVariant::fromValue(quint64(348)));
    // A rating is set beforehand to show that the old value is cleared: 0 is expected afterwards,
    // not the 50 from here.
    record->setRating(50);
    VLTheMovieDBMetadataSource source(record);
    ASSERT_TRUE(run(source));
    EXPECT_TRUE(source.metadataFound());
    EXPECT_EQ(record->name(), QStringLiteral("Alien"));
    EXPECT_EQ(record->rating(), 0u);
}

// Calls search() directly, on a source without a record, and checks that one movie in the reply
// turns into several results, one for each title it is known by.
TEST_F(MovieSourceTest, SearchGivesOriginalAndAlternativeTitles)
{
    QJsonObject result = VLFakeMovieDatabase::searchResult(7, QStringLiteral("The Intouchables"), QStringLiteral("2011-11-02"));
    result.insert(QStringLiteral("original_title"), QStringLiteral("Intouchables"));
    database.setSearchResults({result});
    QJsonObject details = vltest::movieDetails(7, QStringLiteral("The Intouchables"), QStringLiteral("2011-11-02"));
    details.insert(QStringLiteral("alternative_titles"),
                   QJsonObject{{QStringLiteral("titles"),
                                QJsonArray{QJsonObject{{QStringLiteral("iso_3166_1"), QStringLiteral("DE")}, {QStringLiteral("title"), QStringLiteral("Ziemlich beste Freunde")}},
                                           QJsonObject{{QStringLiteral("iso_3166_1"), QStringLiteral("JP")}, {QStringLiteral("title"), QStringLiteral("最強のふたり")}}}}});
    database.setMovie(7, details);
    VLTheMovieDBMetadataSource source;
    QList<VLMetadataSearchResultPtr> results;
    ASSERT_TRUE(vltest::runOffMainThread([&] {
        // The language "de" selects the alternative title listed for DE; the one for JP must not
        // appear among the results.
        results = source.search(QStringLiteral("Intouchables"), QStringLiteral("de"), QDate(), false);
    }));
    QStringList titles;
    // Joins the displayed title and the name of each result. The two differ for the original
    // title, which is displayed as "Intouchables (2011)" but keeps the name "The Intouchables",
    // whereas the German title also becomes the name.
    for (const auto &found : results)
        titles.append(found->resultTitle() + QStringLiteral(" / ") + found->name());
    // Sorting makes the comparison independent of the order of the replies. Each title appears
    // twice because the results of the two searches are not merged here.
    titles.sort();
    // Two searches, each: the title, the original title, and the German alternative.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Intouchables (2011) / The Intouchables"),
                                   QStringLiteral("Intouchables (2011) / The Intouchables"),
                                   QStringLiteral("The Intouchables (2011) / The Intouchables"),
                                   QStringLiteral("The Intouchables (2011) / The Intouchables"),
                                   QStringLiteral("Ziemlich beste Freunde (2011) / Ziemlich beste Freunde"),
                                   QStringLiteral("Ziemlich beste Freunde (2011) / Ziemlich beste Freunde")}));
}

TEST(MovieSearchResult, EqualityNeedsTheSameIdentifier)
{
    VLTheMovieDBMovie movie;
    movie.title = QStringLiteral("Alien");
    movie.movieId = 348;
    // A copy that differs in the identifier alone. Since all three results are also given the same
    // displayed title and language, only the identifier can make the comparison fail.
    VLTheMovieDBMovie other = movie;
    other.movieId = 999;
    VLTheMovieDBMetadataSearchResult a, b, c, none1, none2;
    a.initWithMovie(movie, QStringLiteral("Alien (1979)"), QStringLiteral("en"));
    b.initWithMovie(movie, QStringLiteral("Alien (1979)"), QStringLiteral("en"));
    c.initWithMovie(other, QStringLiteral("Alien (1979)"), QStringLiteral("en"));
    EXPECT_TRUE(a.isEqualToSearchResult(b));
    EXPECT_FALSE(a.isEqualToSearchResult(c));
    // Results made from a title carry no movie identifier, and a missing identifier matches
    // nothing, not even another result with the same title.
    none1.initWithTitle(QStringLiteral("x"));
    none2.initWithTitle(QStringLiteral("x"));
    EXPECT_FALSE(none1.isEqualToSearchResult(none2));
}

TEST(MovieSourceRules, GenreFallsBackToTheFirstOrKeepsTheRecords)
{
    VLTheMovieDBMetadataSource source;
    VLTheMovieDBMovie movie;
    // Neither genre is the "Drama" that the full details test sees preferred, so this reaches the
    // fallback: the first genre for a record without one, and no change for a record that already
    // has "Noir".
    movie.genres = {{1, QStringLiteral("Crime")}, {2, QStringLiteral("Mystery")}};
    VLMetaData empty;
    source.writeDetails(movie, empty, false);
    EXPECT_EQ(empty.genre(), QStringLiteral("Crime"));
    VLMetaData existing;
    existing.setGenre(QStringLiteral("Noir"));
    source.writeDetails(movie, existing, false);
    EXPECT_EQ(existing.genre(), QStringLiteral("Noir"));
    // No production companies clears the studio.
    existing.setStudio(QStringLiteral("Old"));
    // Studio and genre follow different rules: a genre already in the record survives, but the
    // studio is overwritten even when the movie brings no companies.
    source.writeDetails(movie, existing, false);
    EXPECT_TRUE(existing.studio().isEmpty());
}

} // namespace
