// Transport streams recorded across the wrap of their 33-bit clock, as a
// broadcast recording may be (the clock starts again from zero every 26.5
// hours), beside streams whose clock does not wrap: each converted under the
// pass-through preset and under 480p into an output that ffprobe reads as
// FFmpeg's own copy does: the whole picture, every frame of it, the whole
// sound, and both starting where they did against each other.
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Where the 33-bit clock of 90 kHz ticks wraps, in seconds.
constexpr double ClockWrapSeconds = 8589934592.0 / 90000.0;
// How far after its -output_ts_offset FFmpeg's transport stream muxer puts
// the first frame.
constexpr double TransportMuxerDelay = 1.4;

struct ProbedStream {
    double start = 0;
    double duration = 0;
    int frames = 0;
};

struct WrapProbed {
    ProbedStream video;
    ProbedStream audio;
};

WrapProbed probeStreams(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-show_entries",
                                    "stream=codec_type,start_time,duration,nb_read_packets", "-of", "json", file});
    WrapProbed probed;
    for (const QJsonValue &value : QJsonDocument::fromJson(r.out).object().value("streams").toArray()) {
        const QJsonObject json = value.toObject();
        ProbedStream stream{json.value("start_time").toString().toDouble(), json.value("duration").toString().toDouble(),
                      json.value("nb_read_packets").toString().toInt()};
        if (json.value("codec_type").toString() == QLatin1String("video"))
            probed.video = stream;
        else if (json.value("codec_type").toString() == QLatin1String("audio"))
            probed.audio = stream;
    }
    return probed;
}

struct WrapCase {
    const char *name;
    // Seconds into the picture at which the clock wraps; negative: never
    // within the file.
    double wrapAfter;
    int keyFrameInterval; // in frames; 250 is x264's own
};

void PrintTo(const WrapCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<WrapCase> &wrapCases()
{
    static const std::vector<WrapCase> cases = {
        // One key frame, before the wrap: nothing after it decodes without it.
        {"WrapInsideOneKeyFrame", 1.32, 250},
        {"WrapInsideKeyFrameEverySecond", 1.82, 25},
        {"WrapInsideKeyFrameEveryFrame", 1.32, 1},
        // Between the first frame and the second.
        {"WrapAtTheStartKeyFrameEverySecond", 0.02, 25},
        {"WrapAtTheStartKeyFrameEveryFrame", 0.02, 1},
        {"NoWrapKeyFrameEverySecond", -1, 25},
        {"NoWrapKeyFrameEveryFrame", -1, 1},
    };
    return cases;
}

class ConvertClockWrapEndToEndTest : public testing::TestWithParam<WrapCase> {
protected:
    // Four seconds of 25 fps H.264 and AAC in a transport stream whose clock
    // wraps `wrapAfter` s into the picture (else starts at 1000 s), converted
    // with `preset`; the output holds what FFmpeg reads of the source.
    void expectConvertedWhole(const char *preset)
    {
        const WrapCase &c = GetParam();
        vltest::TempDir dir;
        const QString source = dir.path(QStringLiteral("recording.ts"));
        const double offset = c.wrapAfter < 0 ? 1000 : ClockWrapSeconds - TransportMuxerDelay - c.wrapAfter;
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                                    "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                    QString::number(c.keyFrameInterval), "-c:a", "aac", "-output_ts_offset",
                                    QString::number(offset, 'f', 3), "-f", "mpegts", source}));
        const WrapProbed was = probeStreams(source);
        // The case is what it says: FFmpeg's reader joined a wrap into
        // negative times, or there was none.
        ASSERT_EQ(was.video.start < 0, c.wrapAfter >= 0) << was.video.start;
        ASSERT_EQ(was.video.frames, 100);

        const QString output = dir.path(QStringLiteral("output.m4v"));
        const vltest::ProcessResult result = vltest::runTool({"convert", "--preset", preset, source, output});
        ASSERT_EQ(result.exitCode, 0) << result.out.constData() << result.err.right(3000).constData();
        ASSERT_EQ(QJsonDocument::fromJson(result.out).object().value("status").toInt(), 5) << result.out.constData();

        // FFmpeg's own copy into MP4 is the measure (its reading of a
        // transport stream's sound duration is an estimate).
        const QString copy = dir.path(QStringLiteral("copy.mp4"));
        ASSERT_TRUE(vltest::ffmpeg({"-i", source, "-c", "copy", copy}));
        const WrapProbed copied = probeStreams(copy);
        ASSERT_EQ(copied.video.frames, 100);

        const WrapProbed is = probeStreams(output);
        EXPECT_EQ(is.video.frames, 100);
        EXPECT_NEAR(is.video.duration, 4.0, 0.1);
        EXPECT_NEAR(is.audio.duration, copied.audio.duration, 0.1);
        // Picture and sound start apart by what they did in the source.
        EXPECT_NEAR(is.audio.start - is.video.start, copied.audio.start - copied.video.start, 0.03);
        EXPECT_NEAR(is.audio.start - is.video.start, was.audio.start - was.video.start, 0.03);
    }
};

std::string wrapCaseName(const testing::TestParamInfo<WrapCase> &info)
{
    return info.param.name;
}

class ClockWrapPassedThrough : public ConvertClockWrapEndToEndTest {};
class ClockWrapEncodedTo480p : public ConvertClockWrapEndToEndTest {};

} // namespace

TEST_P(ClockWrapPassedThrough, KeepsThePictureAndSoundWhole)
{
    expectConvertedWhole("VLPresetPassthrough");
}

TEST_P(ClockWrapEncodedTo480p, KeepsThePictureAndSoundWhole)
{
    expectConvertedWhole("VLPresetApple480p");
}

INSTANTIATE_TEST_SUITE_P(ClockWrap, ClockWrapPassedThrough, testing::ValuesIn(wrapCases()), wrapCaseName);
INSTANTIATE_TEST_SUITE_P(ClockWrap, ClockWrapEncodedTo480p, testing::ValuesIn(wrapCases()), wrapCaseName);
