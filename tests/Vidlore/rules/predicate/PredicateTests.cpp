/*
 * The tests take predicate text through its three stages: VLPredicate::parse builds a tree, format
 * writes it back, and VLPredicateEvaluator applies it to a record. A text that cannot be parsed
 * gives null and a message. A predicate that cannot be evaluated gives false and a message, so the
 * tests read the error string as well as the result. The table above the tests supplies real rule
 * predicates for the round trip; the others use small texts, one for each point of the language.
 */
#include "rules/predicate/VLPredicate.h"
#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/target/VLRuleRecord.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The predicates of the built-in and default rule tables, as written there.
const char *const TablePredicates[] = {
    R"~(fileURL MATCHES ".*/.+(720p|720i)")~",
    R"~(fileURL MATCHES ".*/.+(1080p|1080i)")~",
    R"~(fileURL MATCHES ".*/.+(dutch)")~",
    R"~(fileURL MATCHES ".*/.+(swedish)")~",
    R"~(fileURL MATCHES ".*/.+(german)")~",
    R"~(fileURL MATCHES ".*/.+(english)")~",
    R"~(fileURL MATCHES ".*/('name'[^/]+)" AND (trackMetadata.name == "" or trackMetadata.name == nil))~",
    R"~(fileURL MATCHES ".*/('name'[^/]+)/VIDEO_TS/(VIDEO_TS|VTS_).*.VOB")~",
    R"~(fileURL MATCHES ".*/('name'[^/]+).dvdmedia/VIDEO_TS/(VIDEO_TS|VTS_).*.VOB")~",
    R"~(fileURL MATCHES ".*/('name'[^/]+).eyetv/.*.mpg")~",
    R"~(fileURL MATCHES ".*/('name'[^/]+)('date'[1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9])[^/]*$")~",
    R"~(fileURL MATCHES ".*/('name'[^/]+)('date'[1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9])[^/]*(.dvdmedia|.eyetv|/VIDEO_TS)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\1\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\1 (?:\\(HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\1 (?:\\(1080p HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+)\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+) (?:\\(HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+) (?:\\(1080p HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/('show'.+)[eE][pP]_?('episode'[0-9]+)")~",
    R"~(track == 0 AND fileURL MATCHES ".*/('show'.+)[/ ]+[sS]eason[\._ ]('season'[0-9]+)/('episode'[0-9]+)")~",
    R"~(fileURL MATCHES ".*/('show'.+)[^a-zA-Z0-9]('season'[0-9]{1,3})[xX]('episode'[0-9]{1,3})")~",
    R"~(fileURL MATCHES ".*/('show'.+)[sS]('season'[0-9]+)[ ._-]*[eE]('episode'[0-9]+)")~",
    R"~(fileURL MATCHES ".*/('show'.+)[/ ]+[sS]eason[\._ ]('season'[0-9]+)/.*[0-9]+[xX]('episode'[0-9]+)")~",
    R"~(originalFilename MATCHES "('show'.+)[^a-zA-Z0-9]('season'[0-9]{1,3})[xX]('episode'[0-9]{1,3})")~",
    R"~(originalFilename MATCHES "('show'.+)[sS]('season'[0-9]+)[ ._-]*[eE]('episode'[0-9]+)")~",
    R"~(fileURL MATCHES ".*/('show'.+)[/ ]+[sS]eason[\._ ]('season'[0-9]+)/.*[sS][0-9]+[ ._-]*[eE]('episode'[0-9]+)")~",
    R"~(fileURL MATCHES ".*/('show'.+)[/ ]+[sS]eason[\._ ]('season'[0-9]+)[/ ]+[eE]pisode[\._ ]('episode'[0-9]+)('episode_name'.*)")~",
    R"~(metaData.videoKind == 9 AND fileURL MATCHES ".*/('show'.+)[^0-9]('season'[03-9][0-9]|[1][1-7]|[2][1-9])('episode'[0-9][0-9])[^0-9p](?!.*?([1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9]))")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)(?:\\(HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)(?:\\(HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)(?:\\(1080p HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)(?:\\(1080p HD\\))\.(?:m4v|mp4|mov)")~",
    R"~(fileURL MATCHES ".*/('show'.+)('year'[0-9]{4})[\._ -]('month'[0-9]{2})[\._ -]('day'[0-9]{2})" AND metaData.videoKind != 10)~",
    R"~(fileURL MATCHES ".*/('show'.+)('month'[0-9]{2})[\._ -]('day'[0-9]{2})[\._ -]('year'[0-9]{4})" AND metaData.videoKind != 10)~",
    R"~(metaData.videoKind == 10)~",
    R"~(metaData.videoKind == 10 and metaData.trackNumber = 0)~",
    R"~(metaData.videoKind == 10 and (metaData.episodeID == "" or metaData.episodeID == nil))~",
    R"~(metaData.videoKind == 10 and (metaData.artist == "" or metaData.artist == nil))~",
    R"~(metaData.videoKind == 10 and (metaData.albumArtist == "" or metaData.albumArtist == nil))~",
    R"~(metaData.videoKind == 10 and (metaData.album == "" or metaData.album == nil))~",
    R"~(metaData.videoKind == 0)~",
    R"~(preset.identifier != "VLPresetUpdate" AND preset.identifier != "VLPresetUpdateRename")~",
    R"~(originalFilename MATCHES "\\[('crc'[A-F0-9]{8})\\](.*)")~",
    R"~(originalFilename MATCHES "\\[('crc'[A-F0-9]{8})\\](.*)" AND metaData.seasonNumber == 0)~",
    R"~(originalFilename MATCHES "\\[('crc'[A-F0-9]{8})\\](.*)" AND metaData.seasonNumber != 0)~",
    R"~(videoHeight >= 720 OR videoWidth >= 1280)~",
    R"~(videoHeight >= 1080 OR videoWidth >= 1920)~",
    R"~(videoHeight >= 2160 OR videoWidth >= 3840)~",
    R"~(metaData.videoKind != 10 AND originalFilename MATCHES "('show'.+)[^0-9x]('season'[0-9])('episode'[0-9][0-9])[^0-9p]")~",
    R"~(metaData.videoKind == 10 OR metaData.videoKind == 9 OR metaData.videoKind == 0 OR metaData.videoKind == 6)~",
    R"~(metaData.videoKind == 9 AND metaData.longDescription != "")~",
    R"~(1 == 1 AND metaData.videoKind == 9)~",
    R"~(1 == 1 AND metaData.videoKind == 10)~",
};

// The ASSERT forms need a void function, so a parse failure is only recorded here and the pointer
// is returned as it is.
std::unique_ptr<VLRuleRecord> predicateRecord(const char *json)
{
    QString error;
    auto result = VLRuleRecord::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(result) << error.toStdString();
    return result;
}

// Trees are compared, not texts, because the writer has its own spelling: "and" comes back as AND
// and a single = as ==. Writing the second tree must then give exactly the first written text,
// which shows that the written form is stable.
TEST(Predicate, TablePredicatesRoundTrip)
{
    int count = 0;
    for (const char *text : TablePredicates) {
        QString error;
        const auto predicate = VLPredicate::parse(QString::fromUtf8(text), &error);
        ASSERT_TRUE(predicate) << text << ": " << error.toStdString();
        const QString written = predicate->format();
        const auto reparsed = VLPredicate::parse(written, &error);
        ASSERT_TRUE(reparsed) << written.toStdString() << ": " << error.toStdString();
        EXPECT_TRUE(*predicate == *reparsed) << text << " -> " << written.toStdString();
        EXPECT_EQ(reparsed->format(), written);
        ++count;
    }
    // The number has to be changed together with the table, so an entry cannot be added or lost
    // unnoticed.
    EXPECT_EQ(count, 55);
}

TEST(Predicate, WriterForm)
{
    // The writer has one spelling for each operator: <> becomes !=, =< becomes <=, => becomes >=,
    // and the symbols for and, or and not become words. && binds tighter than ||, which the added
    // parentheses make visible. Constants are reduced as well: 0x1F is 31, -2.5e1 is -25, YES is 1
    // and false is 0. In #and.x the mark must survive, or the key would be read as the operator.
    const struct {
        const char *input;
        const char *written;
    } cases[] = {
        {R"~(a = 1 and b == "x")~", R"~(a == 1 AND b == "x")~"},
        {"x == 1 and y == 2", "x == 1 AND y == 2"},
        {"1 == 1 AND (a == 1 OR b == 2)", "1 == 1 AND (a == 1 OR b == 2)"},
        {"a <> 1 || b =< 2 && !(c => 3)", "a != 1 OR (b <= 2 AND (NOT c >= 3))"},
        {"NOT (a == 1 OR b == 2)", "NOT (a == 1 OR b == 2)"},
        {R"~(name contains[CD] 'it''s')~", ""},
        {R"~(name CONTAINS[cd] 'x' AND #and.x ENDSWITH[c] "y")~", R"~(name CONTAINS[cd] "x" AND #and.x ENDSWITH[c] "y")~"},
        {"d > CAST(599529600.000000, \"NSDate\")", "d > CAST(599529600.000000, \"NSDate\")"},
        {"x == nil AND y == NULL AND z == YES AND w == false", "x == nil AND y == nil AND z == 1 AND w == 0"},
        {"n == 0x1F OR n == -2.5e1 OR n IN {1, 'a'}", R"~(n == 31 OR n == -25 OR n IN {1, "a"})~"},
        {"n BETWEEN {1, 5}", "n BETWEEN {1, 5}"},
        {"TRUEPREDICATE", "TRUEPREDICATE"},
        // Unknown escapes keep their backslash; the writer doubles every backslash.
        {R"~(f MATCHES "[\._ ]\\1\"")~", R"~(f MATCHES "[\\._ ]\\1\"")~"},
    };
    for (const auto &entry : cases) {
        QString error;
        const auto predicate = VLPredicate::parse(QString::fromUtf8(entry.input), &error);
        // An empty expected text marks input that must be refused: a doubled quote inside a quoted
        // text does not stand for one quote.
        if (!*entry.written) {
            EXPECT_FALSE(predicate) << entry.input;
            continue;
        }
        ASSERT_TRUE(predicate) << entry.input << ": " << error.toStdString();
        EXPECT_EQ(predicate->format().toStdString(), entry.written);
    }

    QString error;
    const auto escaped = VLPredicate::parse(R"~(f MATCHES "[\._ ]\\(x\\)")~", &error);
    ASSERT_TRUE(escaped);
    // The constant holds the text as the regular expression will see it. \\( has been reduced to
    // \(, while \. is no escape of the predicate language and keeps its backslash.
    EXPECT_EQ(escaped->right().constantValue().toString(), QStringLiteral(R"~([\._ ]\(x\))~"));
    const auto date = VLPredicate::parse(QStringLiteral("d == CAST(599529600.000000, \"NSDate\")"), &error);
    ASSERT_TRUE(date);
    // CAST to NSDate counts seconds from the start of 2001 in UTC. 599529600 seconds are 6939
    // days, which is 19 years with four leap days, so the result is the start of 2020.
    EXPECT_EQ(date->right().constantValue().toDateTime(), QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(Predicate, RefusedText)
{
    // Besides broken syntax, the list holds valid forms of the wider NSPredicate language that are
    // not supported here: ANY and ALL, subqueries, functions, $ variables and % placeholders. They
    // must be refused, not half understood. Also refused are a BETWEEN with one bound, an unknown
    // option letter, text left over after a full comparison, and a number too large for a double.
    for (const char *text :
         {"a ==", "", "a", "(a == 1", "a == 1)", "a == \"x", "ANY tags == \"x\"", "ALL tags == 1", "tags.@count > 1",
          "SUBQUERY(x, $y, $y == 1).@count > 0", "FUNCTION(a, 'b') == 1", "a == $x", "name == %@", "%K == 1",
          "a == 1 AND", "a === 1", "a == CAST(1, \"NSString\")", "a BETWEEN {1}", "a.b. == 1", "a ==[q] 1",
          "a == 1 b == 2", "a == 9999999999999999999999999e9999"}) {
        QString error;
        EXPECT_FALSE(VLPredicate::parse(QString::fromUtf8(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // Deep nesting ends with an error, not a stack overflow.
    QString error;
    // Parentheses, NOT and list braces can each nest, so each is driven to 100000 levels by
    // itself. The second text is well formed apart from its depth, so only a depth limit can
    // refuse it.
    EXPECT_FALSE(VLPredicate::parse(QString(100000, QLatin1Char('(')) + QStringLiteral("a == 1"), &error));
    EXPECT_FALSE(VLPredicate::parse(QString(100000, QLatin1Char('!')) + QStringLiteral("a == 1"), &error));
    EXPECT_FALSE(VLPredicate::parse(QStringLiteral("a IN ") + QString(100000, QLatin1Char('{')), &error));
}

TEST(Predicate, Semantics)
{
    // The record leaves gaps for the cases below: it has no track, no track metadata and no track
    // number, and its subtitle list is present but empty. The accent in the name serves the [c]
    // and [d] options.
    const auto video = predicateRecord(R"~({"fileURL": "/Movies/Film.720p.mkv", "audioTrackLanguages": ["eng", "und"],
        "subtitleTrackLanguages": [], "videoWidth": 1280, "metaData": {"videoKind": 9, "name": "Café",
        "actors": ["Tom Hanks"], "releaseDate": "2020-01-01T00:00:00Z"}})~");
    // A missing text is nil and not "", so it equals nil, differs from "a", and satisfies neither
    // < nor >=. The unset track is not 0, yet an unset metaData.trackNumber does compare equal to
    // 0; the table's rule for track numbers depends on that. Numbers compare by value, so 9 equals
    // 9.0, but a number never equals the text "9".
    const struct {
        const char *predicate;
        bool holds;
    } cases[] = {
        {"trackMetadata.name == nil", true},
        {"trackMetadata.name == \"\"", false},
        {"track == 0", false},
        {"metaData.name != \"a\"", true},
        {"trackMetadata.name != \"a\"", true},
        {"trackMetadata.name < \"a\" OR trackMetadata.name >= \"a\"", false},
        {"metaData.videoKind == 9", true},
        {"metaData.videoKind == \"9\"", false},
        {"metaData.videoKind == 9.0 AND videoWidth >= 1280 AND videoWidth < 1280.5", true},
        {"metaData.trackNumber = 0", true},
        {"audioTrackLanguages CONTAINS[cd] \"UND\"", true},
        {"subtitleTrackLanguages CONTAINS[cd] \"und\"", false},
        {"metaData.actors CONTAINS[cd] \"Tom\"", false},
        {"metaData.actors CONTAINS \"Tom Hanks\"", true},
        {"metaData.name CONTAINS[cd] \"FE\"", true},
        {"metaData.name CONTAINS[c] \"FE\"", false},
        {"metaData.name ==[d] \"Cafe\"", true},
        {"metaData.name LIKE[c] \"c*\" AND metaData.name LIKE \"Caf?\"", true},
        {"\"aba\" LIKE[c] \"a*a\"", true},
        {"\"a\" LIKE[c] \"a*a\"", false},
        {"metaData.name BEGINSWITH \"Ca\" AND metaData.name ENDSWITH \"é\"", true},
        {"metaData.releaseDate == CAST(599529600.000000, \"NSDate\")", true},
        {"metaData.releaseDate > CAST(599529599, \"NSDate\")", true},
        {"metaData.videoKind IN {6, 9} AND metaData.videoKind BETWEEN {9, 10}", true},
        {"NOT metaData.videoKind == 9", false},
        {"NOT (metaData.videoKind == 1 OR metaData.videoKind == 2)", true},
        {"fileURL MATCHES \".*/.+(720p|720i)\"", true},
        {"fileURL MATCHES \"720P\"", true},
        {"FALSEPREDICATE OR TRUEPREDICATE", true},
    };
    // CONTAINS on a list looks for a whole element, so "Tom" is not found in a list holding "Tom
    // Hanks", while on a text it looks for a part. "FE" is found in "Café" only with both c and d,
    // as case and accent differ. MATCHES needs no option to ignore case and may match anywhere:
    // "720P" is found inside the path.
    for (const auto &entry : cases) {
        QString error;
        const auto predicate = VLPredicate::parse(QString::fromUtf8(entry.predicate), &error);
        ASSERT_TRUE(predicate) << entry.predicate << ": " << error.toStdString();
        EXPECT_EQ(VLPredicateEvaluator::evaluate(*predicate, *video, nullptr, nullptr, &error), entry.holds)
            << entry.predicate;
        // An evaluation error also returns false, so without this check a case that expects false
        // could pass for the wrong reason.
        EXPECT_TRUE(error.isEmpty()) << entry.predicate << ": " << error.toStdString();
    }

    // Ordering a text against a number, and a key the object lacks, are errors.
    for (const char *text : {"metaData.name > 3", "foo == 1", "fileURL MATCHES \"(\"", "foo MATCHES \"x\" OR 1 == 1"}) {
        QString error;
        const auto predicate = VLPredicate::parse(QString::fromUtf8(text), &error);
        // All four texts parse; their faults show only during evaluation. That includes the
        // regular expression "(", which is compiled when it is first compared.
        ASSERT_TRUE(predicate) << text;
        // In the last text the right side of the OR is true, yet the result is false: an error on
        // one side is not covered up by the other.
        EXPECT_FALSE(VLPredicateEvaluator::evaluate(*predicate, *video, nullptr, nullptr, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(Predicate, Captures)
{
    const auto video = predicateRecord(R"~({"fileURL": "/tv/Some Show S02E05.mkv", "originalFilename": "x"})~");
    // Captures are texts, so "02" keeps its zero. In the first case the space before S02 falls
    // inside the show group, since the pattern goes straight on to [sS], so the value must have
    // been trimmed to give "Some Show". In the letter case the matches are S0 and then E0, which
    // leaves "E". An escaped parenthesis opens no group, so the quoted name after it captures
    // nothing.
    const struct {
        const char *predicate;
        bool holds;
        QMap<QString, QString> captures;
    } cases[] = {
        {R"~(fileURL MATCHES ".*/('show'.+)[sS]('season'[0-9]+)[ ._-]*[eE]('episode'[0-9]+)")~",
         true,
         {{"show", "Some Show"}, {"season", "02"}, {"episode", "05"}}},
        // The non-capturing group takes the first name entry: nothing is captured.
        {R"~(fileURL MATCHES "(?:S)('name'.+)")~", true, {}},
        // Every match is visited, case-insensitively; the last one wins.
        {R"~(fileURL MATCHES "('letter'[a-z])[0-9]")~", true, {{"letter", "E"}}},
        {R"~(fileURL MATCHES "('a'Some) " OR fileURL MATCHES "('a'Show) ('b'S02)")~",
         true,
         {{"a", "Show"}, {"b", "S02"}}},
        {R"~(fileURL MATCHES "('a'Some)" AND fileURL MATCHES "('b'nothing)")~", false, {{"a", "Some"}}},
        {R"~(fileURL MATCHES "\\('a'x\\)")~", false, {}},
    };
    for (const auto &entry : cases) {
        QString error;
        const auto predicate = VLPredicate::parse(QString::fromUtf8(entry.predicate), &error);
        ASSERT_TRUE(predicate) << entry.predicate << ": " << error.toStdString();
        VLCapturedLabels captures;
        // The OR case needs both sides to be visited even though the first one holds: "a" goes
        // from "Some" to "Show" and "b" is added. The AND case shows the reverse: "a" stays
        // captured although the predicate as a whole fails.
        EXPECT_EQ(VLPredicateEvaluator::evaluate(*predicate, *video, &captures, nullptr, &error), entry.holds)
            << entry.predicate;
        EXPECT_EQ(captures, entry.captures) << entry.predicate;
    }
    // A list is turned into text with one element per line, indented by four spaces, and a comma
    // after each but the last. A pattern compared against a list would have to allow for these
    // line breaks.
    EXPECT_EQ(VLPredicateEvaluator::formatAsString(QStringList{QStringLiteral("eng"), QStringLiteral("und")},
                                                   QStringLiteral("audioTrackLanguages")),
              QStringLiteral("(\n    eng,\n    und\n)"));
}

} // namespace
