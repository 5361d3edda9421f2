// Numbers in the services' replies that no integer can hold (1e300, -1e300,
// 2^64) read as missing in every service's models, instead of being cast.
#include "services/appletv/VLAppleTVModels.h"
#include "services/imvdb/VLIMVDbModels.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/json/VLNumberRange.h"
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "services/opensubtitles/VLXMLRPCCodec.h"
#include "services/themoviedb/VLTheMovieDBModels.h"
#include "services/thetvdb/VLTheTVDBModels.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Text that is no JSON object reaches the mapper as an empty object. A failed mapping is a
// non-fatal failure that returns a default Model, so the caller's field checks still run; Model
// must be default-constructible.
template <class Model>
Model mappedReply(const QByteArray &json)
{
    QString error;
    const std::optional<Model> model = VLJSONModelMapper::mapObject<Model>(QJsonDocument::fromJson(json).object(), &error);
    EXPECT_TRUE(model) << error.toStdString();
    return model.value_or(Model());
}

TEST(ReplyNumbers, TheRangeCheckOfEveryIntegerType)
{
    // The fraction is cut toward zero on both sides: 7.9 gives 7, and -7.9 gives -7, not -8.
    EXPECT_EQ(VLNumberRange::integer<qint64>(7.9), 7);
    EXPECT_EQ(VLNumberRange::integer<qint64>(-7.9), -7);
    // -2^63 is a valid qint64 but 2^63 is one too many. The largest qint64, 2^63 - 1, has no exact
    // double and rounds up to 2^63, so a "not above the maximum" comparison in doubles would let
    // 2^63 through.
    EXPECT_EQ(VLNumberRange::integer<qint64>(-9223372036854775808.0), std::numeric_limits<qint64>::min());
    EXPECT_FALSE(VLNumberRange::integer<qint64>(9223372036854775808.0));
    // The range applies to the cut value: -0.5 becomes 0 and fits, -1.0 does not.
    EXPECT_EQ(VLNumberRange::integer<quint64>(-0.5), 0u);
    EXPECT_FALSE(VLNumberRange::integer<quint64>(-1.0));
    // 1e19 lies between 2^63 (about 9.2e18) and 2^64 (about 1.8e19), so only the unsigned type
    // holds it.
    EXPECT_EQ(VLNumberRange::integer<quint64>(1e19), 10000000000000000000u);
    EXPECT_FALSE(VLNumberRange::integer<quint64>(18446744073709551616.0));
    EXPECT_EQ(VLNumberRange::integer<int>(-2147483648.0), std::numeric_limits<int>::min());
    EXPECT_FALSE(VLNumberRange::integer<int>(2147483648.0));
    // NaN compares false with every bound, so a check that only rejects "too small" or "too large"
    // would miss it.
    for (const double hostile : {1e300, -1e300, std::nan(""), HUGE_VAL}) {
        EXPECT_FALSE(VLNumberRange::integer<qint64>(hostile)) << hostile;
        EXPECT_FALSE(VLNumberRange::integer<quint64>(hostile)) << hostile;
    }
}

TEST(ReplyNumbers, TheMapperReadsOutOfRangeNumbersAsMissing)
{
    // The signed reader tells a missing number by nullopt, the unsigned one by 0. So -3 is a
    // number to the first and missing to the second, and 1e19 the other way round.
    const struct {
        const char *json;
        std::optional<qint64> integer;
        quint64 unsignedNumber;
    } cases[] = {
        {R"({"n":7})", 7, 7},
        {R"({"n":7.9})", 7, 7},
        {R"({"n":-3})", -3, 0},
        {R"({"n":1e300})", std::nullopt, 0},
        {R"({"n":-1e300})", std::nullopt, 0},
        {R"({"n":18446744073709551616})", std::nullopt, 0},
        {R"({"n":10000000000000000000})", std::nullopt, 10000000000000000000u},
        {R"({})", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        VLJSONModelMapper mapper(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(mapper.integer(QStringLiteral("n")), c.integer);
        EXPECT_EQ(mapper.unsignedNumber(QStringLiteral("n")), c.unsignedNumber);
        EXPECT_FALSE(mapper.hasFailed()); // missing, not a reply that fails
    }
}

TEST(ReplyNumbers, EveryServicesModelsTreatThemAsMissing)
{
    // One bad number must not spoil its neighbours: 2 and 42 are still read. Optional fields end
    // empty, plain unsigned ones at 0.
    const auto episode = mappedReply<VLTheTVDBEpisode>(
        R"({"id":1e300,"airedSeasonID":-1e300,"dvdEpisodeNumber":1e300,"absoluteNumber":1e19,"airedSeason":1e300,
            "airedEpisodeNumber":2,"thumbWidth":1e300,"seriesId":42})");
    EXPECT_FALSE(episode.episodeId);
    EXPECT_FALSE(episode.seasonId);
    EXPECT_FALSE(episode.dvdEpisodeNumber);
    EXPECT_FALSE(episode.absoluteNumber);
    EXPECT_EQ(episode.seasonNumber, 0u);
    EXPECT_EQ(episode.thumbWidth, 0u);
    EXPECT_EQ(episode.episodeNumber, 2u);
    EXPECT_EQ(episode.seriesId, 42);
    // This id is text of about 1e20, above 2^64, so it takes the conversion from a string and not
    // from a double.
    const auto series = mappedReply<VLTheTVDBSeries>(R"({"id":"99999999999999999999","siteRatingCount":1e300})");
    EXPECT_EQ(series.seriesId, 0);
    EXPECT_EQ(series.ratingCount, 0u);

    const auto movie = mappedReply<VLTheMovieDBMovie>(R"({"id":1e300,"runtime":-1e300,"budget":1e300,"vote_count":7})");
    EXPECT_FALSE(movie.movieId);
    EXPECT_FALSE(movie.runtime);
    EXPECT_EQ(movie.budget, 0u);
    EXPECT_EQ(movie.voteCount, 7u);
    const auto show = mappedReply<VLTheMovieDBTVShow>(R"({"id":1e300,"external_ids":{"tvdb_id":-1e300}})");
    EXPECT_FALSE(show.showId);
    EXPECT_FALSE(show.tvdbId);

    const auto video = mappedReply<VLIMVDbVideo>(R"({"id":1e300,"year":-1e300,"release_date_stamp":1e300})");
    EXPECT_FALSE(video.videoID);
    EXPECT_FALSE(video.year);
    EXPECT_FALSE(video.releaseDate.isValid());
    // The stamp counts seconds. 1e17 fits a qint64, but as milliseconds it is 1e20, which does
    // not, so checking the seconds alone is not enough.
    EXPECT_EQ(mappedReply<VLIMVDbVideo>(R"({"release_date_stamp":1e17})").releaseDate, QDateTime());
    EXPECT_EQ(mappedReply<VLIMVDbVideo>(R"({"release_date_stamp":86400})").releaseDate,
              QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));

    QString error;
    const auto items = VLAppleTVItem::mapArray(QJsonDocument::fromJson(R"([{"type":"Movie","releaseDate":1e300}])").array(), &error);
    ASSERT_TRUE(items && items->size() == 1) << error.toStdString();
    const auto appleMovie = std::dynamic_pointer_cast<const VLAppleTVMovie>(items->first());
    ASSERT_TRUE(appleMovie);
    EXPECT_FALSE(appleMovie->releaseDate.isValid());

    // The subtitle service's numbers arrive as XML-RPC doubles.
    VLJSONModelMapper subtitle(QJsonDocument::fromJson(R"({"IDMovie":1e300,"MovieFPS":1e300,"SeriesSeason":3})").object());
    // 1e300 is also beyond a float's range (about 3.4e38), so the frame rate falls back to 0 as
    // well.
    const VLOpenSubtitlesSubtitleInfo info = VLOpenSubtitlesSubtitleInfo::map(subtitle);
    EXPECT_EQ(info.movieId, 0u);
    EXPECT_EQ(info.movieFps, 0.0f);
    EXPECT_EQ(info.seriesSeason, 3u);
    VLError fault;
    // A fault gives no result and fills the error instead; its unusable code becomes 0 while its
    // text still arrives.
    EXPECT_FALSE(VLXMLRPCCodec::decodeMethodResponse(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><double>1e300</double></value></member>"
        "<member><name>faultString</name><value>bad</value></member></struct></value></fault></methodResponse>",
        &fault));
    EXPECT_EQ(fault.code(), 0);
    EXPECT_EQ(fault.localizedDescription(), QStringLiteral("bad"));
}

} // namespace
