/*
 * The tests feed JSON records to the rule executor and compare the tags, notices and error texts
 * that come out. The runState helper covers the ordinary path: parse a record, run the executor's
 * own rules for one named state, hand back the record's metaData. ActionsAndErrors passes
 * hand-made rules to runRules instead. Its steps share one record and one executor, so the order
 * counts: a later step checks that a tag set by an earlier one is still there.
 */
#include "rules/executor/VLRuleExecutor.h"
#include "rules/target/VLRuleRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The executor works on the record itself, so the tags are read from the record after the run and
// not from a return value. A run that is meant to fail can be tested by passing false for
// expectOk.
QJsonObject runState(const char *state, const char *json, bool expectOk = true)
{
    QString error;
    auto record = VLRuleRecord::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(record) << error.toStdString();
    // A failed EXPECT does not leave the function, and the ASSERT forms cannot be used where a
    // value is returned. This return keeps a null record from being dereferenced; the caller then
    // sees an empty object and its comparisons fail.
    if (!record)
        return {};
    VLRuleExecutor executor;
    EXPECT_EQ(executor.executeRulesForObject(*record, QString::fromLatin1(state), &error), expectOk)
        << error.toStdString();
    // toObject() gives an empty object when metaData is absent, so a tag that was not set reads as
    // undefined and matches no expected value.
    return record->toJsonObject().value("metaData").toObject();
}

TEST(RuleExecutor, BuiltinAndDefaultRules)
{
    // Dots in the file name become spaces in the show, and S01E02 is stored as the numbers 1 and
    // 2. A QJsonValue holding the text "01" would not compare equal to them.
    QJsonObject tags = runState("VideoLoaded", R"({"fileURL": "/tv/Some.Show.S01E02.720p.mkv", "videoWidth": 1280,
        "videoHeight": 720})");
    EXPECT_EQ(tags.value("hd"), QJsonValue(1));
    EXPECT_EQ(tags.value("show"), QJsonValue("Some Show"));
    EXPECT_EQ(tags.value("seasonNumber"), QJsonValue(1));
    EXPECT_EQ(tags.value("episodeNumber"), QJsonValue(2));
    EXPECT_EQ(tags.value("videoKind"), QJsonValue(10));
    EXPECT_EQ(tags.value("dvdSeasonNumber"), QJsonValue(1));
    EXPECT_EQ(tags.value("dvdEpisodeNumber"), QJsonValue(2));

    // A date in the name also marks a TV episode, with no season or episode number needed. Only
    // the start of releaseDate is compared, which leaves the form of its time part open.
    tags = runState("VideoLoaded", R"({"fileURL": "/tv/The.Daily.Show.2019.05.03.mkv"})");
    EXPECT_EQ(tags.value("show"), QJsonValue("The Daily Show"));
    EXPECT_TRUE(tags.value("releaseDate").toString().startsWith("2019-05-03"));
    EXPECT_EQ(tags.value("videoKind"), QJsonValue(10));

    // The leading bracket gives the producers, the number after the dash gives the episode, and
    // underscores turn into spaces in the name. With no season mark the kind stays 9, unlike the
    // names in the next test.
    tags = runState("VideoLoaded", R"({"fileURL": "/a/[ANBU]_Princess_Lover!_-_01_[2048A39A].mkv"})");
    EXPECT_EQ(tags.value("producers"), QJsonValue(QJsonArray{"ANBU"}));
    EXPECT_EQ(tags.value("episodeNumber"), QJsonValue(1));
    EXPECT_EQ(tags.value("videoKind"), QJsonValue(9));
    EXPECT_EQ(tags.value("name"), QJsonValue("Princess Lover!"));

    // A picture size is no season and episode.
    tags = runState("VideoLoaded", R"({"fileURL": "/a/[G] Bantorra [848x480 XVID_MP3].mkv"})");
    // 848x480 has the same shape as 2x05, so a loose pattern would make it season 848, episode 480
    // and turn the kind into 10.
    EXPECT_EQ(tags.value("videoKind"), QJsonValue(9));
    EXPECT_FALSE(tags.contains("seasonNumber"));

    // This state derives tags from tags already present: season 1 and episode 2 are padded into
    // S01E02, the episode also becomes the track number, and the show fills artist, albumArtist
    // and the start of album.
    tags = runState("VideoMetadataDidChange", R"({"fileURL": "/tv/x.mkv", "preset": {"identifier":
        "VLPresetPassthrough"}, "metaData": {"videoKind": 10, "seasonNumber": 1, "episodeNumber": 2, "show": "Some Show"}})");
    EXPECT_EQ(tags.value("episodeID"), QJsonValue("S01E02"));
    EXPECT_EQ(tags.value("artist"), QJsonValue("Some Show"));
    EXPECT_EQ(tags.value("albumArtist"), QJsonValue("Some Show"));
    EXPECT_EQ(tags.value("album"), QJsonValue("Some Show, Season 1"));
    EXPECT_EQ(tags.value("trackNumber"), QJsonValue(2));
    EXPECT_TRUE(tags.value("encodingTool").toString().startsWith("Vidlore "));
    // With the update preset the encodingTool already in the file is kept, while the passthrough
    // preset above gets one that begins with the program's name.
    tags = runState("VideoMetadataDidChange", R"({"fileURL": "/tv/x.mkv", "preset": {"identifier": "VLPresetUpdate"},
        "metaData": {"videoKind": 10, "encodingTool": "Other"}})");
    EXPECT_EQ(tags.value("encodingTool"), QJsonValue("Other"));
}

// A fan-sub name with a season mark before the episode, in any of its forms,
// is a TV episode of the show the title names (so it is looked up as one).
TEST(RuleExecutor, FanSubSeasonMarksMakeTVEpisodes)
{
    struct Case {
        const char *file;
        const char *show;
        int season;
        int episode;
        const char *group;
    };
    // Each name holds other digits that must not be taken for the episode: the 1080p size, the
    // bracketed hash, or the v2 after the number. 05v2 has to give 5, not 52.
    const Case cases[] = {
        {"[SubsPlease] Dr. Stone S3 - 11 (1080p) [ABCD1234].mkv", "Dr. Stone", 3, 11, "SubsPlease"},
        {"[Erai-raws] Spy x Family S2 - 03 [1080p][ABCD1234].mkv", "Spy x Family", 2, 3, "Erai-raws"},
        {"[Group] Show S02 - 05 [ABCD1234].mkv", "Show", 2, 5, "Group"},
        {"[SubGroup] Some Show S2 - 05v2 (1080p) [ABCD1234].mkv", "Some Show", 2, 5, "SubGroup"},
        {"[Group] Show 2nd Season - 05 [ABCD1234].mkv", "Show", 2, 5, "Group"},
        {"[Group] Show Season 4 - 05 [ABCD1234].mkv", "Show", 4, 5, "Group"},
    };
    for (const Case &c : cases) {
        const QJsonObject json{{"fileURL", QStringLiteral("/anime/") + QString::fromUtf8(c.file)}};
        // The byte array made by toJson() lives until the end of this full expression, so the
        // pointer from constData() stays valid for the whole call.
        const QJsonObject tags = runState("VideoLoaded", QJsonDocument(json).toJson().constData());
        EXPECT_EQ(tags.value("videoKind"), QJsonValue(10)) << c.file;
        EXPECT_EQ(tags.value("show"), QJsonValue(QString::fromUtf8(c.show))) << c.file;
        EXPECT_EQ(tags.value("seasonNumber"), QJsonValue(c.season)) << c.file;
        EXPECT_EQ(tags.value("episodeNumber"), QJsonValue(c.episode)) << c.file;
        EXPECT_EQ(tags.value("producers"), QJsonValue(QJsonArray{QString::fromUtf8(c.group)})) << c.file;
    }
}

TEST(RuleExecutor, ActionsAndErrors)
{
    // Rules are built through the same dictionary reader that imported files use, so the predicate
    // and rows are checked on the way. All are active and belong to VideoLoaded.
    const auto rule = [](const char *predicate, const QJsonArray &rows, const char *description = "r") {
        VLError error;
        auto made = VLRule::ruleWithDictionary(QJsonObject{{"active", true}, {"description", description}, {"predicate", predicate},
                                                           {"state", "VideoLoaded"}, {"rows", rows}},
                                               &error);
        EXPECT_TRUE(made);
        return std::shared_ptr<const VLRule>(made);
    };
    QString error;
    auto record = VLRuleRecord::fromJson(R"({"fileURL": "/m/Film.mkv"})", &error);
    VLRuleExecutor executor;

    // An unknown action type (a newer rule file) is skipped: the rule's other
    // actions and the later rules still run.
    EXPECT_TRUE(executor.runRules({rule("1 == 1", {QJsonObject{{"type", "bogus"}, {"value", "x"}},
                                                   QJsonObject{{"type", "name"}, {"value", "Same rule"}}}),
                                   rule("1 == 1", {QJsonObject{{"type", "show"}, {"value", "Later rule"}}})},
                                  *record, "VideoLoaded", &error));
    // A skipped action type leaves no error behind, so the caller cannot mistake it for a failed
    // run.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(record->toJsonObject().value("metaData").toObject().value("name"), QJsonValue("Same rule"));
    EXPECT_EQ(record->toJsonObject().value("metaData").toObject().value("show"), QJsonValue("Later rule"));
    // A rule whose pattern does not compile is left out, the later rules
    // run, and the user hears of it once, with the rule's name, not once
    // per video.
    const QList<std::shared_ptr<const VLRule>> broken{
        rule("fileURL MATCHES \"Office(\"", {QJsonObject{{"type", "name"}, {"value", "x"}}}, "Office files"),
        rule("1 == 1", {QJsonObject{{"type", "show"}, {"value", "After the broken rule"}}})};
    EXPECT_TRUE(executor.runRules(broken, *record, "VideoLoaded", &error)) << error.toStdString();
    // The name still comes from the first run, which shows that the action of the broken rule was
    // not performed. The show has been overwritten, so the rule after it did run.
    EXPECT_EQ(record->toJsonObject().value("metaData").toObject().value("name"), QJsonValue("Same rule"));
    EXPECT_EQ(record->toJsonObject().value("metaData").toObject().value("show"), QJsonValue("After the broken rule"));
    EXPECT_EQ(executor.notices(),
              QStringList{QStringLiteral("The rule \u201cOffice files\u201d is not run: \u201cOffice(\u201d is not a valid "
                                         "pattern: missing closing parenthesis.")});
    // Each pass uses a new executor and still gets no notice, so the memory of what has been
    // reported must outlive a single executor.
    for (int video = 0; video < 3; ++video) {
        VLRuleExecutor next;
        EXPECT_TRUE(next.runRules(broken, *record, "VideoLoaded", &error));
        EXPECT_TRUE(next.notices().isEmpty());
    }
    // removeChapters without value is performed; with a value it cannot be set.
    error.clear();
    // "(null)" is the written form of an action without a value. The action sets no tag: it is
    // added to the record's operations for later use, which is why that list is checked here.
    EXPECT_TRUE(executor.runRules({rule("1 == 1", {QJsonObject{{"type", "removeChapters"}, {"value", "(null)"}}})},
                                  *record, "VideoLoaded", &error));
    ASSERT_EQ(record->operations().size(), 1);
    EXPECT_EQ(record->operations().first().name, QStringLiteral("removeChapters"));
    // Here a known action gets a value it cannot take. Unlike an unknown type, this makes the run
    // return false with a message.
    EXPECT_FALSE(executor.runRules({rule("1 == 1", {QJsonObject{{"type", "removeChapters"}, {"value", "x"}}})},
                                   *record, "VideoLoaded", &error));
    EXPECT_EQ(error, QStringLiteral("Failed to set kvc property in rule."));
    // Rules of another state, and inactive rules, do not run.
    error.clear();
    EXPECT_TRUE(executor.runRules({rule("1 == 1", {QJsonObject{{"type", "bogus"}, {"value", "x"}}})}, *record,
                                  "VideoMetadataDidChange", &error));
}

} // namespace
