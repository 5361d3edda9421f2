/*
 * Runs the command-line tool as a separate process and checks the files it leaves with outside
 * programs, so a mistake shared by the library's own writer and reader would still show. Each test
 * makes its input in a temporary folder, runs `update` or `convert`, then looks at the exit code,
 * the JSON on standard output, the messages on standard error and the resulting file. The tests
 * share no state.
 */
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The tool's JSON report comes from standard output alone; the messages are on standard error.
// Output that is not JSON gives an empty object, so the comparisons with an expected value then
// fail.
QJsonObject parse(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

} // namespace

TEST(UpdateCommandTest, TitleChaptersAndOptimiseAsAtomicParsleyAndFfprobeSeeThem)
{
    if (!vltest::haveProgram(QStringLiteral("AtomicParsley")))
        GTEST_SKIP() << "AtomicParsley is not installed";
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("clip.m4v"));
    ASSERT_TRUE(updatetest::makeMovie(path, 100, QStringLiteral("16x16"), 1));
    const QString chapters = dir.path(QStringLiteral("chapters.txt"));
    QFile file(chapters);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The third chapter starts at 120 s in a movie of 100 s, to see what becomes of a chapter past
    // the end.
    file.write("00:00:00.000 One\n00:01:00.000 Two\n00:02:00.000 Three\n");
    file.close();
    // Taken before the tool runs, because the update writes into this same path.
    const std::string packets = updatetest::packetChecksums(path);

    const auto result = vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
                                         QStringLiteral("--title"), QStringLiteral("New"), QStringLiteral("--chapters"),
                                         chapters, QStringLiteral("--optimize"), path});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(parse(result).value(QStringLiteral("status")).toInt(), 5);

    const QString tags = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-t")}).out);
    EXPECT_TRUE(tags.contains(QStringLiteral("\"\u00a9nam\" contains: New"))) << tags.toStdString();
    const QString tree = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-T")}).out);
    // Optimising puts the index ahead of the media, so a player can start before it has the whole
    // file.
    EXPECT_LT(tree.indexOf(QStringLiteral("Atom moov")), tree.indexOf(QStringLiteral("Atom mdat"))) << tree.toStdString();
    EXPECT_EQ(updatetest::packetChecksums(path), packets);
    const auto probe = vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                               QStringLiteral("-show_entries"),
                                                               QStringLiteral("chapter=start_time,end_time"),
                                                               QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // One lasts until Two starts at 60 s, Two is ended by the movie at 100 s, and Three at 120 s
    // is left out.
    EXPECT_EQ(QString::fromUtf8(probe.out).simplified(), QStringLiteral("0.000000,60.000000 60.000000,100.000000"));
}

TEST(UpdateCommandTest, FileThatCannotBeUpdatedReportsTheFallbackAndConvertsOnlyWithADestination)
{
    vltest::TempDir dir;
    const QString mp4 = dir.path(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(mp4));
    const QString mkv = dir.path(QStringLiteral("clip.mkv"));
    // The streams are copied, so only the container differs from a file that can be updated.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), mp4, QStringLiteral("-c"), QStringLiteral("copy"), mkv}));
    const QByteArray before = [&] { QFile f(mkv); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    const auto refused = vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"),
                                          QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"), QStringLiteral("X"), mkv});
    // With no destination the tool may not convert: it exits with an error, says why in the text
    // and the JSON, and leaves the source byte for byte as it was.
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("fell back to a conversion")) << refused.err.toStdString();
    EXPECT_TRUE(parse(refused).value(QStringLiteral("fellBack")).toBool());
    QFile unchanged(mkv);
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), before);

    // Naming the source as the destination does not count as giving one.
    const auto ontoItself = vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"),
                                             QStringLiteral("VLPresetUpdate"), mkv, mkv});
    EXPECT_NE(ontoItself.exitCode, 0);

    // A destination of its own lets the conversion run; the report still says that it fell back,
    // though the exit code is now 0.
    const QString converted = dir.path(QStringLiteral("converted.m4v"));
    const auto conversion = vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"),
                                             QStringLiteral("VLPresetUpdate"), mkv, converted});
    EXPECT_TRUE(parse(conversion).value(QStringLiteral("fellBack")).toBool());
    EXPECT_EQ(conversion.exitCode, 0) << conversion.err.toStdString();
    EXPECT_TRUE(QFileInfo(converted).size() > 0);
}

TEST(UpdateCommandTest, ConversionWithOptimiseEndsWithMoovFirst)
{
    vltest::TempDir dir;
    const QString input = dir.path(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(input));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const auto result = vltest::runTool({QStringLiteral("convert"), QStringLiteral("--preset"),
                                         QStringLiteral("VLPresetPassthrough"), QStringLiteral("--optimize"), input, output});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString() << result.out.toStdString();
    const QStringList boxes = updatetest::topLevelBoxes(output);
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
    // The listing takes in hidden entries, so a temporary file left by the optimising pass would
    // fail this. entryList sorts by name, hence the fixed order.
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("out.m4v")}));
}
