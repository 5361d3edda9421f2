/*
 * Checks VLContentRatings in both directions, from code to name and from name to code, first on a
 * small catalogue built by fixture and then on the one that ships. A lookup chooses the entry for
 * a video kind and country, with fallbacks, and then searches that entry's ratings. Where nothing
 * fits, the answer is an empty optional, a null string or the code 0.
 */
#include <VLMedia/VLContentRatings.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <gtest/gtest.h>

namespace {

// The ratings map goes from code to name with the codes as strings, and a QVariantMap keeps its
// keys in text order.
QVariantMap entry(const char *country, int kind, const char *standard, const QVariantMap &ratings)
{
    return {{QStringLiteral("country"), QString::fromLatin1(country)},
            {QStringLiteral("videoKind"), kind},
            {QString::fromLatin1(VLRatingsStandard), QString::fromLatin1(standard)},
            {QString::fromLatin1(VLRatings), ratings}};
}

// Codes of different lengths, so that a textual sort ("1000" before "200")
// would give wrong names.
VLContentRatings fixture()
{
    return VLContentRatings(QVariantList{
        entry("US", 9, "mpaa", {{"100", "G"}, {"200", "PG-13"}, {"1000", "Unrated"}}),
        entry("DE", 9, "de-movie", {{"75", "ab 0 Jahren"}, {"200", "ab 12 Jahren"}, {"900", "Unrated"}}),
        entry("DE", 10, "de-tv", {{"200", "ab 12 Jahren"}}),
    });
}

} // namespace

// Kinds 6 and 0 are answered as kind 9, and a country without an entry is answered as "US". Kind
// 10 is not turned into 9: neither "FR" nor "US" has an entry of that kind, so the result is
// empty. Country codes come out sorted and without repeats, though "DE" has two entries placed
// after "US".
TEST(ContentRatings, EntryChoiceFallsBackToMoviesAndUS)
{
    const VLContentRatings ratings = fixture();
    EXPECT_EQ(ratings.ratingsForVideoKind(6, QStringLiteral("US")), ratings.ratingsForVideoKind(9, QStringLiteral("US")));
    EXPECT_EQ(ratings.ratingsForVideoKind(0, QString()), ratings.ratingsForVideoKind(9, QStringLiteral("US")));
    EXPECT_EQ(ratings.ratingStandardForVideoKind(9, QStringLiteral("FR")), QStringLiteral("mpaa"));
    EXPECT_EQ(ratings.ratingStandardForVideoKind(10, QStringLiteral("DE")), QStringLiteral("de-tv"));
    // Neither the country nor "US" has TV ratings.
    EXPECT_FALSE(ratings.ratingsForVideoKind(10, QStringLiteral("FR")).has_value());
    EXPECT_TRUE(ratings.ratingNameFor(100, 10, QStringLiteral("FR")).isNull());
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("G"), 10, QStringLiteral("FR")), 0u);
    EXPECT_EQ(ratings.countryCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("US")}));
}

TEST(ContentRatings, NamesAndCodesCompareCodesAsNumbers)
{
    const VLContentRatings ratings = fixture();
    const QString us = QStringLiteral("US");
    // Names match without regard to case and also in part: "13" finds "PG-13" and "12" finds "ab
    // 12 Jahren".
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("pg-13"), 9, us), 200u);
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("13"), 9, us), 200u);
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("12"), 9, QStringLiteral("DE")), 200u);
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("X"), 9, us), 0u);

    // A code that is not in the entry takes the name of the next higher one: 150 gives the name of
    // 200, and 300 that of 1000. In text order (100, 1000, 200) the 150 would stop at 1000 and
    // read "Unrated". A code past the highest, such as 5000, still gets a name.
    EXPECT_EQ(ratings.ratingNameFor(200, 9, us), QStringLiteral("PG-13"));
    EXPECT_EQ(ratings.ratingNameFor(150, 9, us), QStringLiteral("PG-13"));
    EXPECT_EQ(ratings.ratingNameFor(300, 9, us), QStringLiteral("Unrated"));
    EXPECT_EQ(ratings.ratingNameFor(5000, 9, us), QStringLiteral("Unrated"));
    EXPECT_EQ(ratings.ratingNameFor(VLNoContentRating, 9, us), QStringLiteral("Unrated"));
    EXPECT_EQ(ratings.ratingNameFor(0, 9, QStringLiteral("DE")), QStringLiteral("ab 0 Jahren"));
}

TEST(ContentRatings, MissingCatalogueGivesEmptyAnswers)
{
    // An empty list is passed in by hand; the default constructor used in the next test loads the
    // shipped catalogue instead.
    const VLContentRatings none{QVariantList{}};
    EXPECT_TRUE(none.countryCodes().isEmpty());
    EXPECT_FALSE(none.ratingsForVideoKind(9, QStringLiteral("US")).has_value());
    EXPECT_EQ(none.ratingForString(QStringLiteral("G"), 9, QStringLiteral("US")), 0u);
    EXPECT_TRUE(none.ratingNameFor(100, 9, QStringLiteral("US")).isNull());
    EXPECT_FALSE(VLContentRatings::catalogueFromPropertyList("not a plist").has_value());
}

TEST(ContentRatings, ShippedCatalogueCoversTheCommonSystems)
{
    const VLContentRatings ratings;
    ASSERT_TRUE(ratings.contentRatings().has_value());
    for (const char *country : {"US", "GB", "DE", "FR", "CA", "AU", "NZ", "IE", "JP"}) {
        const QString code = QString::fromLatin1(country);
        EXPECT_TRUE(ratings.countryCodes().contains(code)) << country;
        for (int kind : {9, 10}) {
            const auto entry = ratings.ratingsForVideoKind(kind, code);
            ASSERT_TRUE(entry.has_value()) << country << kind;
            // A missing country falls back to "US", so having a value proves little; the entry
            // must name the country that was asked for.
            EXPECT_EQ(entry->value(QStringLiteral("country")).toString(), code) << country << kind;
            // Every system reads an unrated record as unrated.
            EXPECT_EQ(ratings.ratingNameFor(VLNoContentRating, kind, code), QStringLiteral("Unrated")) << country << kind;
            // Names are unique within an entry: each name finds its own code.
            const QVariantMap codes = entry->value(QString::fromLatin1(VLRatings)).toMap();
            for (auto it = codes.begin(); it != codes.end(); ++it)
                EXPECT_EQ(ratings.ratingForString(it.value().toString(), kind, code), it.key().toULongLong())
                    << country << kind << it.value().toString().toStdString();
        }
    }
    // "PG" is also part of "PG-13", and "TV-Y" of "TV-Y7", so these pairs show that partial
    // matching does not pick the longer name.
    const std::pair<const char *, uint64_t> usMovies[] = {{"G", 100}, {"PG", 200}, {"PG-13", 300}, {"R", 400}, {"NC-17", 500}, {"Unrated", 600}};
    for (const auto &[name, code] : usMovies)
        EXPECT_EQ(ratings.ratingForString(QLatin1StringView(name), 9, QStringLiteral("US")), code) << name;
    const std::pair<const char *, uint64_t> usTV[] = {{"TV-Y", 100}, {"TV-Y7", 200}, {"TV-G", 300}, {"TV-PG", 400}, {"TV-14", 500}, {"TV-MA", 600}};
    for (const auto &[name, code] : usTV)
        EXPECT_EQ(ratings.ratingForString(QLatin1StringView(name), 10, QStringLiteral("US")), code) << name;
    EXPECT_EQ(ratings.ratingStandardForVideoKind(10, QStringLiteral("US")), QStringLiteral("us-tv"));
    EXPECT_EQ(ratings.ratingForString(QStringLiteral("16"), 9, QStringLiteral("DE")),
              ratings.ratingForString(QStringLiteral("ab 16 Jahren"), 9, QStringLiteral("DE")));
}
