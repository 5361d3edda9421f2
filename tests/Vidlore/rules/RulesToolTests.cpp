// vl-rules-tool as the checks use it: JSON out, {"error"} and a non-zero exit
// on failure.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The path starts from the test program's own folder, so the current directory does not matter,
// but the tool must already be built in tools beneath it.
vltest::ProcessResult rulesTool(const QStringList &arguments)
{
    return vltest::run(QCoreApplication::applicationDirPath() + QStringLiteral("/tools/vl-rules-tool"), arguments);
}

// Output that is not a JSON object gives an empty object, so a bad reply shows up as missing
// values in the checks.
QJsonObject json(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

TEST(RulesTool, PatternAndFormat)
{
    const char *record = R"({"metaData": {"show": "X", "seasonNumber": 1, "episodeNumber": 123}})";
    auto result = rulesTool({QStringLiteral("pattern"), QStringLiteral("{show} S{seasonNumber|pad}E{episodeNumber|pad}.m4v"),
                             QString::fromLatin1(record)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(json(result).value(QStringLiteral("text")).toString(), QStringLiteral("X S01E123.m4v"));

    // An unknown label is no failure: its name goes into the text, and the warning goes to
    // standard error, apart from the JSON.
    result = rulesTool({QStringLiteral("pattern"), QStringLiteral("{foo}"), QStringLiteral("{}")});
    EXPECT_EQ(json(result).value(QStringLiteral("text")).toString(), QStringLiteral("foo"));
    EXPECT_TRUE(result.err.contains("No keypath for foo found!"));

    // Naming a type adds the formatting step, which refuses a relative destination. The error is
    // still JSON on standard output.
    result = rulesTool({QStringLiteral("pattern"), QStringLiteral("--type"), QStringLiteral("destination"),
                        QStringLiteral("relative/{show}"), QString::fromLatin1(record)});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(json(result).value(QStringLiteral("error")).toString(), QStringLiteral("Failed to format value"));

    result = rulesTool({QStringLiteral("format"), QStringLiteral("seasonNumber"), QStringLiteral("2*3")});
    EXPECT_EQ(json(result).value(QStringLiteral("value")).toInt(), 6);
}

TEST(RulesTool, CatalogueRowsPerState)
{
    // The number of rows depends on the state, and an unknown state has none. A change to the
    // catalogue means changing these counts.
    const std::pair<const char *, int> states[] = {
        {"VideoLoaded", 82}, {"VideoMetadataDidChange", 82}, {"VideoProcessingFinished", 1}, {"Foo", 0}};
    for (const auto &[state, rows] : states) {
        const auto result = rulesTool({QStringLiteral("catalogue"), QStringLiteral("--state"), QString::fromLatin1(state)});
        EXPECT_EQ(json(result).value(QStringLiteral("rows")).toArray().size(), rows) << state;
    }
}

TEST(RulesTool, NameParseFromStandardInput)
{
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tools/vl-rules-tool"),
                  {QStringLiteral("name-parse")});
    // Each input line is one file name, and each gives one line of JSON in the same order.
    process.write("[ANBU]_Princess_Lover!_-_01_[2048A39A].mkv\nSome.Show.S01E02.720p.mkv\n");
    // Ends the tool's input; a program that reads to the end would otherwise keep waiting.
    process.closeWriteChannel();
    // The wait is bounded, so a hung tool fails the test and does not block the run.
    ASSERT_TRUE(process.waitForFinished(vltest::remainingMs()));
    // Trimming removes the final line break, which would otherwise split off an empty third entry.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // Each field is an array, even with a single value, so the first entry is taken.
    EXPECT_EQ(first.value(QStringLiteral("release_group")).toArray().first().toString(), QStringLiteral("ANBU"));
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    // The dots of the file name come back as spaces in the title.
    EXPECT_EQ(second.value(QStringLiteral("anime_title")).toArray().first().toString(), QStringLiteral("Some Show"));
}

TEST(RulesTool, FailuresAreJSONErrors)
{
    // Covers a missing and an unknown command, a record that does not exist or cannot be parsed,
    // an unknown type, and text that a known type refuses.
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("nosuch")},
        {QStringLiteral("pattern"), QStringLiteral("{x}"), QStringLiteral("/no/such/record.json")},
        {QStringLiteral("pattern"), QStringLiteral("{x}"), QStringLiteral("{not json")},
        {QStringLiteral("format"), QStringLiteral("nosuchtype"), QStringLiteral("1")},
        {QStringLiteral("format"), QStringLiteral("rating"), QStringLiteral("five")},
    };
    for (const QStringList &arguments : bad) {
        const auto result = rulesTool(arguments);
        // The exit code is 1 for each of these causes; only the error text can tell them apart.
        EXPECT_EQ(result.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(json(result).contains(QStringLiteral("error"))) << arguments.join(' ').toStdString();
    }
}

} // namespace
