// Sources whose picture and sound do not start together, as cameras, recorders
// and cut tools make them, converted under the pass-through preset and under
// 480p: every conversion keeps each stream's start relative to the other and
// its whole length. Checked the way a viewer meets it, with FFmpeg as the
// independent reader of source and output alike: flashes in the picture and
// tones in the sound that come together in the source come together in the
// output, within one frame, and the output shows every frame and plays all
// the sound the source does.
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>

namespace {

constexpr double Frame = 0.04;

// A white flash of one frame in a black picture and a 1 kHz tone of 35 ms,
// together at 0.6, 1.7, 3.1, 4.8 s and so on, for `seconds`, the picture
// from `pictureFrom` on and the sound from `soundFrom` on, each keeping its
// time: H.264 with B-frames and a key frame every 2 s, and AAC. The gaps
// grow, so that no shift of one stream by whole seconds lines its events up
// with the other's again.
bool makeFlashesAndTones(const QString &path, double seconds, double pictureFrom, double soundFrom)
{
    QStringList at;
    for (double start = 0.6, gap = 1.1; start < seconds; start += gap, gap += 0.3)
        at << QStringLiteral("between(t,%1,%2)").arg(start).arg(start + 0.035);
    const QString when = at.join(QLatin1Char('+'));
    return vltest::ffmpeg(
        {"-copyts", "-f", "lavfi", "-i",
         QStringLiteral("color=black:s=160x120:r=25:d=%1,drawbox=c=white:t=fill:enable='%2',trim=start=%3")
             .arg(seconds)
             .arg(when)
             .arg(pictureFrom),
         "-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='(%1)*sin(2*PI*1000*t)':s=48000:d=%2,atrim=start=%3").arg(when).arg(seconds).arg(soundFrom),
         "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
}

// What a viewer of a file sees and hears, on the file's own timeline.
struct Played {
    std::vector<double> frames;  // presentation times of the picture's frames
    std::vector<double> flashes; // the first frame of each flash
    std::vector<double> tones;   // where each tone begins
    double soundEnd = 0;

    double pictureEnd() const { return frames.empty() ? 0 : frames.back() + Frame; }
};

Played play(const QString &file)
{
    Played played;
    const vltest::ProcessResult picture = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-copyts", "-i", file, "-map", "0:v:0", "-fps_mode",
                                   "passthrough", "-vf", "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
                                   "-f", "null", "-"});
    static const QRegularExpression frameLine(QStringLiteral("pts_time:(-?[0-9.]+)"));
    static const QRegularExpression brightness(QStringLiteral("YAVG=([0-9.]+)"));
    for (const QByteArray &line : picture.out.split('\n')) {
        if (const auto match = frameLine.match(QString::fromUtf8(line)); match.hasMatch()) {
            played.frames.push_back(match.captured(1).toDouble());
        } else if (const auto bright = brightness.match(QString::fromUtf8(line));
                   bright.hasMatch() && bright.captured(1).toDouble() > 128 && !played.frames.empty()) {
            if (played.flashes.empty() || played.frames.back() - played.flashes.back() > 0.2)
                played.flashes.push_back(played.frames.back());
        }
    }
    const vltest::ProcessResult sound = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "info", "-copyts", "-i", file, "-map", "0:a:0", "-af",
                                   "silencedetect=n=-30dB:d=0.3", "-f", "null", "-"});
    static const QRegularExpression silenceEnd(QStringLiteral("silence_end: (-?[0-9.]+)"));
    for (auto it = silenceEnd.globalMatch(QString::fromUtf8(sound.err)); it.hasNext();)
        played.tones.push_back(it.next().captured(1).toDouble());
    const vltest::ProcessResult frames = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "frame=pts_time,nb_samples:stream=sample_rate", "-of", "json", file});
    const QJsonObject heard = QJsonDocument::fromJson(frames.out).object();
    const QJsonArray soundStreams = heard.value("streams").toArray();
    const double rate = soundStreams.isEmpty() ? 0 : soundStreams[0].toObject().value("sample_rate").toString().toDouble();
    for (const QJsonValue &value : heard.value("frames").toArray()) {
        const QJsonObject frame = value.toObject();
        if (rate > 0)
            played.soundEnd = std::max(played.soundEnd, frame.value("pts_time").toString().toDouble()
                                                            + frame.value("nb_samples").toDouble() / rate);
    }
    // The last silence ends where the sound does: no tone begins there.
    if (!played.tones.empty() && std::abs(played.tones.back() - played.soundEnd) < 0.01)
        played.tones.pop_back();
    return played;
}

std::string listed(const std::vector<double> &times)
{
    QStringList items;
    for (double time : times)
        items << QString::number(time, 'f', 3);
    return items.join(QLatin1Char(' ')).toStdString();
}

// Where the distance from each flash to its nearest tone is below a second
// (the flash has its tone), that distance; else none.
std::vector<std::optional<double>> flashToTone(const Played &played)
{
    std::vector<std::optional<double>> distances;
    for (double flash : played.flashes) {
        std::optional<double> nearest;
        for (double tone : played.tones) {
            if (std::abs(tone - flash) < 1.0 && (!nearest || std::abs(tone - flash) < std::abs(*nearest)))
                nearest = tone - flash;
        }
        distances.push_back(nearest);
    }
    return distances;
}

struct TimingCase {
    const char *name;
    // Made by ffmpeg from "sound-later.mkv" (picture from 0 s, sound from
    // 2 s, to 10 s), "picture-later.mkv" (the other way round) and
    // "long.mp4" (both from 0 to 14 s).
    QStringList arguments;
    const char *extension;
};

void PrintTo(const TimingCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<TimingCase> &timingCases()
{
    static const std::vector<TimingCase> cases = {
        {"SoundTwoSecondsAfterThePicture", {"-i", "sound-later.mkv", "-c", "copy"}, "mkv"},
        {"PictureTwoSecondsAfterTheSound", {"-i", "picture-later.mkv", "-c", "copy"}, "mkv"},
        // Cut between key frames: the picture begins at the key frame before
        // the cut, which the edit list hides.
        {"CutWithAnEditList", {"-ss", "6.5", "-i", "long.mp4", "-c", "copy"}, "mp4"},
        {"TransportStreamWithTheSoundStartingLater",
         {"-i", "sound-later.mkv", "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, "m2ts"},
        // Recorded across the wrap of the stream's 33-bit clock, 4 s into
        // the picture: FFmpeg reads the times before it as negative.
        {"TransportStreamWhoseClockWraps",
         {"-i", "sound-later.mkv", "-c", "copy", "-f", "mpegts", "-output_ts_offset", "95438.3"}, "ts"},
        {"AviWithThePictureStartingLater", {"-i", "picture-later.mkv", "-c", "copy", "-bsf:v", "h264_mp4toannexb"}, "avi"},
    };
    return cases;
}

class ConvertStreamTimingEndToEndTest : public testing::TestWithParam<TimingCase> {
protected:
    static void SetUpTestSuite()
    {
        folder = new vltest::TempDir;
        ready = makeFlashesAndTones(folder->path(QStringLiteral("sound-later.mkv")), 10, 0, 2)
                && makeFlashesAndTones(folder->path(QStringLiteral("picture-later.mkv")), 10, 2, 0)
                && makeFlashesAndTones(folder->path(QStringLiteral("long.mp4")), 14, 0, 0);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Converts the case's source with `preset` and compares what FFmpeg
    // plays of both.
    void expectConvertedWholeAndInSync(const char *preset)
    {
        ASSERT_TRUE(ready);
        const TimingCase &c = GetParam();
        QStringList arguments;
        for (const QString &argument : c.arguments)
            arguments << (argument.endsWith(QLatin1String(".mkv")) || argument.endsWith(QLatin1String(".mp4"))
                              ? folder->path(argument)
                              : argument);
        vltest::TempDir dir;
        const QString source = dir.path(QStringLiteral("source.") + QLatin1String(c.extension));
        ASSERT_TRUE(vltest::ffmpeg(arguments << source));
        const QString output = dir.path(QStringLiteral("output.m4v"));
        const vltest::ProcessResult result = vltest::runTool({"convert", "--preset", preset, source, output});
        ASSERT_EQ(result.exitCode, 0) << result.out.constData() << result.err.right(3000).constData();
        EXPECT_EQ(QJsonDocument::fromJson(result.out).object().value("status").toInt(), 5) << result.out.constData();

        const Played was = play(source);
        const Played is = play(output);
        ASSERT_GE(was.flashes.size(), 3u) << listed(was.flashes);
        ASSERT_EQ(is.flashes.size(), was.flashes.size()) << listed(is.flashes) << " / " << listed(was.flashes);
        ASSERT_EQ(is.tones.size(), was.tones.size()) << listed(is.tones) << " / " << listed(was.tones);
        // A flash and a tone at the same moment in the source play within a
        // frame of each other in the output.
        const auto wasTogether = flashToTone(was);
        const auto isTogether = flashToTone(is);
        ASSERT_GE(std::count_if(wasTogether.begin(), wasTogether.end(), [](const auto &d) { return d.has_value(); }), 2);
        for (size_t i = 0; i < wasTogether.size(); ++i) {
            ASSERT_EQ(isTogether[i].has_value(), wasTogether[i].has_value()) << "flash " << i;
            if (wasTogether[i]) {
                EXPECT_NEAR(*isTogether[i], *wasTogether[i], Frame) << "flash " << i;
            }
        }
        // Nothing moved against the rest, and nothing is missing. The
        // output's timeline may start elsewhere than the source's (a
        // transport stream's clock starts where the recording did).
        const double shift = is.flashes.front() - was.flashes.front();
        for (size_t i = 0; i < was.flashes.size(); ++i)
            EXPECT_NEAR(is.flashes[i] - shift, was.flashes[i], 0.002) << "flash " << i;
        for (size_t i = 0; i < was.tones.size(); ++i)
            EXPECT_NEAR(is.tones[i] - shift, was.tones[i], Frame) << "tone " << i;
        // Every frame the source shows, up to its last, and all of the sound.
        EXPECT_EQ(is.frames.size(), was.frames.size());
        EXPECT_NEAR(is.pictureEnd() - shift, was.pictureEnd(), Frame);
        EXPECT_NEAR(is.soundEnd - shift, was.soundEnd, Frame);
    }

    static vltest::TempDir *folder;
    static bool ready;
};

vltest::TempDir *ConvertStreamTimingEndToEndTest::folder = nullptr;
bool ConvertStreamTimingEndToEndTest::ready = false;

std::string caseName(const testing::TestParamInfo<TimingCase> &info)
{
    return info.param.name;
}

class PassedThrough : public ConvertStreamTimingEndToEndTest {};
class EncodedTo480p : public ConvertStreamTimingEndToEndTest {};

} // namespace

TEST_P(PassedThrough, KeepsEachStreamsStartAndLength)
{
    expectConvertedWholeAndInSync("VLPresetPassthrough");
}

TEST_P(EncodedTo480p, KeepsEachStreamsStartAndLength)
{
    expectConvertedWholeAndInSync("VLPresetApple480p");
}

INSTANTIATE_TEST_SUITE_P(StreamTiming, PassedThrough, testing::ValuesIn(timingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(StreamTiming, EncodedTo480p, testing::ValuesIn(timingCases()), caseName);
