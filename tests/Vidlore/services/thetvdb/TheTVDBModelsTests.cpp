/*
 * Checks how the service's JSON becomes model objects, without sending a request. Literal JSON
 * goes through the model mapper, and the tests compare the resulting fields, with the stress on
 * values that arrive in an unexpected form: numbers as text, nulls, empty strings and values of
 * the wrong kind. A local server exists only to supply the base address that picture fields are
 * completed with.
 */
#include "TheTVDBTestSupport.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/thetvdb/VLTheTVDBModels.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Takes the bare object, without the "data" wrapper that surrounds it in a reply. JSON that can't
// be parsed becomes an empty object here, so a typing error in a literal looks like missing
// fields. The mapper's error text is dropped.
template <class Model>
std::optional<Model> mapped(const QByteArray &json)
{
    QString error;
    return VLJSONModelMapper::mapObject<Model>(QJsonDocument::fromJson(json).object(), &error);
}

// The settings have to be in place before anything is mapped, because picture addresses are
// completed from them.
class TheTVDBModelsTest : public testing::Test {
protected:
    VLTestHTTPServer server;
    vltest::TheTVDBSettings settings{server};
};

// Blank pieces are dropped, but spaces inside a kept piece stay. If nothing is left, the result is
// no value at all and not an empty list.
TEST(TheTVDBActorRoles, SplitAtBars)
{
    struct Case {
        QString role;
        std::optional<QStringList> roles;
    };
    // The first role splits into "", "Walter White", " Heisenberg" and "", and only the empty ends
    // go. The third splits into two spaces and a line break, all blank, which leaves no roles.
    const Case cases[] = {
        {QStringLiteral("|Walter White| Heisenberg|"), QStringList{QStringLiteral("Walter White"), QStringLiteral(" Heisenberg")}},
        {QStringLiteral("Jesse Pinkman"), QStringList{QStringLiteral("Jesse Pinkman")}},
        {QStringLiteral(" | |\n"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("A | B"), QStringList{QStringLiteral("A "), QStringLiteral(" B")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLTheTVDBActor::rolesFromString(c.role), c.roles) << c.role.toStdString();
}

TEST_F(TheTVDBModelsTest, ConversionsOfTheWireValues)
{
    // The id and the rating arrive as text and still become numbers. The null poster must stay
    // empty and not turn into a bare base address.
    const auto series = mapped<VLTheTVDBSeries>(
        R"({"id":"81189","seriesName":"Breaking Bad","siteRating":"8.56","siteRatingCount":1200,
            "genre":["Drama","Crime"],"firstAired":"2008-01-20","banner":"graphical/81189-g.jpg","poster":null})");
    ASSERT_TRUE(series);
    EXPECT_EQ(series->seriesId, 81189);
    EXPECT_DOUBLE_EQ(series->rating, 8.56);
    EXPECT_EQ(series->genres, QStringList({QStringLiteral("Drama"), QStringLiteral("Crime")}));
    EXPECT_EQ(series->firstAired, QDate(2008, 1, 20));
    EXPECT_EQ(series->banner, server.url(QStringLiteral("/banners/graphical/81189-g.jpg")));
    EXPECT_TRUE(series->poster.isEmpty());

    const auto episode = mapped<VLTheTVDBEpisode>(
        R"({"id":349232,"airedSeason":2,"airedEpisodeNumber":7,"filename":"","firstAired":"2009-04-19 20:00:00",
            "dvdEpisodeNumber":null,"showUrl":"https://example.org/show"})");
    ASSERT_TRUE(episode);
    // Unlike the null poster above, an empty string is a value: joined to the base address, it
    // gives just that address.
    EXPECT_EQ(episode->episodeImage, server.url(QStringLiteral("/banners/")));
    EXPECT_FALSE(episode->firstAired.isValid()); // a date with a time is no full date
    // Null stays distinguishable from an episode numbered 0.
    EXPECT_FALSE(episode->dvdEpisodeNumber.has_value());
    EXPECT_EQ(episode->seasonNumber, 2u);
    EXPECT_EQ(episode->episodeNumber, 7u);
    EXPECT_EQ(episode->showURL, QUrl(QStringLiteral("https://example.org/show")));

    // The text that was refused as a date above is read in full here, because this field holds a
    // date with a time.
    const auto actor = mapped<VLTheTVDBActor>(R"({"name":"Bryan Cranston","imageAdded":"2009-04-19 20:00:00","sortOrder":0})");
    ASSERT_TRUE(actor);
    EXPECT_EQ(actor->imageAdded, QDateTime(QDate(2009, 4, 19), QTime(20, 0)));
    EXPECT_FALSE(actor->roles.has_value());

    // subKey may be a season number or a word. "3" gives season 3, and "graphical", being no
    // number, gives 0.
    const auto numbered = mapped<VLTheTVDBImage>(R"({"subKey":"3","ratingsInfo":{"average":7.5,"count":4}})");
    const auto graphical = mapped<VLTheTVDBImage>(R"({"subKey":"graphical"})");
    ASSERT_TRUE(numbered && graphical);
    EXPECT_EQ(numbered->season, 3);
    EXPECT_EQ(numbered->ratingCount, 4u);
    EXPECT_EQ(graphical->season, 0);
}

// One value of the wrong kind rejects the entire object, so no half-filled model gets out. Null
// counts as absent and is accepted.
TEST_F(TheTVDBModelsTest, ValueOfTheWrongKindFailsTheWholeReply)
{
    EXPECT_FALSE(mapped<VLTheTVDBEpisode>(R"({"directors":"Vince Gilligan"})"));
    // The elements of a list are checked too: the 3 after a valid "A" is enough to fail it.
    EXPECT_FALSE(mapped<VLTheTVDBEpisode>(R"({"guestStars":["A", 3]})"));
    EXPECT_FALSE(mapped<VLTheTVDBSeries>(R"({"seriesName":42})"));
    EXPECT_TRUE(mapped<VLTheTVDBSeries>(R"({"seriesName":null})"));
}

} // namespace
