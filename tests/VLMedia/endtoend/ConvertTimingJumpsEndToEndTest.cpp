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

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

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

namespace {

// What ffprobe decodes of a file: its picture and sound frames, counted, and
// its duration.
struct Counted {
    int pictures = 0;
    int sounds = 0;
    double seconds = 0;
};

Counted countFrames(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_type,nb_read_frames:format=duration", "-of", "json", file});
    const QJsonObject json = QJsonDocument::fromJson(r.out).object();
    Counted counted;
    counted.seconds = json.value("format").toObject().value("duration").toString().toDouble();
    for (const QJsonValue &value : json.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        const int frames = stream.value("nb_read_frames").toString().toInt();
        if (stream.value("codec_type").toString() == "video")
            counted.pictures += frames;
        else if (stream.value("codec_type").toString() == "audio")
            counted.sounds += frames;
    }
    return counted;
}

// Six transport stream segments of 1.5 s put end to end, as a recorder or a
// download of a live stream writes them, their clock going on from one to
// the next; the clock of segment i moved by `clock(i)` seconds, and its
// sound's times alone by `sound(i)` more.
bool makeSegments(const QString &path, const std::function<double(int)> &clock,
                  const std::function<double(int)> &sound)
{
    QByteArray joined;
    for (int i = 0; i < 6; ++i) {
        const QString segment = path + QStringLiteral(".%1.ts").arg(i);
        if (!vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1.5", "-f", "lavfi", "-i",
                             "sine=duration=1.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                             "-output_ts_offset", QString::number(1.4 + i * 1.5 + clock(i)), "-bsf:a",
                             QStringLiteral("setts=ts=PTS+%1/TB").arg(sound(i)), "-f", "mpegts", segment}))
            return false;
        QFile file(segment);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        joined += file.readAll();
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(joined) == joined.size();
}

// How far to move a PES packet's times, in seconds: from whether it is a
// picture's, its index among its stream's, and its time as written.
using Restamp = std::function<double(bool picture, int index, double seconds)>;

int64_t readPesTime(const uchar *b)
{
    return int64_t((b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 | int64_t(b[3]) << 7
        | int64_t(b[4] >> 1);
}

void writePesTime(uchar *b, int64_t time)
{
    time &= (int64_t(1) << 33) - 1; // the clock's 33 bits: a time below zero wraps to its end
    b[0] = uchar((b[0] & 0xF0) | ((time >> 30) & 7) << 1 | 1);
    b[1] = uchar(time >> 22);
    b[2] = uchar(((time >> 15) & 127) << 1 | 1);
    b[3] = uchar(time >> 7);
    b[4] = uchar((time & 127) << 1 | 1);
}

// A transport stream of 9 s of picture and sound whose PES times (and the
// clock reference of the stream carrying it) are moved by `restamp`.
bool makeRestamped(const QString &path, const Restamp &restamp)
{
    const QString plain = path + QStringLiteral(".plain.ts");
    if (!vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=9", "-f", "lavfi", "-i",
                         "sine=duration=9", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                         "-output_ts_offset", "1.4", "-f", "mpegts", plain}))
        return false;
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = in.readAll();
    std::map<int, int> counts;
    std::map<int, int64_t> moved;
    for (qsizetype at = 0; at + 188 <= data.size(); at += 188) {
        uchar *b = reinterpret_cast<uchar *>(data.data() + at);
        const int pid = (b[1] & 31) << 8 | b[2];
        const int control = (b[3] >> 4) & 3;
        int i = 4;
        if (control & 2) {
            const int length = b[4];
            if (length > 0 && (b[5] & 0x10) && moved.count(pid)) {
                int64_t pcr = int64_t(b[6]) << 25 | int64_t(b[7]) << 17 | int64_t(b[8]) << 9 | int64_t(b[9]) << 1
                    | int64_t(b[10] >> 7);
                pcr = (pcr + moved[pid]) & ((int64_t(1) << 33) - 1);
                b[6] = uchar(pcr >> 25);
                b[7] = uchar(pcr >> 17);
                b[8] = uchar(pcr >> 9);
                b[9] = uchar(pcr >> 1);
                b[10] = uchar((b[10] & 127) | (pcr & 1) << 7);
            }
            i = 5 + length;
        }
        if ((b[1] & 0x40) && (control & 1) && i + 19 <= 188 && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1
            && (b[i + 7] & 0x80)) {
            const bool picture = b[i + 3] >= 0xE0 && b[i + 3] <= 0xEF;
            const int64_t pts = readPesTime(b + i + 9);
            const int64_t by = std::llround(restamp(picture, counts[pid]++, pts / 90000.0) * 90000);
            moved[pid] = by;
            writePesTime(b + i + 9, pts + by);
            if (b[i + 7] & 0x40)
                writePesTime(b + i + 14, readPesTime(b + i + 14) + by);
        }
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}

} // namespace

TEST(ConvertTimingJumpsEndToEndTest, TransportStreamsKeepEveryFrameAcrossTheirClockJumpsAndTellThem)
{
    // FFmpeg's own copy keeps every frame of these: so must a conversion,
    // joining each stream across the jumps of its clock and telling it.
    vltest::TempDir dir;
    const auto none = [](int) { return 0.0; };
    const struct {
        const char *name;
        std::function<double(int)> clock, sound;
        const char *told; // the track the warning names; null: no warning
        const char *preset;
        // Set: the source is one recording whose times are moved by this
        // many seconds, not segments.
        Restamp restamp = nullptr;
    } cases[] = {
        // The sound of every other segment on a clock 3000 s ahead: forward
        // and back again, five times.
        {"sound jumps forward and back", none, [](int i) { return i % 2 * 3000; }, "Audio Track", "VLPresetPassthrough"},
        {"sound jumps forward and back, encoded", none, [](int i) { return i % 2 * 3000; }, "Audio Track",
         "VLPresetApple480p"},
        // The whole clock 3000 s further on at each segment.
        {"both jump at every segment", [](int i) { return i * 3000; }, none, "Video Track",
         "VLPresetPassthrough"},
        // The whole clock 1000 s back at each segment, as segments of
        // different recordings put end to end.
        {"both jump back at every segment", [](int i) { return 6000 - i * 1000; }, none, "Video Track",
         "VLPresetPassthrough"},
        // Each segment starts 0.3 s before the last one ended: a step back
        // too small to be a jump, joined all the same.
        {"both step back at every segment", [](int i) { return -0.3 * i; }, none, "Video Track",
         "VLPresetPassthrough"},
        // Times rewritten in the file: each picture 0.017 s before the last,
        // its clock stepping back past zero to the end of its 33-bit range.
        {"picture steps back at every frame", none, none, "Video Track", "VLPresetPassthrough",
         [](bool picture, int k, double) { return picture ? -k * 0.05 : 0; }},
        // Both streams 0.1 s, then 0.3 s, back every half second.
        {"both step back 0.1 s every half second", none, none, "Video Track", "VLPresetPassthrough",
         [](bool, int, double t) { return -std::floor((t - 1.4) / 0.5) * 0.6; }},
        {"both step back 0.3 s every half second", none, none, "Video Track", "VLPresetPassthrough",
         [](bool, int, double t) { return -std::floor((t - 1.4) / 0.5) * 0.8; }},
        // The clock goes on: nothing to join, nothing to tell.
        {"segments on one clock", none, none, nullptr, "VLPresetPassthrough"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(QRegularExpression("[^a-z0-9]+"), "-");
        const QString source = dir.path(name + ".ts");
        ASSERT_TRUE(c.restamp ? makeRestamped(source, c.restamp) : makeSegments(source, c.clock, c.sound));
        const QString output = dir.path(name + ".m4v");
        const vltest::ProcessResult r =
            vltest::runToolBounded({"convert", "--preset", c.preset, source, output}, 900ll << 20, 120);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
        const QJsonObject result = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(result.value("status").toInt(), 5);
        const QStringList warnings = result.value("warnings").toVariant().toStringList();
        if (c.told) {
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const QString &warning) {
                return warning.startsWith(QStringLiteral("Timing corrected: ") + c.told)
                    && warning.contains("it was joined across the jumps");
            })) << r.out.constData();
        } else {
            EXPECT_FALSE(std::any_of(warnings.begin(), warnings.end(), [](const QString &warning) {
                return warning.contains("joined");
            })) << r.out.constData();
        }
        const Counted was = countFrames(source);
        const Counted is = countFrames(output);
        ASSERT_EQ(was.pictures, 270);
        EXPECT_EQ(is.pictures, was.pictures);
        // Each segment's sound overlaps the last one's end by a frame or
        // two: what is left out of it is told and counted; AAC's first
        // frame, which its encoder delay hides, may be left out too.
        int dropped = 0;
        static const QRegularExpression overlapped(QStringLiteral("([0-9]+) of its samples overlapped the ones before"));
        for (const QString &warning : warnings) {
            if (const auto match = overlapped.match(warning); match.hasMatch())
                dropped += match.captured(1).toInt();
        }
        EXPECT_NEAR(is.sounds + dropped, was.sounds, 1) << r.out.constData();
        EXPECT_NEAR(is.seconds, 9.0, 0.3);
    }
}

TEST(ConvertTimingJumpsEndToEndTest, AMovieOfOneFrameKeepsItsFramesDuration)
{
    vltest::TempDir dir;
    const struct {
        const char *name;
        QStringList making;
        double frame; // the frame's duration in the source
    } sources[] = {
        {"one.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-frames:v", "1", "-c:v", "libx264"}, 1.0 / 30},
        {"one.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "1", "-c:v", "libx264"}, 0.04},
    };
    for (const auto &s : sources) {
        const QString source = dir.path(s.name);
        ASSERT_TRUE(vltest::ffmpeg(s.making + QStringList{source}));
        for (const char *preset : {"VLPresetPassthrough", "VLPresetApple480p"}) {
            SCOPED_TRACE(std::string(s.name) + " " + preset);
            const QString output = dir.path(QString::fromLatin1(s.name) + "-" + preset + ".m4v");
            const vltest::ProcessResult r = vltest::runTool({"convert", "--preset", preset, source, output});
            ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
            EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("status").toInt(), 5);
            const Counted is = countFrames(output);
            EXPECT_EQ(is.pictures, 1);
            EXPECT_NEAR(is.seconds, s.frame, 0.002);
            const vltest::ProcessResult stream =
                vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                        "stream=duration", "-of", "csv=p=0", output});
            EXPECT_NEAR(stream.out.trimmed().toDouble(), s.frame, 0.002);
        }
    }
}
