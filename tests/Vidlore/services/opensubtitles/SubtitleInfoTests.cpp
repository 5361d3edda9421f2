/*
 * Checks how the texts of an OpenSubtitles reply become typed values, first one converter at a
 * time and then through the JSON mapper. The static converters of Info are called directly with
 * good, odd and empty texts; for numbers, dates, times, URLs and character sets, a text that can't
 * be read gives a zero, invalid or empty value, not an error. The mapper tests then feed whole
 * entries to mapArray and look at the resulting properties. A missing key only leaves its property
 * empty, while a value of the wrong shape fails the whole array.
 */
#include "services/json/VLJSONModelMapper.h"
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace {

using Info = VLOpenSubtitlesSubtitleInfo;

TEST(SubtitleInfoTest, ConversionsReadTheServicesTexts)
{
    // The number is read from the start of the text, so "  7 episodes" gives 7. A text without a
    // leading number, a negative number and one beyond the 64-bit limit of about 1.8e19 all give
    // 0; nothing wraps round or stops at the maximum.
    struct IntegerCase {
        QString text;
        quint64 value;
    };
    // The first element names its type so that the list's type can be deduced; the bare braces
    // after it are then converted to that type.
    for (const IntegerCase &c : {IntegerCase{"42", 42}, {"  7 episodes", 7}, {"", 0}, {"abc", 0}, {"-3", 0},
                                 {"99999999999999999999999", 0}})
        EXPECT_EQ(Info::integerValue(c.text), c.value) << c.text.toStdString();

    EXPECT_FLOAT_EQ(Info::floatValue(QStringLiteral("23.976")), 23.976f);
    EXPECT_FLOAT_EQ(Info::floatValue(QStringLiteral(" 25fps")), 25.0f);
    EXPECT_FLOAT_EQ(Info::floatValue(QStringLiteral("n/a")), 0.0f);
    // 1e300 fits a double but not a float, whose maximum is about 3.4e38. The result has to be 0,
    // not infinity.
    EXPECT_FLOAT_EQ(Info::floatValue(QStringLiteral("1e300")), 0.0f);

    struct BooleanCase {
        QString text;
        bool value;
    };
    // Leading spaces and zeros are passed over, so " 007" is true because of its 7. "0.5" is
    // false, as digits after the point don't count.
    for (const BooleanCase &c : {BooleanCase{"1", true}, {"0", false}, {"", false}, {" 007", true}, {"Yes", true},
                                 {"true", true}, {"no", false}, {"-1", true}, {"0.5", false}})
        EXPECT_EQ(Info::booleanValue(c.text), c.value) << c.text.toStdString();

    struct ImdbCase {
        QString text;
        QString form;
    };
    // The prefix goes before the digits as they stand, without padding: 111161 becomes tt111161,
    // and 0111161 keeps its zero. An id of "0" stays bare, and an id that has the prefix doesn't
    // get a second one.
    for (const ImdbCase &c : {ImdbCase{"111161", "tt111161"}, {"0111161", "tt0111161"}, {"0", "0"}, {"", ""},
                              {"tt0111161", "tt0111161"}})
        EXPECT_EQ(Info::imdbForm(c.text), c.form) << c.text.toStdString();

    EXPECT_EQ(Info::urlValue(QStringLiteral("https://dl.example.org/file/1955381")),
              QUrl(QStringLiteral("https://dl.example.org/file/1955381")));
    // A space can't be part of a host name, so the result is an empty URL.
    EXPECT_TRUE(Info::urlValue(QStringLiteral("http://exa mple.org/")).isEmpty());
    EXPECT_TRUE(Info::urlValue(QString()).isEmpty());

    const VLTime time = Info::timeValue(QStringLiteral("01:02:03.500"));
    EXPECT_TRUE(time.isValid());
    EXPECT_EQ(time.timescale, 1000);
    // 3600 + 120 + 3.5 seconds are 3723.5 seconds, or 3723500 at 1000 units a second.
    EXPECT_EQ(time.value, 3723500);
    // A time needs exactly three parts: two are not read as minutes and seconds, and four are
    // refused as well.
    EXPECT_FALSE(Info::timeValue(QStringLiteral("02:03")).isValid());
    EXPECT_FALSE(Info::timeValue(QStringLiteral("1:2:3:4")).isValid());
    EXPECT_FALSE(Info::timeValue(QString()).isValid());
}

TEST(SubtitleInfoTest, AddDateIsReadInTheLocalTimeZone)
{
    const QDateTime date = Info::dateValue(QStringLiteral("2009-03-24 11:15:30"));
    ASSERT_TRUE(date.isValid());
    EXPECT_EQ(date.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(date, QDateTime(QDate(2009, 3, 24), QTime(11, 15, 30), Qt::LocalTime));
    // The text must match the pattern in full. A date alone, a T in place of the space and a day
    // that the calendar lacks each give an invalid date.
    EXPECT_FALSE(Info::dateValue(QStringLiteral("2009-03-24")).isValid());
    EXPECT_FALSE(Info::dateValue(QStringLiteral("2009-03-24T11:15:30")).isValid());
    EXPECT_FALSE(Info::dateValue(QStringLiteral("2009-02-30 11:15:30")).isValid());
}

TEST(SubtitleInfoTest, CharacterSetNamesGoThroughICU)
{
    // ICU functions return at once when the status passed in already holds a failure, so it has to
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // The expected name is asked of ICU itself, so the test doesn't depend on how ICU spells it.
    // An unknown name would give a null pointer and so an empty string, which the next line
    // catches.
    const QString windowsLatin1 = QString::fromLatin1(ucnv_getCanonicalName("windows-1252", "IANA", &status));
    ASSERT_FALSE(windowsLatin1.isEmpty());
    EXPECT_EQ(Info::stringEncoding(QStringLiteral("windows-1252")), windowsLatin1);
    EXPECT_EQ(Info::stringEncoding(QStringLiteral("CP1252")), windowsLatin1);
    EXPECT_FALSE(Info::stringEncoding(QStringLiteral("UTF-8")).isEmpty());
    // Without this check, a converter that gave the same name for every known character set would
    // pass.
    EXPECT_NE(Info::stringEncoding(QStringLiteral("UTF-8")), windowsLatin1);
    EXPECT_TRUE(Info::stringEncoding(QStringLiteral("x-no-such-charset")).isEmpty());
    EXPECT_TRUE(Info::stringEncoding(QString()).isEmpty());
}

TEST(SubtitleInfoTest, MapsAReplyEntryByTheServicesKeys)
{
    // Most numbers and flags arrive as strings, but IDMovieImdb, QueryCached and Score are JSON
    // numbers, so the mapping has to take both kinds.
    const QJsonObject entry = QJsonDocument::fromJson(R"({
        "MatchedBy": "moviehash", "IDSubMovieFile": "865", "MovieHash": "d745a259fb9b3a7f",
        "MovieByteSize": "734072832", "MovieTimeMS": "0", "IDSubtitleFile": "1951976245",
        "SubFileName": "shawshank.srt", "SubActualCD": "1", "SubSize": "71575", "SubHash": "8c8e4e9b",
        "SubLastTS": "02:16:00", "SubTSGroup": "1", "IDSubtitle": "3473", "UserID": "0",
        "SubLanguageID": "ger", "SubFormat": "srt", "SubSumCD": "1", "SubAuthorComment": "",
        "SubAddDate": "2005-06-19 23:41:28", "SubBad": "0", "SubRating": "0.0", "SubDownloadsCnt": "1425",
        "MovieReleaseName": "The.Shawshank.Redemption.DVDRip", "MovieFPS": "23.976", "IDMovie": "3", "IDMovieImdb": 111161,
        "MovieName": "The Shawshank Redemption", "MovieNameEng": "", "MovieYear": "1994", "MovieImdbRating": "9.3",
        "SubFeatured": "0", "UserNickName": "", "SubTranslator": "", "ISO639": "de", "LanguageName": "German",
        "SubComments": "0", "SubHearingImpaired": "1", "UserRank": "", "SeriesSeason": "0", "SeriesEpisode": "0",
        "MovieKind": "movie", "SubHD": "0", "SeriesIMDBParent": "0", "SubEncoding": "CP1252",
        "SubAutoTranslation": "0", "SubForeignPartsOnly": "0", "SubFromTrusted": "0", "QueryCached": 1,
        "SubTSGroupHash": "", "SubDownloadLink": "https://dl.example.org/download/1951976245.gz",
        "ZipDownloadLink": "https://dl.example.org/download/sub/3473",
        "SubtitlesLink": "https://www.example.org/subtitles/3473/shawshank-de", "QueryNumber": "0", "Score": 10.5
    })").object();
    QString error;
    // The empty object must come out as an element of its own with default values, not be dropped
    // or reported as an error.
    const auto mapped = VLJSONModelMapper::mapArray<Info>(QJsonArray{entry, QJsonObject()}, &error);
    ASSERT_TRUE(mapped) << error.toStdString();
    ASSERT_EQ(mapped->size(), 2);
    const Info &info = mapped->at(0);
    EXPECT_EQ(info.subtitleFileId, QStringLiteral("1951976245"));
    EXPECT_EQ(info.subFormat, QStringLiteral("srt"));
    EXPECT_EQ(info.movieId, 3u);
    EXPECT_EQ(info.movieImdbId, QStringLiteral("tt111161")); // a number, read through its text
    EXPECT_EQ(info.seriesParentImdbId, QStringLiteral("0"));
    EXPECT_FLOAT_EQ(info.movieFps, 23.976f);
    EXPECT_TRUE(info.subHearingImpaired);
    EXPECT_FALSE(info.subBad);
    EXPECT_EQ(info.subtitleAddDate, QDateTime(QDate(2005, 6, 19), QTime(23, 41, 28)));
    // 2 hours and 16 minutes are 8160 seconds, or 8160000 in milliseconds.
    EXPECT_EQ(info.subtitleLastTimestamp.value, 8160000);
    EXPECT_FALSE(info.subtitleEncoding.isEmpty());
    EXPECT_EQ(info.subtitleDownloadURL, QUrl(QStringLiteral("https://dl.example.org/download/1951976245.gz")));
    EXPECT_EQ(info.languageName, QStringLiteral("German"));
    EXPECT_EQ(info.movieSize, QStringLiteral("734072832"));

    // Missing keys leave every property empty.
    const Info &empty = mapped->at(1);
    EXPECT_TRUE(empty.subtitleFileId.isNull());
    EXPECT_EQ(empty.movieId, 0u);
    EXPECT_FALSE(empty.subtitleAddDate.isValid());
    EXPECT_FALSE(empty.subtitleLastTimestamp.isValid());

    // Every property has its key, and the table names real properties.
    const auto table = Info::JSONKeyPathsByPropertyKey();
    // propertyCount() includes inherited properties and propertyOffset() is the number of those,
    // so the difference is what the class itself declares. A property added without a key breaks
    // this equality.
    EXPECT_EQ(table.size(), Info::staticMetaObject.propertyCount() - Info::staticMetaObject.propertyOffset());
    const QVariantMap byName = info.toVariantMap();
    for (const auto &[property, key] : table)
        EXPECT_TRUE(byName.contains(property)) << property.toStdString();
    EXPECT_EQ(byName.value(QStringLiteral("subtitleFileId")), QStringLiteral("1951976245"));
    EXPECT_EQ(byName.value(QStringLiteral("subtitleURL")),
              QStringLiteral("https://www.example.org/subtitles/3473/shawshank-de"));
}

TEST(SubtitleInfoTest, AStructWhereAValueBelongsFailsTheReply)
{
    QString error;
    // The first entry is good and the second holds an object where a text belongs. The call must
    // give no list at all, not a list with just the good entry.
    const QJsonArray entries{QJsonObject{{QStringLiteral("IDSubtitleFile"), QStringLiteral("1")}},
                             QJsonObject{{QStringLiteral("SubFormat"), QJsonObject{{QStringLiteral("x"), 1}}}}};
    EXPECT_FALSE(VLJSONModelMapper::mapArray<Info>(entries, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("SubFormat")));
}

} // namespace
