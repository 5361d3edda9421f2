// Sources whose timeline is not their picture's: Matroska files whose first
// timestamp lies after zero (a "-copyts" remux of a recording, a cut from a
// stream) and a subtitle cue that ends after the picture. Each converts into
// an output as long as the movie, which the read-back check accepts.
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The longest video or audio stream of the file, in seconds.
double pictureAndSoundSeconds(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", file});
    double seconds = 0;
    for (const QJsonValue &value : QJsonDocument::fromJson(r.out).object().value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value("codec_type").toString();
        if (type == QLatin1String("video") || type == QLatin1String("audio"))
            seconds = std::max(seconds, stream.value("duration").toString().toDouble());
    }
    return seconds;
}

} // namespace

TEST(ConvertTimelineEndToEndTest, SourcesStartingAfterZeroOrWithLateSubtitlesConvertWhole)
{
    vltest::TempDir dir;
    const QString cues = dir.path("late.srt");
    {
        QFile srt(cues);
        ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:01,000 --> 00:00:02,000\nFirst\n\n2\n00:00:03,000 --> 00:00:08,000\nCredits\n");
    }
    const QStringList pictureAndSound{"-f", "lavfi", "-i", "testsrc2=d=4:s=160x120:r=25", "-f", "lavfi", "-i",
                                      "sine=d=4:sample_rate=48000"};
    const QStringList codecs{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const struct {
        const char *name;
        QStringList arguments;
        const char *preset;
    } cases[] = {
        {"starts at 7 s", pictureAndSound + codecs + QStringList{"-output_ts_offset", "7"}, "VLPresetPassthrough"},
        {"starts at 7 s, encoded", pictureAndSound + codecs + QStringList{"-output_ts_offset", "7"}, "VLPresetApple480p"},
        {"recording copied at 3601 s", pictureAndSound + codecs + QStringList{"-output_ts_offset", "3601"},
         "VLPresetPassthrough"},
        {"last cue ends 4 s after the picture",
         pictureAndSound + QStringList{"-i", cues, "-map", "0", "-map", "1", "-map", "2"} + codecs
             + QStringList{"-c:s", "srt"},
         "VLPresetPassthrough"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.path(QString::fromLatin1(c.name).replace(' ', '-') + ".mkv");
        ASSERT_TRUE(vltest::ffmpeg(c.arguments + QStringList{input}));
        const QString output = dir.path(QString::fromLatin1(c.name).replace(' ', '-') + ".m4v");
        const vltest::ProcessResult r = vltest::runTool({"convert", "--preset", c.preset, input, output});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("status").toInt(), 5) << r.out.constData();
        EXPECT_NEAR(pictureAndSoundSeconds(output), 4.0, 0.5);
    }
}
