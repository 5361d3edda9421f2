/*
 * Runs the command line tool's mp4 commands on a generated movie and compares the printed text and
 * exit codes. One test reads properties, changes two of them and reads them back through the tool;
 * the other asks for damage on an intact, a missing and a broken file. Both start from
 * makeFixture, whose encoder settings determine the expected values.
 */
#include "Mp4TestUtil.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QString prop(const QString &path, const QString &track, const QString &property)
{
    const vltest::ProcessResult r = vltest::runTool({"--no-sink", "mp4", "prop", path, track, property});
    return QString::fromUtf8(r.out).trimmed();
}

QString makeFixture(const vltest::TempDir &dir)
{
    const QString srt = dir.path(QStringLiteral("s.srt"));
    // The single cue gives the movie a subtitle track, which mov_text stores as a tx3g sample
    // entry.
    mp4test::writeFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const QString path = dir.path(QStringLiteral("fx.m4v"));
    // The order of the -map options sets the track ids the tests use: 1 is the video, 2 and 3 are
    // audio and 4 is the subtitle track.
    EXPECT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-i", srt, "-map", "0", "-map", "1",
                                "-map", "2", "-map", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high",
                                "-level", "4.0", "-vf", "setsar=4/3", "-c:a", "aac", "-c:s", "mov_text", path}));
    return path;
}

// The property paths and values the framework relies on, as the tool prints them.
TEST(Mp4ToolTest, PropertiesReadAsTheFrameworkExpects)
{
    vltest::TempDir dir;
    const QString path = makeFixture(dir);
    // This is the identity matrix: 00010000 is 1.0 in 16.16 fixed point, and the last entry is 1.0
    // in 2.30, hence 40000000.
    EXPECT_EQ(prop(path, "1", "tkhd.matrix"),
              QStringLiteral("00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000"));
    // Both spellings must work, and below the value is set as layer and read back as Layer.
    EXPECT_EQ(prop(path, "1", "tkhd.Layer"), QStringLiteral("0"));
    EXPECT_EQ(prop(path, "1", "tkhd.layer"), QStringLiteral("0"));
    // High profile has the number 100, and level 4.0 is stored times ten, as 40.
    EXPECT_EQ(prop(path, "1", "mdia.minf.stbl.stsd.*[0].avcC.AVCProfileIndication"), QStringLiteral("100"));
    EXPECT_EQ(prop(path, "1", "mdia.minf.stbl.stsd.*[0].avcC.AVCLevelIndication"), QStringLiteral("40"));
    EXPECT_EQ(prop(path, "1", "mdia.minf.stbl.stsd.*.pasp.hSpacing"), QStringLiteral("4"));
    EXPECT_EQ(prop(path, "1", "mdia.minf.stbl.stsd.*.pasp.vSpacing"), QStringLiteral("3"));
    EXPECT_EQ(prop(path, "4", "mdia.minf.stbl.stsd.tx3g.fontSize"), QStringLiteral("16"));
    EXPECT_EQ(prop(path, "4", "mdia.minf.stbl.stsd.tx3g.verticalJustification"), QStringLiteral("255"));
    EXPECT_EQ(prop(path, "4", "mdia.minf.stbl.stsd.tx3g.fontID"), QStringLiteral("1"));
    // Track 0 addresses the movie itself, so the path starts at moov.
    EXPECT_EQ(prop(path, "0", "moov.mvhd.timeScale"), QStringLiteral("1000"));

    const vltest::ProcessResult dump = vltest::runTool({"--no-sink", "mp4", "dump", path});
    const QString tree = QString::fromUtf8(dump.out);
    for (const char *type : {"\"avcC\"", "\"pasp\"", "\"esds\"", "\"ftab\"", "\"stco\""})
        EXPECT_TRUE(tree.contains(QLatin1String(type))) << type;

    ASSERT_EQ(vltest::runTool({"mp4", "set", path, "1", "tkhd.layer", "1"}).exitCode, 0);
    ASSERT_EQ(vltest::runTool({"mp4", "set", path, "2", "tkhd.alternate_group", "1"}).exitCode, 0);
    EXPECT_EQ(prop(path, "1", "tkhd.Layer"), QStringLiteral("1"));
    EXPECT_EQ(prop(path, "2", "tkhd.alternate_group"), QStringLiteral("1"));
    EXPECT_TRUE(vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a", "-f", "null", "-"}).err.isEmpty());
}

TEST(Mp4ToolTest, DamagedAnswersPerFile)
{
    vltest::TempDir dir;
    const QString path = makeFixture(dir);
    const auto damaged = [](const QString &file) {
        return QString::fromUtf8(vltest::runTool({"--no-sink", "mp4", "damaged", file}).out).trimmed();
    };
    EXPECT_EQ(damaged(path), QStringLiteral("false"));
    // A file that does not exist counts as damaged.
    EXPECT_EQ(damaged(dir.path(QStringLiteral("missing.m4v"))), QStringLiteral("true"));
    QByteArray bytes = mp4test::readFile(path);
    const qsizetype trak = bytes.indexOf("trak") - 4;
    ASSERT_GT(trak, 0);
    // The trak now claims almost 4 GiB, far more than its parent or the file holds.
    bytes.replace(trak, 4, QByteArray::fromHex("FFFFFF00"));
    const QString broken = dir.path(QStringLiteral("broken.m4v"));
    ASSERT_TRUE(mp4test::writeFile(broken, bytes));
    EXPECT_EQ(damaged(broken), QStringLiteral("true"));
    EXPECT_EQ(damaged(path), QStringLiteral("false"));
    const vltest::ProcessResult r = vltest::runTool({"mp4", "damaged", broken});
    EXPECT_TRUE(r.err.contains("invalid atom size"));
}

} // namespace
