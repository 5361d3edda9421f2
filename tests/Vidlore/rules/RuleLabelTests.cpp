/*
 * Follows a rule pattern from its text to a finished value. VLRuleLabel splits a label into a key
 * path and a chain of functions, and VLRuleLabelFunctions runs one function by name on a value.
 * VLRulePatternProcessor ties the two together: it replaces the labels in a pattern with captured
 * texts or with values of a VLRuleRecord, and can then format the text for an action type. A
 * failed function or formatting gives an invalid QVariant, with the reason written through the
 * error pointer.
 */
#include "rules/labels/VLRuleLabel.h"
#include "rules/labels/VLRuleLabelFunctions.h"
#include "rules/labels/VLRulePatternProcessor.h"
#include "rules/target/VLRuleRecord.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Separates a function's name from its arguments, and the arguments from each other. It is
// invisible in most editors, so the tests join it in by name.
const QString IS = QString(QChar(0x2063));
// Separates the functions of a label, with the same meaning as the pipe.
const QString LS = QString(QChar(0x2028));

TEST(RuleLabel, ParsesKeyPathsAndFunctions)
{
    EXPECT_EQ(VLRuleLabel::initWithString(QStringLiteral("name")).keyPath(), QStringLiteral("name"));
    EXPECT_EQ(VLRuleLabel::initWithString(QStringLiteral("{name}")).keyPath(), QStringLiteral("name"));
    // Without the closing brace the text is no label, so the brace stays part of the name.
    EXPECT_EQ(VLRuleLabel::initWithString(QStringLiteral("{name")).name(), QStringLiteral("{name"));

    const VLRuleLabel nested = VLRuleLabel::initWithString(QStringLiteral("{a.b.c}"));
    // The last dot splits the path: a.b is the base and c the name.
    EXPECT_EQ(nested.keyPathBase(), QStringLiteral("a.b"));
    EXPECT_EQ(nested.name(), QStringLiteral("c"));
    EXPECT_EQ(nested.keyPath(), QStringLiteral("a.b.c"));

    const VLRuleLabel two = VLRuleLabel::initWithString("{movieMetadata.name|lower|replace" + IS + " " + IS + "_}");
    // The checks below index the second function, so the test must stop here if it is absent.
    ASSERT_EQ(two.functions().size(), 2);
    EXPECT_EQ(two.keyPathBase(), QStringLiteral("movieMetadata"));
    EXPECT_EQ(two.functions()[1].name(), QStringLiteral("replace"));
    // The single space survives as an argument; arguments are not trimmed.
    EXPECT_EQ(two.functions()[1].arguments(), QStringList({QStringLiteral(" "), QStringLiteral("_")}));
    const VLRuleLabel lineSeparated = VLRuleLabel::initWithString("{movieMetadata.name" + LS + "lower" + LS + "replace" + IS
                                                                  + " " + IS + "_}");
    // The parsed functions are equal whichever separator the text used.
    EXPECT_EQ(lineSeparated.functions(), two.functions());

    // A pipe with nothing after it still adds a function, one with a null name.
    EXPECT_TRUE(VLRuleLabel::initWithString(QStringLiteral("{name|}")).functions()[0].name().isNull());
    const VLRuleLabel emptyName = VLRuleLabel::initWithString(QStringLiteral("{|lower}"));
    EXPECT_EQ(emptyName.name(), QString());
    EXPECT_EQ(emptyName.functions()[0].name(), QStringLiteral("lower"));
}

TEST(RuleLabel, EmptyArgumentsAndTokenTextRoundTrip)
{
    // Two separators in a row hold an empty first argument, which keeps b in second place.
    EXPECT_EQ(VLRuleLabel::initWithString("{x|replace" + IS + IS + "b}").functions()[0].arguments(),
              QStringList({QString(), QStringLiteral("b")}));
    // A trailing separator is an empty last argument ("replace with nothing").
    const VLRuleLabel trailing = VLRuleLabel::initWithString("{x|replace" + IS + "a" + IS + "}");
    EXPECT_EQ(trailing.functions()[0].arguments(), QStringList({QStringLiteral("a"), QString()}));
    // Writing the label out must keep the trailing empty argument, or reading it again would leave
    // replace one argument short.
    EXPECT_EQ(VLRuleLabel::initWithString(trailing.tokenString()).functions(), trailing.functions());

    // The token text uses the line separator even if the label was read with a pipe.
    EXPECT_EQ(VLRuleLabel::initWithString(QStringLiteral("{show|clean}")).tokenString(), "{show" + LS + "clean}");
}

// One call by function name. The value's QVariant type matters as much as its content, since a
// function may accept a number and refuse the same digits as text.
struct FunctionCase {
    const char *function;
    QStringList arguments;
    QVariant value;
    QVariant expected; // invalid: the function fails
};

// The type of the value decides whether a function applies: lower works through a list item by
// item, while camelCase fails on one, and pad takes the number 7 but not the text 7.
TEST(RuleLabelFunctions, CallsByNameOnEachValueType)
{
    // A one-digit month and day show that the date functions do not pad: March gives 3, not 03.
    const QDateTime firstOfMarch(QDate(2019, 3, 1), QTime(12, 0));
    // advancedPad to width 4 with ab puts three characters before x by repeating the pad text,
    // giving abax; an empty pad text changes nothing, and widths of -1 and 4097 fail. limit first
    // splits text at commas and trims the parts; 0 means no limit, and a limit above the length
    // keeps the whole list. strip cuts only the last extension and leaves a name whose sole dot
    // comes first. replace needs both arguments, and an empty search text leaves the value as it
    // is.
    const std::vector<FunctionCase> cases = {
        {"lower", {}, QStringList({"A", "B"}), QStringList({"a", "b"})},
        {"capitalize", {}, QStringLiteral("jean-luc PICARD"), QStringLiteral("Jean-luc Picard")},
        {"camelCase", {}, QStringList({"a"}), QVariant()},
        {"llamaCase", {}, QStringLiteral("My Movie Title"), QStringLiteral("myMovieTitle")},
        {"pad", {}, 7, QStringLiteral("07")},
        {"pad", {}, QVariant::fromValue(quint64(123)), QStringLiteral("123")},
        {"pad", {}, QStringLiteral("7"), QVariant()},
        {"advancedPad", {"3", "0"}, 7, QStringLiteral("007")},
        {"advancedPad", {"4", "ab"}, QStringLiteral("x"), QStringLiteral("abax")},
        {"advancedPad", {"4", ""}, QStringLiteral("x"), QStringLiteral("x")},
        {"advancedPad", {"4097", "0"}, QStringLiteral("x"), QVariant()},
        {"advancedPad", {"-1", "0"}, QStringLiteral("x"), QVariant()},
        {"limit", {"2"}, QStringLiteral("a, b , c"), QStringList({"a", "b"})},
        {"limit", {"0"}, QStringLiteral("a, b , c"), QStringList({"a", "b", "c"})},
        {"limit", {"9"}, QStringList({"a", "b"}), QStringList({"a", "b"})},
        {"strip", {}, QStringLiteral("Movie.Name.mkv"), QStringLiteral("Movie.Name")},
        {"strip", {}, QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {"replace", {"a"}, QStringLiteral("abc"), QVariant()},
        {"replace", {"", "x"}, QStringLiteral("abc"), QStringLiteral("abc")},
        {"replace", {".", " "}, QStringLiteral("a.b.c"), QStringLiteral("a b c")},
        {"year", {}, firstOfMarch, QStringLiteral("2019")},
        {"month", {}, firstOfMarch, QStringLiteral("3")},
        {"day", {}, firstOfMarch, QStringLiteral("1")},
        {"anitomy", {"episode_number"}, QStringLiteral("[Group] Show - 07 [720p].mkv"), QStringLiteral("07")},
        {"anitomy", {"episode"}, QStringLiteral("[Group] Show - 07 [720p].mkv"), QVariant()},
        {"nosuch", {}, QStringLiteral("x"), QVariant()},
    };
    const VLRuleLabelFunctions &functions = VLRuleLabelFunctions::sharedInstance();
    // Adding or removing a label function means changing this count.
    EXPECT_EQ(functions.functions().size(), 18);
    for (const FunctionCase &c : cases) {
        const QVariant result = functions.executeRuleLabelFunction(
            VLRuleLabelFunction(QString::fromLatin1(c.function), c.arguments), c.value);
        EXPECT_EQ(result, c.expected) << c.function << " " << c.arguments.join(',').toStdString() << " on "
                                      << c.value.toString().toStdString();
    }
}

TEST(RuleLabelFunctions, ErrorMessagesNameTheFunctionAndOperation)
{
    const VLRuleLabelFunctions &functions = VLRuleLabelFunctions::sharedInstance();
    QString error;
    // An unknown name, a wrong number of arguments and an unsuitable value type each have their
    // own message.
    functions.executeRuleLabelFunction(VLRuleLabelFunction(QStringLiteral("foo")), QStringLiteral("x"), &error);
    EXPECT_EQ(error, QStringLiteral("Failed to find selector for label function foo!"));
    functions.executeRuleLabelFunction(VLRuleLabelFunction(QStringLiteral("replace"), {QStringLiteral("a")}),
                                       QStringLiteral("abc"), &error);
    // This message starts with the value and names the operation behind the function, not the
    // label name replace.
    EXPECT_EQ(error, QStringLiteral("abc invalid number of arguments for action "
                                    "stringByReplacingOccurrencesOfString:withString:!"));
    functions.executeRuleLabelFunction(VLRuleLabelFunction(QStringLiteral("pad")), QStringLiteral("7"), &error);
    // pad exists, but not for text, so the message differs from the one for an unknown function.
    EXPECT_EQ(error, QStringLiteral("7 does not respond to selector with name pad!"));
}

// JSON that cannot be read fails the running test with the reader's message. The caller owns the
// record and must keep it alive while the processor uses it by reference.
std::unique_ptr<VLRuleRecord> record(const char *json)
{
    QString error;
    auto result = VLRuleRecord::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(result) << error.toStdString();
    return result;
}

TEST(RulePatternProcessor, ReplacesLabelsFromCapturesTypesAndKeyPaths)
{
    const auto video = record(R"({"fileURL": "/tv/Some.Show.S01E02.720p.mkv", "fileName": "Out.m4v",
        "metaData": {"show": "X", "seasonNumber": 1, "episodeNumber": 123, "name": "Heat"},
        "movieMetadata": {"name": "File Name"}})");
    // The record has a show of its own, X, so the result Captured proves that a capture wins over
    // the metadata.
    const VLCapturedLabels captures{{QStringLiteral("show"), QStringLiteral("Captured")}};
    // pad widens 1 to 01 but leaves 123 whole. An unknown key such as foo leaves its bare name,
    // whereas a known key without a value, such as releaseDate, leaves nothing, hence the empty
    // parentheses. Empty or unclosed braces are copied unchanged.
    struct Case {
        const char *pattern;
        const VLCapturedLabels *captures;
        const char *text;
    } cases[] = {
        {"{show} S{seasonNumber|pad}E{episodeNumber|pad}.m4v", nullptr, "X S01E123.m4v"},
        {"{show}", &captures, "Captured"},
        {"{foo}", nullptr, "foo"},
        {"{fileName}", nullptr, "Out.m4v"},
        {"{originalFilename|strip}", nullptr, "Some.Show.S01E02.720p"},
        {"{movieMetadata.name|upper}", nullptr, "FILE NAME"},
        {"{name} ({releaseDate|year})", nullptr, "Heat ()"},
        {"{preset} {script} {removeChapters}", nullptr, "preset script removeChapters"},
        {"{} {name", nullptr, "{} {name"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_EQ(VLRulePatternProcessor::substitutedText(QString::fromUtf8(c.pattern), QString(), *video, c.captures,
                                                          &error),
                  QString::fromUtf8(c.text))
            << c.pattern;
    }
}

TEST(RulePatternProcessor, FormatsByActionTypeAndGuardsPaths)
{
    const auto video = record(R"({"metaData": {"show": "AC/DC", "seasonNumber": 2},
        "movieMetadata": {"name": ".."}})");
    QString error;
    // Labels are replaced before the text is evaluated: 2*3 is built first, then gives 6.
    EXPECT_EQ(VLRulePatternProcessor::processCapturedStrings(QStringLiteral("{seasonNumber}*3"),
                                                             QStringLiteral("seasonNumber"), *video, nullptr, &error),
              QVariant::fromValue(qint64(6)));
    // A slash inside a value becomes a hyphen, so a show name cannot add a folder to the path.
    EXPECT_EQ(VLRulePatternProcessor::processCapturedStrings(QStringLiteral("{show} - {seasonNumber}.m4v"),
                                                             QStringLiteral("fileName"), *video, nullptr, &error),
              QStringLiteral("AC-DC - 2.m4v"));
    // Slashes written in the pattern itself still separate folders.
    EXPECT_EQ(VLRulePatternProcessor::processCapturedStrings(QStringLiteral("/Videos/{show}/Season {seasonNumber}"),
                                                             QStringLiteral("destination"), *video, nullptr, &error),
              QUrl::fromLocalFile(QStringLiteral("/Videos/AC-DC/Season 2")));

    // A destination must be absolute, and no part may be a double dot, whether it comes from a
    // value or from the pattern.
    for (const char *destination : {"Videos/{show}", "/Videos/{movieMetadata.name}", "/Videos/../{show}"}) {
        // Cleared each round so that a message from the round before cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(VLRulePatternProcessor::processCapturedStrings(QString::fromUtf8(destination),
                                                                    QStringLiteral("destination"), *video, nullptr, &error)
                         .isValid())
            << destination;
        EXPECT_EQ(error, QStringLiteral("Failed to format value")) << destination;
    }
    // Script source keeps its braces.
    EXPECT_EQ(VLRulePatternProcessor::processCapturedStrings(QStringLiteral("set x to {1, 2} & {show}"),
                                                             QStringLiteral("script"), *video, nullptr, &error),
              QStringLiteral("set x to {1, 2} & {show}"));
    // The plain number formatter refuses text that is no number.
    error.clear();
    EXPECT_FALSE(VLRulePatternProcessor::processCapturedStrings(QStringLiteral("{show}"), QStringLiteral("rating"),
                                                                *video, nullptr, &error)
                     .isValid());
    EXPECT_EQ(error, QStringLiteral("Failed to format value"));
}

TEST(RulePatternProcessor, TextOfValues)
{
    EXPECT_EQ(VLRulePatternProcessor::textForValue(QVariant()), QString(""));
    // Halves round to the even neighbour: 4.5 gives 4 and 5.5 gives 6. VLNumberFormatter cuts the
    // fraction off instead.
    EXPECT_EQ(VLRulePatternProcessor::textForValue(4.5), QStringLiteral("4"));
    EXPECT_EQ(VLRulePatternProcessor::textForValue(5.5), QStringLiteral("6"));
    EXPECT_EQ(VLRulePatternProcessor::textForValue(QStringList({"a", "b"})), QStringLiteral("a, b"));
    // A local file URL becomes a plain path, with its space unescaped.
    EXPECT_EQ(VLRulePatternProcessor::textForValue(QUrl::fromLocalFile(QStringLiteral("/a b/c"))),
              QStringLiteral("/a b/c"));
}

} // namespace
