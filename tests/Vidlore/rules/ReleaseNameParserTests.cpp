#include "rules/releasename/VLReleaseNameParser.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

using Cat = VLReleaseNameCategory;

// category name -> values joined with ", ", as the anitomy label function gives them.
QMap<QString, QString> parsed(const QString &name)
{
    QMap<QString, QStringList> values;
    for (const VLReleaseNameElement &element : VLReleaseNameParser::parse(name))
        values[VLReleaseNameParser::categoryName(element.category)].append(element.value);
    QMap<QString, QString> joined;
    for (auto it = values.begin(); it != values.end(); ++it)
        joined.insert(it.key(), it.value().join(QLatin1StringView(", ")));
    return joined;
}

struct NameCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> expected;
};

void check(const std::vector<NameCase> &cases, bool exact)
{
    for (const NameCase &c : cases) {
        const QMap<QString, QString> elements = parsed(QString::fromUtf8(c.name));
        QMap<QString, QString> expected;
        for (const auto &[category, value] : c.expected)
            expected.insert(QString::fromLatin1(category), QString::fromUtf8(value));
        if (exact) {
            QMap<QString, QString> actual = elements;
            actual.remove(QStringLiteral("file_name"));
            actual.remove(QStringLiteral("file_extension"));
            expected.remove(QStringLiteral("file_extension"));
            EXPECT_EQ(actual, expected) << c.name;
        } else {
            for (auto it = expected.begin(); it != expected.end(); ++it)
                EXPECT_EQ(elements.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        }
    }
}

TEST(ReleaseNameParser, CategoryNames)
{
    EXPECT_EQ(VLReleaseNameParser::categoryName(Cat::DeviceCompatibility), QStringLiteral("device_compatiblity"));
    EXPECT_EQ(VLReleaseNameParser::categoryForName(QStringLiteral("volume_prefix")), Cat::VolumePrefix);
    EXPECT_EQ(VLReleaseNameParser::categoryForName(QStringLiteral("anime_season")), Cat::AnimeSeason);
    EXPECT_FALSE(VLReleaseNameParser::categoryForName(QStringLiteral("episode")));
}

// Fan-sub names: every element, nothing more.
TEST(ReleaseNameParser, FanSubNames)
{
    check({
              {"[ANBU]_Princess_Lover!_-_01_[2048A39A].mkv",
               {{"anime_title", "Princess Lover!"}, {"episode_number", "01"}, {"file_checksum", "2048A39A"},
                {"release_group", "ANBU"}}},
              {"[G] Bantorra [848x480 XVID_MP3].mkv",
               {{"anime_title", "Bantorra"}, {"release_group", "G"}, {"video_resolution", "848x480"},
                {"video_term", "XVID"}, {"audio_term", "MP3"}}},
              {"[Taka]_Fullmetal_Alchemist_(2009)_04_[720p][40F2A957].mp4",
               {{"anime_title", "Fullmetal Alchemist"}, {"anime_year", "2009"}, {"episode_number", "04"},
                {"video_resolution", "720p"}, {"file_checksum", "40F2A957"}, {"release_group", "Taka"}}},
              {"[Coalgirls]_Toradora!_01v2_(1280x720_Blu-Ray_FLAC)_[ABCD1234].mkv",
               {{"anime_title", "Toradora!"}, {"episode_number", "01"}, {"release_version", "2"},
                {"video_resolution", "1280x720"}, {"source", "Blu-Ray"}, {"audio_term", "FLAC"},
                {"file_checksum", "ABCD1234"}, {"release_group", "Coalgirls"}}},
              {"[Group] Title - 01-12 [BD 1080p].mkv",
               {{"anime_title", "Title"}, {"episode_number", "01, 12"}, {"source", "BD"},
                {"video_resolution", "1080p"}, {"release_group", "Group"}}},
              {"[Group] Title Vol.02 [DVD].mkv",
               {{"anime_title", "Title"}, {"volume_prefix", "Vol"}, {"volume_number", "02"}, {"source", "DVD"},
                {"release_group", "Group"}}},
              {"[HorribleSubs] Show Name - 07 - The Episode [1080p].mkv",
               {{"anime_title", "Show Name"}, {"episode_number", "07"}, {"episode_title", "The Episode"},
                {"video_resolution", "1080p"}, {"release_group", "HorribleSubs"}}},
              {"【Group】 タイトル 第03話 [1080p].mp4",
               {{"anime_title", "タイトル"}, {"episode_number", "03"}, {"video_resolution", "1080p"},
                {"release_group", "Group"}}},
              {"[Sub𝔊roup] 𝒯itle - 05 [720p].mkv",
               {{"anime_title", "𝒯itle"}, {"episode_number", "05"}, {"video_resolution", "720p"},
                {"release_group", "Sub𝔊roup"}}},
          },
          true);
}

// TV names: title, season and episode.
TEST(ReleaseNameParser, TVNames)
{
    check({
              {"Some.Show.S01E02.720p.mkv", {{"anime_title", "Some Show"}, {"anime_season", "01"}, {"episode_number", "02"},
                                             {"video_resolution", "720p"}, {"file_extension", "mkv"}}},
              {"Show.Name.S02E05E06.1080p.WEB-DL.DD5.1.H.264-GRP.mkv",
               {{"anime_title", "Show Name"}, {"anime_season", "02"}, {"episode_number", "05, 06"},
                {"source", "WEB-DL"}, {"audio_term", "DD5.1"}, {"video_term", "H.264"}, {"release_group", "GRP"}}},
              {"Show Name - 1x02 - Pilot.avi",
               {{"anime_title", "Show Name"}, {"anime_season", "1"}, {"episode_number", "02"}, {"episode_title", "Pilot"}}},
              {"Show Name Episode 4.mp4",
               {{"anime_title", "Show Name"}, {"episode_prefix", "Episode"}, {"episode_number", "4"}}},
              {"Show Name Season 2 Episode 4.mkv",
               {{"anime_title", "Show Name"}, {"anime_season", "2"}, {"anime_season_prefix", "Season"},
                {"episode_number", "4"}}},
              {"Show Name 2nd Season - 03.mkv",
               {{"anime_title", "Show Name"}, {"anime_season", "2"}, {"episode_number", "03"}}},
              {"Battlestar.Galactica.2003.S01E02.HDTV.XviD-LOL.avi",
               {{"anime_title", "Battlestar Galactica"}, {"anime_year", "2003"}, {"anime_season", "01"},
                {"episode_number", "02"}, {"source", "HDTV"}, {"video_term", "XviD"}, {"release_group", "LOL"}}},
              {"Mr. Robot S01 E03.mkv", {{"anime_title", "Mr. Robot"}, {"anime_season", "01"}, {"episode_number", "03"}}},
              {"Heat.1995.1080p.BluRay.x264-GRP.mkv",
               {{"anime_title", "Heat"}, {"anime_year", "1995"}, {"episode_number", ""}, {"release_group", "GRP"}}},
              {"Spider-Man.mkv", {{"anime_title", "Spider-Man"}, {"release_group", ""}}},
          },
          false);
}

TEST(ReleaseNameParser, OptionsAndOddInput)
{
    VLReleaseNameOptions options;
    options.parseFileExtension = false;
    options.parseReleaseGroup = false;
    const auto elements = VLReleaseNameParser::parse(QStringLiteral("[Group] Title - 01.mkv"), options);
    EXPECT_TRUE(VLReleaseNameParser::values(elements, Cat::FileExtension).isEmpty());
    EXPECT_TRUE(VLReleaseNameParser::values(elements, Cat::ReleaseGroup).isEmpty());

    for (const char *odd : {"", ".", "[", "]]][[[", "-", "- - -", "[][](){}", "S01E", "....mkv", "\xF0\x9F\x8E\xAC"})
        VLReleaseNameParser::parse(QString::fromUtf8(odd)); // no crash, no hang
}

} // namespace
