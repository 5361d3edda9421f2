/*
 * Checks a parser that splits a media file name into categorised elements such as title, season,
 * episode and release group. The tests are tables: check runs a row's name through parsed, which
 * folds the element list into one text per category, and compares that with the row. In exact mode
 * a row has to list every element but the file name and extension; otherwise only the categories
 * it names are compared, and an empty text says that the category must be missing. Neighbouring
 * rows often differ in one mark, so a changed rule shows which reading it moved.
 */
#include "rules/releasename/VLReleaseNameParser.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

using Cat = VLReleaseNameCategory;

// category name -> values joined with ", ", as the anitomy label function gives them.
QMap<QString, QString> parsed(const QString &name)
{
    // Collects lists first, because a category can occur more than once; append keeps the order in
    // which parse gave the values, so 01-12 becomes 01 and then 12.
    QMap<QString, QStringList> values;
    for (const VLReleaseNameElement &element : VLReleaseNameParser::parse(name))
        values[VLReleaseNameParser::categoryName(element.category)].append(element.value);
    QMap<QString, QString> joined;
    // The keys are unique by now, so insert replaces nothing; two episodes 01 and 12 become the
    // single text "01, 12", which is the form the tables use.
    for (auto it = values.begin(); it != values.end(); ++it)
        joined.insert(it.key(), it.value().join(QLatin1StringView(", ")));
    return joined;
}

// One row: a UTF-8 name and its category-value pairs. Several values of one category go into one
// pair, joined as parsed joins them, since a second pair for the same category would replace the
// first in the expected map.
struct NameCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> expected;
};

// Runs a whole table with non-fatal expectations, so one failing row does not hide the rows after
// it. Each failure prints the row's name, since the source line is the same for all rows.
void check(const std::vector<NameCase> &cases, bool exact)
{
    for (const NameCase &c : cases) {
        const QMap<QString, QString> elements = parsed(QString::fromUtf8(c.name));
        QMap<QString, QString> expected;
        for (const auto &[category, value] : c.expected)
            expected.insert(QString::fromLatin1(category), QString::fromUtf8(value));
        if (exact) {
            // A copy, so that the file name and extension can be taken out; expected loses its
            // extension too, which lets a row list one without failing. An empty expected text
            // does not work here: it would be a key that the actual map lacks.
            QMap<QString, QString> actual = elements;
            actual.remove(QStringLiteral("file_name"));
            actual.remove(QStringLiteral("file_extension"));
            expected.remove(QStringLiteral("file_extension"));
            EXPECT_EQ(actual, expected) << c.name;
        } else {
            // A missing key reads as an empty string, so an expected empty text passes when the
            // parser gave nothing for that category. Unlisted categories are ignored, so a row
            // here does not rule out extra elements. The std::string form lets GoogleTest print
            // both sides as text.
            for (auto it = expected.begin(); it != expected.end(); ++it)
                EXPECT_EQ(elements.value(it.key()).toStdString(), it.value().toStdString())
                    << c.name << " " << it.key().toStdString();
        }
    }
}

TEST(ReleaseNameParser, CategoryNames)
{
    // Such strings are the keys that the tables below look up, so a changed spelling fails here as
    // well as in the rows that use it.
    EXPECT_EQ(VLReleaseNameParser::categoryName(Cat::DeviceCompatibility), QStringLiteral("device_compatiblity"));
    EXPECT_EQ(VLReleaseNameParser::categoryForName(QStringLiteral("volume_prefix")), Cat::VolumePrefix);
    EXPECT_EQ(VLReleaseNameParser::categoryForName(QStringLiteral("anime_season")), Cat::AnimeSeason);
    // The start of a known name such as episode_number is not enough: the whole name has to match,
    // and an unknown one gives a result that tests false.
    EXPECT_FALSE(VLReleaseNameParser::categoryForName(QStringLiteral("episode")));
}

// Fan-sub names: every element, nothing more.
TEST(ReleaseNameParser, FanSubNames)
{
    // In 01v2 the v ends the episode and only the 2 goes to release_version. 01-12 gives two
    // episode elements, and 第03話 gives the bare 03 with no prefix element, while Vol.02 reports
    // Vol as volume_prefix and so has to list it. The last row uses letters that take two UTF-16
    // units each, so cutting the name by single units must not split a pair.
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
    // Dots between words turn into blanks in Some.Show, but a dot stays where blanks already
    // separate the words. S02E05E06 gives episodes 05 and 06, and 2nd Season gives 2. A year
    // between title and episode goes to anime_year. The empty texts guard two false readings: a
    // year or resolution must not become an episode, and the word behind a title's hyphen is no
    // group when no release information comes before it.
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

// Realistic names of both kinds: the elements the rules read.
TEST(ReleaseNameParser, RealisticNames)
{
    // The second number in 01 (176) is kept apart as episode_number_alt, 07.5 stays one value, and
    // Vol.01-03 gives volumes 01 and 03. 8x12 reads as season 8, episode 12, and 5x01-02 as season
    // 5 with episodes 01 and 02. A number can also be the title or part of it: 24 before S02E05 is
    // the title, and the 5 inside a dotted title stays there while the later .01. is the episode.
    check({
              {"[SubsPlease] Kimetsu no Yaiba - 26 (1080p) [A1B2C3D4].mkv",
               {{"anime_title", "Kimetsu no Yaiba"}, {"episode_number", "26"}, {"release_group", "SubsPlease"},
                {"file_checksum", "A1B2C3D4"}}},
              {"[TaigaSubs]_Toradora!_(2008)_-_01v2_-_Tiger_and_Dragon_[1280x720_H.264_FLAC][1234ABCD].mkv",
               {{"anime_title", "Toradora!"}, {"anime_year", "2008"}, {"episode_number", "01"}, {"release_version", "2"},
                {"episode_title", "Tiger and Dragon"}, {"video_term", "H.264"}, {"audio_term", "FLAC"}}},
              {"[Commie] Steins;Gate 0 - 05 [3A4B5C6D].mkv", {{"anime_title", "Steins;Gate 0"}, {"episode_number", "05"}}},
              {"[FFF] Sword Art Online - 01v2 [BD][1080p-FLAC][12345678].mkv",
               {{"video_resolution", "1080p"}, {"audio_term", "FLAC"}, {"file_checksum", "12345678"}}},
              {"[Group] Title 01 (176) [720p].mkv", {{"episode_number", "01"}, {"episode_number_alt", "176"}}},
              {"[Group] Title - 07.5 [720p].mkv", {{"anime_title", "Title"}, {"episode_number", "07.5"}}},
              {"[Group] Title - Vol.01-03 [DVD].mkv", {{"anime_title", "Title"}, {"volume_number", "01, 03"}}},
              {"[Thora] Hellsing Ultimate OVA 01 [BD 720p].mkv",
               {{"anime_title", "Hellsing Ultimate"}, {"anime_type", "OVA"}, {"episode_number", "01"}}},
              {"[Kametsu] Hyouka (BD 1080p Hi10P FLAC) - 01.mkv",
               {{"anime_title", "Hyouka"}, {"episode_number", "01"}, {"video_term", "Hi10P"}, {"release_group", "Kametsu"}}},
              {"[Doremi].Yes.Pretty.Cure.5.Go.Go!.01.[1280x720].[ABCD1234].mkv",
               {{"anime_title", "Yes Pretty Cure 5 Go Go!"}, {"episode_number", "01"}}},
              {"The.Office.US.S05E14.Stress.Relief.720p.WEB-DL.DD5.1.H.264-CtrlHD.mkv",
               {{"anime_title", "The Office US"}, {"anime_season", "05"}, {"episode_number", "14"},
                {"episode_title", "Stress Relief"}, {"release_group", "CtrlHD"}}},
              {"doctor_who_2005.8x12.death_in_heaven.720p_hdtv_x264-fov.mkv",
               {{"anime_title", "doctor who"}, {"anime_year", "2005"}, {"anime_season", "8"}, {"episode_number", "12"}}},
              {"Sherlock - 3x01 - The Empty Hearse.mkv",
               {{"anime_title", "Sherlock"}, {"anime_season", "3"}, {"episode_number", "01"}}},
              {"Stranger Things - Season 2 - Episode 3.mp4",
               {{"anime_title", "Stranger Things"}, {"anime_season", "2"}, {"episode_number", "3"}}},
              {"24.S02E05.720p.BluRay.x264.mkv", {{"anime_title", "24"}, {"anime_season", "02"}, {"episode_number", "05"}}},
              {"Mad Men - 5x01-02 - A Little Kiss.mkv",
               {{"anime_title", "Mad Men"}, {"anime_season", "5"}, {"episode_number", "01, 02"}}},
              {"The.Wire.S01.E01.The.Target.mkv",
               {{"anime_title", "The Wire"}, {"anime_season", "01"}, {"episode_number", "01"}}},
              {"Title Episode 01-02.mkv", {{"anime_title", "Title"}, {"episode_number", "01, 02"}}},
          },
          false);
}

// Where naming habits pull two ways: each side of the line.
TEST(ReleaseNameParser, AmbiguousHabits)
{
    // Several rows stand beside others that read the same mark differently, and the empty texts
    // say which reading must not happen. 701 beside hdtv splits into season 7 and episode 01,
    // while 220 and 850 stay whole with no season. 1 of 10 gives episode 1, and the 10 goes to
    // neither episode nor group. 2016.11.03 gives the year 2016 alone, and the words behind the
    // date are the episode title.
    check({
              // "Movie" is a type in fan-sub names, a title word elsewhere.
              {"[Group] Title Movie [BD 1080p].mkv", {{"anime_title", "Title"}, {"anime_type", "Movie"}}},
              {"Title Movie.mkv", {{"anime_title", "Title Movie"}, {"anime_type", ""}}},
              // Three digits are season and episode only in scene names.
              {"how.i.met.your.mother.701.hdtv-lol.avi", {{"anime_season", "7"}, {"episode_number", "01"}}},
              {"Naruto 220.mkv", {{"anime_season", ""}, {"episode_number", "220"}}},
              {"[HorribleSubs] One Piece - 850 [720p].mkv", {{"anime_season", ""}, {"episode_number", "850"}}},
              // A word in parentheses joins the title only before the episode.
              {"Shameless (US) - S01E01 - Pilot.mkv",
               {{"anime_title", "Shameless (US)"}, {"episode_title", "Pilot"}, {"release_group", ""}}},
              {"[Group] Title (Uncut) - 01.mkv", {{"anime_title", "Title"}, {"other", "Uncut"}}},
              // After " - " at the end: a group behind release information, an
              // episode title behind the episode.
              {"The Matrix (1999) [1080p x265 10bit] - Joy.mkv", {{"release_group", "Joy"}, {"episode_title", ""}}},
              {"Heat (1995) - Extended.mkv", {{"anime_title", "Heat"}, {"release_group", ""}}},
              {"Show Name - 1x02 - Pilot.avi", {{"episode_title", "Pilot"}, {"release_group", ""}}},
              // The count of "N of M" is no episode and no group.
              {"Band of Brothers (1 of 10) - Currahee.avi",
               {{"episode_number", "1"}, {"release_group", ""}, {"episode_title", "Currahee"}}},
              // An air date gives its year, the month and day no episode.
              {"Conan.2016.11.03.Sarah.Silverman.HDTV.x264-CROOKS.mp4",
               {{"anime_year", "2016"}, {"episode_number", ""}, {"episode_title", "Sarah Silverman"}}},
          },
          false);
}

// Habits of hand-named files: what each habit must give, and what it must not
// take from its neighbours.
TEST(ReleaseNameParser, HandNamedHabits)
{
    // S01-E02-E03 gives season 01 with episodes 02 and 03, and EP01-02 gives 01 and 02, yet the
    // hyphen within an episode title is kept. 514 (110) splits the three digits into season 5 and
    // episode 14 and keeps 110 as the alternative number; in a name that opens with a group, 202
    // (01) stays episode 202 with 01 as the alternative. The bracket [en_de] splits at its
    // underscore into two languages, while the group behind it keeps its underscores.
    check({
              // Markers joined by hyphens are cut out; other hyphens stay.
              {"Show.Name-s01e02-Spider-Man.avi",
               {{"anime_title", "Show Name"}, {"anime_season", "01"}, {"episode_number", "02"},
                {"episode_title", "Spider-Man"}, {"release_group", ""}}},
              {"Show_Name-S01-E02-E03-Two_Parter.avi",
               {{"anime_season", "01"}, {"episode_number", "02, 03"}, {"episode_title", "Two Parter"}}},
              {"Title-EP01-02.mkv", {{"anime_title", "Title"}, {"episode_number", "01, 02"}}},
              {"show-s01e02-pilot.avi", {{"episode_title", "pilot"}, {"release_group", ""}}},
              // Words in parentheses in a title are no group.
              {"Some_Title_(Not)_Ended_[1080p]_-_GRP.mkv",
               {{"anime_title", "Some Title (Not) Ended"}, {"release_group", "GRP"}, {"episode_title", ""}}},
              // Language codes in a bracket of their own, the group behind them.
              {"Planetes_-_07_-_Debris_[en_de]_[HDTV]_[Kaze_&_Tsuki].mkv",
               {{"language", "en, de"}, {"source", "HDTV"}, {"release_group", "Kaze_&_Tsuki"},
                {"episode_title", "Debris"}}},
              {"La.Casa.de.Papel.S01E01.720p.WEB-DL.x264-NOVA.mkv",
               {{"anime_title", "La Casa de Papel"}, {"language", ""}}},
              {"[Dymy][It][01][1280X720].mp4", {{"anime_title", "It"}, {"language", ""}}},
              // A type word or a numbered word before " - 01" is the title's;
              // with the number right after it, it is a type and an episode.
              {"[Nanashi] Macross Frontier ED2 - 01 [720p].mkv",
               {{"anime_title", "Macross Frontier ED2"}, {"anime_type", ""}, {"episode_number", "01"}}},
              {"[Tenshi] Kara no Kyoukai Movie 5 - 02 [BD 1080p].mkv",
               {{"anime_title", "Kara no Kyoukai Movie 5"}, {"anime_type", ""}, {"episode_number", "02"}}},
              {"[Thora] Hellsing Ultimate OVA 05 [BD 720p].mkv",
               {{"anime_title", "Hellsing Ultimate"}, {"anime_type", "OVA"}, {"episode_number", "05"}}},
              {"[Group] Title ED2 [720p].mkv", {{"anime_title", "Title"}, {"anime_type", "ED"}, {"episode_number", "2"}}},
              {"[SubsPlease] Dr. Stone S3 - 11 (1080p).mkv", {{"anime_title", "Dr. Stone"}, {"anime_season", "3"}}},
              // A three-digit code with the count of all episodes after it; in
              // fan-sub names the first number counts all episodes itself.
              {"Frasier - 514 (110) - Ski Lodge.avi",
               {{"anime_season", "5"}, {"episode_number", "14"}, {"episode_number_alt", "110"},
                {"episode_title", "Ski Lodge"}}},
              {"[Hatsuyuki]_Gintama'_-_202_(01)_[1280x720].mkv",
               {{"anime_season", ""}, {"episode_number", "202"}, {"episode_number_alt", "01"}}},
          },
          false);
}

// Episode numbers with a letter or a decimal part, or behind a prefix.
TEST(ReleaseNameParser, SplitDecimalAndPrefixedEpisodes)
{
    // A letter after the digits stays in the value, as in 01b, but v2 is cut off as the version.
    // EP07.5 gives the number alone, whereas EP 07.5, with a blank, also gives episode_prefix;
    // exact mode is what tells the two apart. In SP01, EX01 and OP4a the letters become anime_type
    // and the rest the episode. #1-4 gives 1 and 4. In the last row 5.1 is a second audio_term
    // after AAC, not an episode.
    check({
              {"[Group] Show - 01b [720p].mkv",
               {{"anime_title", "Show"}, {"episode_number", "01b"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"Show - 111C.mkv", {{"anime_title", "Show"}, {"episode_number", "111C"}}},
              {"[Group] Show 01b [720p].mkv",
               {{"anime_title", "Show"}, {"episode_number", "01b"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"[Group] Show - 04.1 [1080p].mkv",
               {{"anime_title", "Show"}, {"episode_number", "04.1"}, {"release_group", "Group"},
                {"video_resolution", "1080p"}}},
              {"[Group] Show EP07.5 [720p].mkv",
               {{"anime_title", "Show"}, {"episode_number", "07.5"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"Show - EX01.mkv", {{"anime_title", "Show"}, {"anime_type", "EX"}, {"episode_number", "01"}}},
              {"[Group] Show - SP01 [720p].mkv",
               {{"anime_title", "Show"}, {"anime_type", "SP"}, {"episode_number", "01"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"Show OP4a.mkv", {{"anime_title", "Show"}, {"anime_type", "OP"}, {"episode_number", "4a"}}},
              {"Show #01v2.mkv", {{"anime_title", "Show"}, {"episode_number", "01"}, {"release_version", "2"}}},
              {"Show #1-4.mkv", {{"anime_title", "Show"}, {"episode_number", "1, 4"}}},
              {"[Group] Show EP 07.5 [720p].mkv",
               {{"anime_title", "Show"}, {"episode_prefix", "EP"}, {"episode_number", "07.5"},
                {"release_group", "Group"}, {"video_resolution", "720p"}}},
              // A decimal in the release information stays there.
              {"[Group] Show - 12 [BD 1080p AAC 5.1].mkv",
               {{"anime_title", "Show"}, {"episode_number", "12"}, {"release_group", "Group"}, {"source", "BD"},
                {"video_resolution", "1080p"}, {"audio_term", "AAC, 5.1"}}},
          },
          true);
}

// A season mark next to the episode is the season whatever its form, and the
// title is the words before it; numbers and words that are no season mark
// stay the title's.
TEST(ReleaseNameParser, SeasonMarksBeforeTheEpisodeAreTheSeason)
{
    // S3 gives just the season 3, S02 keeps its zero, and Season 2 or 2nd Season adds
    // anime_season_prefix, so those rows list one more pair. In S2 (2020) - 05 a year may stand
    // between the mark and the episode without breaking the link. The last four rows hold the
    // limit: a Roman numeral, a bare number, an S with no digit and an S2 followed by a letter
    // remain title words, and exact mode makes a stray season element fail.
    check({
              {"[SubsPlease] Dr. Stone S3 - 11 (1080p) [ABCD1234].mkv",
               {{"anime_title", "Dr. Stone"}, {"anime_season", "3"}, {"episode_number", "11"},
                {"release_group", "SubsPlease"}, {"video_resolution", "1080p"}, {"file_checksum", "ABCD1234"}}},
              {"[Erai-raws] Spy x Family S2 - 03 [1080p][ABCD1234].mkv",
               {{"anime_title", "Spy x Family"}, {"anime_season", "2"}, {"episode_number", "03"},
                {"release_group", "Erai-raws"}, {"video_resolution", "1080p"}, {"file_checksum", "ABCD1234"}}},
              {"[Group] Show S02 - 05 [ABCD1234].mkv",
               {{"anime_title", "Show"}, {"anime_season", "02"}, {"episode_number", "05"}, {"release_group", "Group"},
                {"file_checksum", "ABCD1234"}}},
              {"[SubGroup] Some Show S2 - 05v2 (1080p) [ABCD1234].mkv",
               {{"anime_title", "Some Show"}, {"anime_season", "2"}, {"episode_number", "05"},
                {"release_version", "2"}, {"release_group", "SubGroup"}, {"video_resolution", "1080p"},
                {"file_checksum", "ABCD1234"}}},
              {"Title S2 - 01.mkv", {{"anime_title", "Title"}, {"anime_season", "2"}, {"episode_number", "01"}}},
              {"Title_S3_-_07.mkv", {{"anime_title", "Title"}, {"anime_season", "3"}, {"episode_number", "07"}}},
              {"Title S2 (2020) - 05.mkv",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"anime_year", "2020"}, {"episode_number", "05"}}},
              {"Title Season 2 - 01.mkv",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"anime_season_prefix", "Season"},
                {"episode_number", "01"}}},
              {"Title 2nd Season - 01.mkv",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"anime_season_prefix", "Season"},
                {"episode_number", "01"}}},
              // No season mark: the number or word is the title's.
              {"Title II - 11.mkv", {{"anime_title", "Title II"}, {"episode_number", "11"}}},
              {"Title 2 - 11.mkv", {{"anime_title", "Title 2"}, {"episode_number", "11"}}},
              {"Title S - 11.mkv", {{"anime_title", "Title S"}, {"episode_number", "11"}}},
              {"Title S2X - 11.mkv", {{"anime_title", "Title S2X"}, {"episode_number", "11"}}},
          },
          true);
}

// Numbers and words between the title and the episode belong to the title;
// each case beside the habit that reads the same mark otherwise.
TEST(ReleaseNameParser, NumbersAndWordsOfTheTitle)
{
    // Padding decides before a word: Title 2 - Pilot keeps the 2 in the title, while 02 - Pilot
    // gives episode 02. What follows decides for the 5: before another word it is title text,
    // before a bracket it is the episode. 86 - Title has neither padding nor a group in front, so
    // all of it is the title; [Group] 12 - Title has the group and gives episode 12; in 86 - 01
    // the number behind the dash is the episode, which leaves 86 as the title.
    check({
              {"[Group] Title 5 Centimeter [BD 1080p].mkv",
               {{"anime_title", "Title 5 Centimeter"}, {"release_group", "Group"}, {"source", "BD"},
                {"video_resolution", "1080p"}}},
              {"[Group] Title 5 [720p].mkv",
               {{"anime_title", "Title"}, {"episode_number", "5"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"Title 3.5 - 04.mkv", {{"anime_title", "Title 3.5"}, {"episode_number", "04"}}},
              {"[Group] Title - S2 - 05 [1080p].mkv",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"episode_number", "05"}, {"release_group", "Group"},
                {"video_resolution", "1080p"}}},
              {"Title Season 2 - 01.mkv",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"anime_season_prefix", "Season"},
                {"episode_number", "01"}}},
              {"Title OVA - 01.mkv", {{"anime_title", "Title OVA"}, {"episode_number", "01"}}},
              {"Title (TV) - 02.mkv", {{"anime_title", "Title (TV)"}, {"episode_number", "02"}}},
              {"Title Movie 9.mkv", {{"anime_title", "Title Movie 9"}}},
              {"Title 2 - Pilot.mkv", {{"anime_title", "Title 2"}, {"episode_title", "Pilot"}}},
              {"Title 02 - Pilot.mkv", {{"anime_title", "Title"}, {"episode_number", "02"}, {"episode_title", "Pilot"}}},
              // A count before the title: padded, or in a fan-sub name before
              // a dash; a bare number there is the title's.
              {"01 - Episode Name.mkv", {{"anime_title", "Episode Name"}, {"episode_number", "01"}}},
              {"[Group] 06 Title II (720p).mkv",
               {{"anime_title", "Title II"}, {"episode_number", "06"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"[Group] 12 - Title [BD].mkv",
               {{"anime_title", "Title"}, {"episode_number", "12"}, {"release_group", "Group"}, {"source", "BD"}}},
              {"86 - Title.mkv", {{"anime_title", "86 - Title"}}},
              {"[Group] 86 - 01 [720p].mkv",
               {{"anime_title", "86"}, {"episode_number", "01"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
          },
          true);
}

// The title in a bracket when no other words can be one; Japanese and
// full-width brackets.
TEST(ReleaseNameParser, TitleInBrackets)
{
    // How many brackets come first decides their reading: [Title][07] has one before the number
    // and it is the title, [Group][Title][07] has two and the first is the group. Corner brackets
    // 「」 hold the title even behind a bracketed group. END after 第12話 is not listed, so in exact
    // mode it must give no element at all. Full-width parentheses around TV stay as they are
    // inside the title.
    check({
              {"[Title].148.[Xvid].avi", {{"anime_title", "Title"}, {"episode_number", "148"}, {"video_term", "Xvid"}}},
              {"[Title][07][720p].mp4",
               {{"anime_title", "Title"}, {"episode_number", "07"}, {"video_resolution", "720p"}}},
              {"[Group][Title][07][720p].mp4",
               {{"anime_title", "Title"}, {"episode_number", "07"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"「Title」 - 01.mp4", {{"anime_title", "Title"}, {"episode_number", "01"}}},
              {"【Group】「Title」 - 01【720p】.mp4",
               {{"anime_title", "Title"}, {"episode_number", "01"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
              {"【Group】「Title」 第12話 END【1080p】.mp4",
               {{"anime_title", "Title"}, {"episode_number", "12"}, {"release_group", "Group"},
                {"video_resolution", "1080p"}}},
              {"（Group）Title（TV） - 02（720p）.mp4",
               {{"anime_title", "Title（TV）"}, {"episode_number", "02"}, {"release_group", "Group"},
                {"video_resolution", "720p"}}},
          },
          true);
}

// A group keeps its underscores; a title reads them as blanks.
TEST(ReleaseNameParser, GroupsWithUnderscores)
{
    // The same underscore form is read by its place: Group_Name behind the bracket of release
    // information is a group and stays as written, while Episode_Title behind episode 01 is a
    // title and gets a blank. RU at the end of the group must not be taken out as a language;
    // exact mode would fail on the extra element. The group reads the same in brackets at the
    // front as after a hyphen at the end.
    check({
              {"Title.S01E01.720p.HDTV.x264-Group_&_Other_RU.mkv",
               {{"anime_title", "Title"}, {"anime_season", "01"}, {"episode_number", "01"},
                {"video_resolution", "720p"}, {"source", "HDTV"}, {"video_term", "x264"},
                {"release_group", "Group_&_Other_RU"}}},
              {"[Group_&_Other_RU] Title - 01 [720p].mkv",
               {{"anime_title", "Title"}, {"episode_number", "01"}, {"release_group", "Group_&_Other_RU"},
                {"video_resolution", "720p"}}},
              {"The Matrix (1999) [1080p x265] - Group_Name.mkv",
               {{"anime_title", "The Matrix"}, {"anime_year", "1999"}, {"video_resolution", "1080p"},
                {"video_term", "x265"}, {"release_group", "Group_Name"}}},
              {"Show - 01 - Episode_Title.mkv",
               {{"anime_title", "Show"}, {"episode_number", "01"}, {"episode_title", "Episode Title"}}},
          },
          true);
}

// Scene and hand-named forms: seasons of three and four digits, episode lists,
// season words of other languages, dates with the year last.
TEST(ReleaseNameParser, SceneForms)
{
    check({
              {"CSI.S013E18.Sheltered.720p.mkv",
               {{"anime_title", "CSI"}, {"anime_season", "013"}, {"episode_number", "18"}}},
              {"Panorama.S2013E25.Broken.by.Battle.1080p.mkv",
               {{"anime_title", "Panorama"}, {"anime_season", "2013"}, {"episode_number", "25"}}},
              {"Show_Name.1x02x03x04.HDTV.avi",
               {{"anime_title", "Show Name"}, {"anime_season", "1"}, {"episode_number", "02, 03, 04"}}},
              {"The.Get.Down.S01EP01.720p.mkv",
               {{"anime_title", "The Get Down"}, {"anime_season", "01"}, {"episode_number", "01"}}},
              {"Astro.S01E01+02.DVDRip.mkv", {{"anime_season", "01"}, {"episode_number", "01, 02"}}},
              {"Show.Name.S01.E02.E03.mkv", {{"anime_season", "01"}, {"episode_number", "02, 03"}}},
              // One episode: the words after it are its title, not a second one.
              {"Show.Name.S02E06.eps2.4.m4ster-s1ave.1080p.mkv", {{"anime_season", "02"}, {"episode_number", "06"}}},
              {"Bleach s16e03e04 313-314.mkv", {{"anime_season", "16"}, {"episode_number", "03, 04"}}},
              {"Vikings.Seizoen.4.1080p.mkv", {{"anime_title", "Vikings"}, {"anime_season", "4"}}},
              {"Dexter Saison VII FRENCH.BDRip.mkv", {{"anime_title", "Dexter"}, {"anime_season", "7"}}},
              {"Star.Wars.Episode.I.The.Phantom.Menace.1999.mkv", {{"episode_number", ""}, {"anime_year", "1999"}}},
              {"Panorama.15-05-2018.WEB-DL.mkv",
               {{"anime_title", "Panorama"}, {"anime_year", "2018"}, {"episode_number", ""}}},
              {"Date.Show.03.29.2012.HDTV.mkv",
               {{"anime_title", "Date Show"}, {"anime_year", "2012"}, {"episode_number", ""}}},
              {"show.name.0106.720p-group.mkv", {{"anime_season", "01"}, {"episode_number", "06"}}},
              {"Por Trece Razones 2x01.mkv", {{"anime_title", "Por Trece Razones"}, {"language", ""}}},
              {"Planet.Earth.II.S01.2160p.BluRay.DTS-HD.MA5.1.x265-GRP.mkv",
               {{"anime_season", "01"}, {"episode_number", ""}, {"audio_term", "DTS-HD.MA5.1"}}},
              // The episode first: the title ends at the dash.
              {"2x05 - Title - Episode Name.avi",
               {{"anime_title", "Title"}, {"anime_season", "2"}, {"episode_number", "05"},
                {"episode_title", "Episode Name"}}},
              {"003. Title - Episode Name.avi",
               {{"anime_title", "Title"}, {"episode_number", "003"}, {"episode_title", "Episode Name"}}},
              {"Star Trek DS9 Ep 2x03 The Siege.mkv",
               {{"anime_title", "Star Trek DS9"}, {"episode_prefix", "Ep"}, {"anime_season", "2"},
                {"episode_number", "03"}}},
          },
          false);
}

// Switches elements off through the options, then feeds the parser input with little or no
// content. The extension and group have to stay unreported although names of the same form give
// both by default. The odd inputs include unclosed and reversed brackets, a season with no episode
// number, and a lone character that takes two UTF-16 units; elements may be missing, but none may
// be empty.
TEST(ReleaseNameParser, OptionsAndOddInput)
{
    VLReleaseNameOptions options;
    options.parseFileExtension = false;
    options.parseReleaseGroup = false;
    const auto elements = VLReleaseNameParser::parse(QStringLiteral("[Group] Title - 01.mkv"), options);
    EXPECT_TRUE(VLReleaseNameParser::values(elements, Cat::FileExtension).isEmpty());
    EXPECT_TRUE(VLReleaseNameParser::values(elements, Cat::ReleaseGroup).isEmpty());

    // No crash, no hang, and every element names something: a bracket of
    // blanks other than the delimiters ("[\r]") is no release group.
    for (const char *odd : {"", ".", "[", "]]][[[", "-", "- - -", "[][](){}", "S01E", "....mkv", "\xF0\x9F\x8E\xAC",
                            "[\r] Title - 01.mkv", "[\t\n]Title", "Title [\r].mkv", "Title - 01 [\v].mkv"})
        for (const VLReleaseNameElement &element : VLReleaseNameParser::parse(QString::fromUtf8(odd)))
            EXPECT_FALSE(element.value.isEmpty()) << odd << " gave an empty " << int(element.category);

    // Random names from the characters that steer the parser.
    const QString alphabet = QStringLiteral("[]() _.-&+,|v0123456789SExXabpK~#第話【】");
    // A fixed start value gives the same 3000 names on every run, so a hang or crash can be
    // repeated. The arithmetic is unsigned and wraps at 2^32, which is well defined where signed
    // overflow would not be.
    quint32 seed = 1;
    for (int n = 0; n < 3000; ++n) {
        QString name;
        // A name gets at most 39 characters, since seed % 40 does not exceed 39; it can also stay
        // empty, which leaves just the extension to parse.
        for (int i = 0; i < int(seed % 40); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper 16 bits, as the low bits of such a generator repeat after few steps.
            // The first draw turns seed 1 into 1103527590; shifted it is 16838, and modulo the 37
            // characters of the alphabet it is 3, the closing parenthesis.
            name += alphabet.at(qsizetype((seed >> 16) % quint32(alphabet.size())));
        }
        // Advances once more outside the inner loop. If seed % 40 is 0 that loop draws nothing,
        // and without this step the seed would stay put and each later name would be empty.
        seed = seed * 1103515245u + 12345u;
        // The result is dropped: the check is that each call returns without a crash.
        VLReleaseNameParser::parse(name + QStringLiteral(".mkv"));
    }
}

} // namespace
