// Sources whose timing jumps, as a damaged or spliced recording's may: a 2 s
// movie whose sound or picture jumps by a day, many times, or past what 32
// bits of its time scale hold, in MP4 and in Matroska (whose header then
// declares the jumped length too). vlmedia-tool converts each, with a bound
// on its memory and processor time, into an output that ffprobe reads as
// long as the source plays, and says which track was joined. A gap the file
// does justify (a minute's hole in the sound of a 3-minute movie) is filled,
// not joined; a file whose content runs far past what its headers declare is
// stopped with the reason.
#include "TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Probed {
    double seconds = 0;      // the format's duration
    double longestTrack = 0; // the longest stream's
};

Probed probe(const QString &file)
{
    const vltest::ProcessResult r =
        vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration:stream=duration", "-of",
                                                "json", file});
    const QJsonObject json = QJsonDocument::fromJson(r.out).object();
    Probed probed;
    probed.seconds = json.value("format").toObject().value("duration").toString().toDouble();
    for (const QJsonValue &stream : json.value("streams").toArray())
        probed.longestTrack = std::max(probed.longestTrack, stream.toObject().value("duration").toString().toDouble());
    return probed;
}

bool makeHostile(const QStringList &arguments)
{
    return vltest::run(QStringLiteral("python3"),
                       QStringList{QStringLiteral(VL_TEST_SOURCE_DIR "/support/make-hostile-files.py")} + arguments)
               .exitCode
        == 0;
}

// A movie of `seconds` s of picture and AAC sound without edit lists, so
// that FFmpeg shows every sample of a track its time table times.
bool makeMovie(const QString &path, int seconds)
{
    const QString duration = QString::number(seconds);
    return vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + duration, "-f", "lavfi", "-i",
                           "sine=duration=" + duration, "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-c:a",
                           "aac", "-shortest", "-use_editlist", "0", path});
}

} // namespace

TEST(ConvertTimingJumpsEndToEndTest, JumpsAreJoinedAndTheOutputLastsAsLongAsTheSource)
{
    vltest::TempDir dir;
    const QString movie = dir.path("movie.mp4");
    ASSERT_TRUE(makeMovie(movie, 2));
    const struct {
        const char *name;
        QStringList making; // make-hostile-files.py timing-jumps IN OUT + these
        bool matroska;      // remuxed into Matroska, which declares the jumped length
        const char *preset;
        const char *joined; // the track the warning names
    } cases[] = {
        {"one jump of a day", {"86000", "1"}, false, "VLPresetPassthrough", "Audio Track"},
        {"twenty jumps", {"86000", "20"}, false, "VLPresetPassthrough", "Audio Track"},
        {"twenty jumps, encoded", {"86000", "20"}, false, "VLPresetApple480p", "Audio Track"},
        // 2 x 90,000 s at 44.1 kHz: 7.9 billion, past 32 bits; the headers
        // declare it, so only the fixed bound joins it.
        {"past 32 bits, declared", {"90000", "2", "soun", "declared"}, false, "VLPresetPassthrough", "Audio Track"},
        {"picture jumps", {"86000", "3", "vide"}, false, "VLPresetPassthrough", "Video Track"},
        {"Matroska, many jumps", {"86000", "20"}, true, "VLPresetPassthrough", "Audio Track"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(QRegularExpression("[^a-z0-9]+"), "-");
        const QString jumping = dir.path(name + ".mp4");
        ASSERT_TRUE(makeHostile(QStringList{"timing-jumps", movie, jumping} + c.making));
        QString source = jumping;
        if (c.matroska) {
            source = dir.path(name + ".mkv");
            ASSERT_TRUE(vltest::ffmpeg({"-i", jumping, "-map", "0", "-c", "copy", source}));
            EXPECT_GT(probe(source).seconds, 86000);
        }
        const QString output = dir.path(name + ".m4v");
        // Without the joins the first takes 100 MB and the second 2 GB of
        // memory, and minutes.
        const vltest::ProcessResult r =
            vltest::runToolBounded({"convert", "--preset", c.preset, source, output}, 900ll << 20, 60);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
        const QJsonObject result = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(result.value("status").toInt(), 5);
        const QStringList warnings = result.value("warnings").toVariant().toStringList();
        ASSERT_EQ(warnings.size(), 1) << r.out.constData();
        EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Timing corrected: ") + c.joined)) << warnings.first().toStdString();
        EXPECT_TRUE(warnings.first().contains("it was joined across the jump")) << warnings.first().toStdString();
        const Probed converted = probe(output);
        EXPECT_NEAR(converted.seconds, 2.0, 0.3);
        EXPECT_LT(converted.longestTrack, 2.3);
        EXPECT_LT(QFileInfo(output).size(), 200 * 1024);
    }
}

TEST(ConvertTimingJumpsEndToEndTest, AGapTheFileJustifiesIsFilledAndALyingDurationStopsTheConversion)
{
    vltest::TempDir dir;
    const QString movie = dir.path("movie.mp4");
    ASSERT_TRUE(makeMovie(movie, 180));

    // A minute without sound in the middle of three, declared: filled with
    // silence, so that the sound after it keeps its place.
    const QString hole = dir.path("hole.mp4");
    ASSERT_TRUE(makeHostile({"timing-jumps", movie, hole, "60", "1", "soun", "declared"}));
    const QString filled = dir.path("filled.m4v");
    const vltest::ProcessResult kept = vltest::runToolBounded({"convert", "--preset", "VLPresetPassthrough", hole, filled});
    ASSERT_EQ(kept.exitCode, 0) << kept.out.constData() << kept.err.right(2000).constData();
    EXPECT_FALSE(QJsonDocument::fromJson(kept.out).object().contains("warnings")) << kept.out.constData();
    EXPECT_NEAR(probe(filled).longestTrack, 240.0, 0.5);

    // Three minutes of sound and picture whose headers all declare 2 s: no
    // gap to join, and an output far longer than declared is stopped.
    const QString lying = dir.path("lying.mp4");
    ASSERT_TRUE(makeHostile({"timing-jumps", movie, lying, "0", "0", "soun", "declared=2"}));
    const QString stopped = dir.path("stopped.m4v");
    const vltest::ProcessResult refused =
        vltest::runToolBounded({"convert", "--preset", "VLPresetPassthrough", lying, stopped});
    EXPECT_EQ(refused.exitCode, 1) << refused.out.constData();
    const QJsonObject result = QJsonDocument::fromJson(refused.out).object();
    EXPECT_EQ(result.value("status").toInt(), 6);
    EXPECT_TRUE(result.value("error").toString().startsWith(
        "The conversion was stopped: its output would run to 63 s and more, much longer than the 2.0 s its source "
        "declares"))
        << refused.out.constData();
    EXPECT_FALSE(QFileInfo::exists(stopped));
}

TEST(ConvertTimingJumpsEndToEndTest, SoundGapsEachUnderTheBoundAreFilledOnlyUpToItInAll)
{
    // Sound whose gaps are each shorter than the fixed bound (and than what
    // the file declares) but add up to hours: filled until the silence of
    // the whole conversion reaches the bound, joined from there on and told,
    // whatever the samples' durations lead the reading to believe.
    vltest::TempDir dir;
    const QStringList sevenSeconds{"-f",     "lavfi",   "-i",      "testsrc=size=160x120:rate=30:duration=7",
                                   "-f",     "lavfi",   "-i",      "sine=duration=7",
                                   "-c:v",   "libx264", "-preset", "ultrafast",
                                   "-g",     "10",      "-c:a",    "aac"};
    const QStringList tenSeconds = QStringList(sevenSeconds).replaceInStrings("duration=7", "duration=10");
    const struct {
        const char *name;
        QStringList making;
        bool pictureJumps; // its picture keeps its own (kept) gaps
    } cases[] = {
        // 20 jumps of 3000 s (Matroska times in milliseconds); the header
        // declares the 63,007 s they add up to.
        {"sound jumps 20 times, declared", sevenSeconds + QStringList{"-bsf:a", "setts=ts=PTS+trunc(N/14)*3000000"},
         false},
        // Picture and sound jump; no duration declared.
        {"both jump, undeclared",
         sevenSeconds + QStringList{"-bsf:v", "setts=ts=PTS+trunc(N/10)*3000000", "-bsf:a",
                                    "setts=ts=PTS+trunc(N/14)*3000000", "-live", "1"},
         true},
        // Every packet of sound 22 s after the last, 431 small jumps; no
        // duration declared.
        {"sound 22 s apart at every packet, undeclared",
         tenSeconds + QStringList{"-bsf:a", "setts=ts=PTS+N*0.5/TB", "-live", "1"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(QRegularExpression("[^a-z0-9]+"), "-");
        const QString source = dir.path(name + ".mkv");
        ASSERT_TRUE(vltest::ffmpeg(c.making + QStringList{"-f", "matroska", source}));
        const QString output = dir.path(name + ".m4v");
        const vltest::ProcessResult r =
            vltest::runToolBounded({"convert", "--preset", "VLPresetPassthrough", source, output}, 900ll << 20, 60);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
        const QJsonObject result = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(result.value("status").toInt(), 5);
        const QStringList warnings = result.value("warnings").toVariant().toStringList();
        ASSERT_FALSE(warnings.isEmpty()) << r.out.constData();
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const QString &warning) {
            return warning.startsWith("Timing corrected: Audio Track") && warning.contains("it was joined across the jump");
        })) << r.out.constData();

        // The sound runs at most the bound's hour of silence past its own
        // length: not the 63,007 s or 9,513 s of the gaps.
        const vltest::ProcessResult sound =
            vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                    "stream=duration", "-of", "csv=p=0", output});
        const double soundSeconds = sound.out.trimmed().toDouble();
        EXPECT_GT(soundSeconds, 6.5);
        EXPECT_LT(soundSeconds, 3600 + 11);
        if (!c.pictureJumps) {
            EXPECT_LT(probe(output).seconds, 3600 + 11);
        }
        EXPECT_LT(QFileInfo(output).size(), 16 << 20);
    }
}
