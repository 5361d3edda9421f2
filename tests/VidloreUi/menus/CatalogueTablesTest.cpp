// The vocabulary tables the menus and the rules read, without widgets.
#include "base/vocabulary/VLGenresController.h"
#include "base/vocabulary/VLVocabularies.h"

#include <VLMedia/VLContentRatings.h>

#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// A default-constructed QLocale takes the default in force, so m_saved holds the locale from
// before SetUp, and TearDown puts that one back. The tests need US English because they compare
// English display names and the order these give.
class CatalogueTables : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST_F(CatalogueTables, StoreFronts)
{
    const VLVocabularies::NamedValues fronts = VLVocabularies::storeFrontIDs();
    ASSERT_EQ(fronts.size(), 130);
    QMap<QString, qint64> byCode;
    QSet<qint64> identifiers;
    for (const auto &[code, identifier] : fronts) {
        EXPECT_EQ(code, code.toUpper());
        byCode.insert(code, identifier);
        identifiers.insert(identifier);
    }
    // A set drops duplicates, so 130 entries left from 130 rows mean that no two countries share
    // an identifier.
    EXPECT_EQ(identifiers.size(), 130);
    EXPECT_EQ(byCode.value(QStringLiteral("GB")), 143444);
    EXPECT_EQ(byCode.value(QStringLiteral("US")), 143441);
    // The United Kingdom is listed under GB alone; a lookup by UK has to fail, not fall back.
    EXPECT_FALSE(byCode.contains(QStringLiteral("UK")));

    // The store-country menu's entries: named countries by display name.
    const VLVocabularies::NamedValues countries = VLVocabularies::storeCountries();
    EXPECT_EQ(countries.size(), 130);
    // The order follows the names, not the numbers: by identifier the United States, 143441, would
    // come before Algeria, 143563.
    EXPECT_EQ(countries.first(), std::make_pair(QStringLiteral("Algeria"), qint64(143563)));
    EXPECT_EQ(countries.last(), std::make_pair(QStringLiteral("Yemen"), qint64(143571)));
}

TEST_F(CatalogueTables, GenreTablesByKind)
{
    // With 28 keys running from 4401 to 4428 the movie identifiers have no gap, since 4428 - 4401
    // + 1 = 28.
    EXPECT_EQ(VLGenresController::movieGenres().size(), 28);
    EXPECT_EQ(VLGenresController::movieGenres().firstKey(), 4401);
    EXPECT_EQ(VLGenresController::movieGenres().lastKey(), 4428);
    EXPECT_EQ(VLGenresController::tvShowGenres().size(), 12);
    EXPECT_EQ(VLGenresController::tvShowGenres().firstKey(), 4000);
    EXPECT_EQ(VLGenresController::musicVideoGenres().size(), 33);
    // The apostrophe is the typographic U+2019; the same name typed with a plain ASCII one would
    // not be equal.
    EXPECT_EQ(VLGenresController::musicVideoGenres().value(1604), QStringLiteral("Children\u2019s Music"));

    // Four kinds share three tables: 0 and 9 both give the movie genres, 6 gives the music video
    // genres and 10 the TV show genres.
    EXPECT_EQ(VLGenresController::genresForVideoKind(0), VLGenresController::movieGenres());
    EXPECT_EQ(VLGenresController::genresForVideoKind(9), VLGenresController::movieGenres());
    EXPECT_EQ(VLGenresController::genresForVideoKind(6), VLGenresController::musicVideoGenres());
    EXPECT_EQ(VLGenresController::genresForVideoKind(10), VLGenresController::tvShowGenres());

    const QStringList names = VLGenresController::genreNamesForVideoKind(10);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // The names come sorted by text, while the table itself is ordered by identifier. For TV shows
    // the two differ: Comedy has the lowest key, 4000, but Action & Adventure, 4003, is the first
    // name.
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(names.first(), QStringLiteral("Action & Adventure"));
}

TEST_F(CatalogueTables, GenreIdOfText)
{
    struct Case {
        const char *genre;
        qint64 kind;
        uint64_t identifier;
    };
    // Each row gives a text, a video kind and the identifier expected, where 0 means that no genre
    // matched. The kind picks the table first, so Comedy gives 4000, 4404 or 1603 depending on it.
    const Case cases[] = {
        {"action and adventure", 9, 4401}, // " and " stands for " & "
        {"Action & Adventure", 10, 4003},   // the same name, another kind
        {"Comedy", 10, 4000},
        {"Comedy", 9, 4404},
        {"  comedy ", 6, 1603}, // case and surrounding blanks
        {"Comedy", 0, 4404},    // a home video takes the movie genres
        {"", 9, 0},
        {"Comedies", 9, 0}, // close is not enough
        {"Jazz", 9, 0},     // not a movie genre
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLGenresController::genreIDForGenre(QString::fromUtf8(c.genre), c.kind), c.identifier)
            << c.genre << " kind " << c.kind;
}

TEST_F(CatalogueTables, ContentRatings)
{
    const VLVocabularies::NamedValues us = VLVocabularies::contentRatings(9, QStringLiteral("US"));
    ASSERT_GE(us.size(), 2);
    // The empty entry for no rating comes first.
    EXPECT_EQ(us.first().first, QString());
    // The entry for no rating carries the largest signed 32-bit number, not 0, so code that looks
    // for "no rating" must compare with this value.
    EXPECT_EQ(us.first().second, 2147483647);
    EXPECT_EQ(us.at(1).first, QStringLiteral("G"));
    EXPECT_EQ(us.at(1).second, 100);

    // A country without an entry gives the US ratings; other kinds count as movies.
    EXPECT_EQ(VLVocabularies::contentRatings(10, QStringLiteral("XX")),
              VLVocabularies::contentRatings(10, QStringLiteral("US")));
    EXPECT_EQ(VLVocabularies::contentRatings(0, QStringLiteral("DE")),
              VLVocabularies::contentRatings(9, QStringLiteral("DE")));
    // Kind 6 gets the movie ratings, but kind 10 has a list of its own. The inequality below also
    // shows that the comparisons made with kind 10 above are not between movie lists.
    EXPECT_EQ(VLVocabularies::contentRatings(6, QStringLiteral("US")), us);
    EXPECT_NE(VLVocabularies::contentRatings(10, QStringLiteral("US")), us);

    // Codes are ordered as text, not as numbers.
    const VLContentRatings catalogue(QVariantList{QVariantMap{
        {QStringLiteral("country"), QStringLiteral("US")},
        {QStringLiteral("videoKind"), 9},
        {QStringLiteral("ratings"), QVariantMap{{QStringLiteral("75"), QStringLiteral("Seventy-five")},
                                                {QStringLiteral("1000"), QStringLiteral("Thousand")},
                                                {QStringLiteral("200"), QStringLiteral("Two hundred")},
                                                {QStringLiteral("100"), QStringLiteral("Hundred")}}},
    }});
    // The third argument takes the place of the built-in catalogue, so the four codes above are
    // the only ratings that can appear.
    const VLVocabularies::NamedValues ordered = VLVocabularies::contentRatings(9, QStringLiteral("US"), catalogue);
    QList<qint64> codes;
    for (const auto &entry : ordered)
        codes.append(entry.second);
    // As text "1000" comes before "200", and "75" comes last. The empty entry is put in front, not
    // sorted in: as text, 2147483647 would stand between 200 and 75.
    EXPECT_EQ(codes, QList<qint64>({2147483647, 100, 1000, 200, 75}));
    // No catalogue: only the empty entry.
    EXPECT_EQ(VLVocabularies::contentRatings(9, QStringLiteral("US"), VLContentRatings(QVariantList{})).size(), 1);
}

TEST_F(CatalogueTables, ContentRatingCountriesByDisplayName)
{
    const QStringList codes = VLVocabularies::contentRatingCountryCodes();
    // The codes follow the country names they stand for: DE comes after FR because Germany sorts
    // after France, and GB stands near the end as United Kingdom.
    EXPECT_EQ(codes, QStringList({"AU", "CA", "FR", "DE", "IE", "JP", "NZ", "GB", "US"}));
}

TEST_F(CatalogueTables, PreferredLanguageCodes)
{
    // The part before the first "-" or "_" decides. Two letters are kept, and "deu" is turned into
    // its two-letter form "de". A language with no such form gives an empty string; cutting "fil"
    // down to "fi" would turn Filipino into Finnish. "C", an empty text and digits name no
    // language.
    const std::pair<const char *, const char *> cases[] = {
        {"en-US", "en"}, {"de", "de"},  {"pt_BR", "pt"}, {"zh-Hant-TW", "zh"},
        {"deu", "de"},   {"fil", ""},   {"fil-PH", ""},  {"ast", ""},
        {"haw", ""},     {"C", ""},     {"", ""},        {"12-US", ""},
    };
    for (const auto &[language, code] : cases)
        EXPECT_EQ(VLVocabularies::preferredLanguageCode(QString::fromLatin1(language)), QString::fromLatin1(code))
            << language;

    // Filipino heads no menu as Finnish.
    const QVariantList list = VLVocabularies::sortedLanguageCodes(VLVocabularies::metadataLanguageCodes(), false,
                                                                  {QStringLiteral("fil-PH"), QStringLiteral("en")});
    EXPECT_EQ(list.first().toString(), QStringLiteral("en"));
    // An invalid QVariant divides the preferred languages from the rest. It stands at index 1
    // because fil-PH gave no code and only "en" went to the head.
    EXPECT_FALSE(list.at(1).isValid());
    // Finnish is still offered, once, in its ordinary place.
    EXPECT_EQ(list.count(QStringLiteral("fi")), 1);
}

} // namespace
