// Conversions that decode, scale and encode the video, checked with FFmpeg's
// own readers.
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLProgress.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <thread>

namespace {

QJsonObject videoStream(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,codec_tag_string,profile,level,width,height,start_time,nb_frames,bit_rate,has_b_frames,"
         "sample_aspect_ratio,color_range,color_primaries,color_transfer,color_space",
         "-of", "json", file});
    return QJsonDocument::fromJson(r.out).object().value("streams").toArray().first().toObject();
}

double audioStartTime(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", file});
    // A transport stream lists the stream once more under its program.
    return r.out.trimmed().split('\n').first().toDouble();
}

// Picture types of the video in presentation order, one letter each. A
// picture with side data gets a line of its own for it, so only the first
// letter of each line counts.
QString pictureTypes(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0", file});
    QString types;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty() && std::isalpha(static_cast<unsigned char>(line.at(0))))
            types.append(QLatin1Char(line.at(0)));
    }
    return types;
}

int decodedFrames(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffprobe"),
                                                {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    // A transport stream lists its streams under the program too.
    return QString::fromLatin1(r.out).section(QRegularExpression(QStringLiteral("[^0-9]+")), 0, 0,
                                              QString::SectionSkipEmpty).toInt();
}

// SSIM and PSNR of `file` against `source` scaled to the same size, both
// timelines starting at their first frame.
std::pair<double, double> quality(const QString &file, const QString &source, int width, int height)
{
    const QString graph = QStringLiteral("[1:v]scale=%1:%2:flags=lanczos,setpts=PTS-STARTPTS,split[r1][r2];"
                                         "[0:v]setpts=PTS-STARTPTS,split[o1][o2];[o1][r1]ssim;[o2][r2]psnr")
                              .arg(width)
                              .arg(height);
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-i", file, "-i", source, "-lavfi", graph, "-f", "null", "-"});
    const QString err = QString::fromUtf8(r.err);
    const auto ssim = QRegularExpression(QStringLiteral("SSIM .* All:([0-9.]+)")).match(err);
    const auto psnr = QRegularExpression(QStringLiteral("PSNR .* average:([0-9.inf]+)")).match(err);
    return {ssim.hasMatch() ? ssim.captured(1).toDouble() : 0, psnr.hasMatch() ? psnr.captured(1).toDouble() : 0};
}

QByteArray defaultStreamDecodeErrors(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffmpeg"),
                                                {"-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"});
    return r.err + (r.exitCode ? QByteArray("exit code ") + QByteArray::number(r.exitCode) : QByteArray());
}

// The checksums of the decoded pictures in presentation order.
QByteArray pictureChecksums(const QString &file)
{
    const vltest::ProcessResult r =
        vltest::run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
    QByteArray sums;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.startsWith('#') && !line.isEmpty())
            sums += line.mid(line.lastIndexOf(',') + 1).trimmed() + '\n';
    }
    return sums;
}

vltest::ProcessResult convert(const char *preset, const QString &input, const QString &output)
{
    return vltest::runTool({"convert", "--preset", QString::fromLatin1(preset), input, output});
}

} // namespace

// MPEG-2 video with B-frames in a transport stream: under 480p it becomes
// Constrained Baseline at the box's width, every frame kept, in step with the
// audio and close to the source; under pass-through it keeps its size.
TEST(EncodeEndToEndTest, TransportStreamOfMpeg2Under480pAndPassThrough)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=6:s=1280x720:r=25", "-f", "lavfi", "-i",
                                "sine=d=6:sample_rate=48000", "-f", "lavfi", "-i", "sine=d=6:f=660:sample_rate=48000",
                                "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg2video", "-bf", "2", "-q:v", "3",
                                "-c:a:0", "mp2", "-c:a:1", "ac3", "-ac:a:1", "2", input}));
    const int sourceFrames = decodedFrames(input);
    ASSERT_GT(sourceFrames, 140);

    const QString small = dir.path("480p.m4v");
    const vltest::ProcessResult r = convert("VLPresetApple480p", input, small);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(3000).constData();
    const QString log = QString::fromUtf8(r.out + r.err);
    EXPECT_TRUE(log.contains(QStringLiteral("Using encoder: libx264"))) << r.err.right(3000).constData();
    EXPECT_TRUE(log.contains(QStringLiteral("Using Software encoder")));

    const QJsonObject video = videoStream(small);
    EXPECT_EQ(video.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value("profile").toString(), QStringLiteral("Constrained Baseline"));
    EXPECT_EQ(video.value("level").toInt(), 30);
    EXPECT_EQ(video.value("width").toInt(), 640);
    EXPECT_EQ(video.value("height").toInt(), 360);
    EXPECT_NEAR(decodedFrames(small), sourceFrames, 1);
    EXPECT_EQ(defaultStreamDecodeErrors(small), QByteArray());
    EXPECT_NEAR(video.value("start_time").toString().toDouble(), audioStartTime(small), 0.04);
    EXPECT_FALSE(pictureTypes(small).contains(QLatin1Char('B')));
    const auto [ssim, psnr] = quality(small, input, 640, 360);
    EXPECT_GE(ssim, 0.97);
    EXPECT_GE(psnr, 35.0);

    const QString same = dir.path("pass.m4v");
    const vltest::ProcessResult p = convert("VLPresetPassthrough", input, same);
    ASSERT_EQ(p.exitCode, 0) << p.out.constData() << p.err.right(3000).constData();
    const QJsonObject passed = videoStream(same);
    EXPECT_EQ(passed.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(passed.value("width").toInt(), 1280);
    EXPECT_EQ(passed.value("height").toInt(), 720);
    EXPECT_NEAR(decodedFrames(same), sourceFrames, 1);
    EXPECT_EQ(defaultStreamDecodeErrors(same), QByteArray());
}

namespace {

struct PresetRow {
    const char *preset;
    const char *tag;
    const char *profile;
    int level; // 0: the encoder's own
    int width;
    int height;
    double bitRate; // the quality formula at the output size
    bool bFrames;
};

void PrintTo(const PresetRow &row, std::ostream *os) { *os << row.preset; }

class EncodePresetTest : public testing::TestWithParam<PresetRow> {};

} // namespace

// Ten seconds of noisy 1440x810 MPEG-2 (which no preset passes) under every
// preset: codec, size, profile, level, key frame distance, B-frames and the
// average bit rate of the quality formula. The source is 16:9 and larger than
// the 720p box, so every preset up to 720p scales it down (to the sizes a
// 1080p source gives) and the 1080p and 2160p ones keep it, with 56 % of the
// pixels of 1080p to encode. A shorter clip cannot judge the rate: x264's
// average bit rate control overshoots by a third over 4 to 6 s, as FFmpeg's
// own command line does with the same settings.
TEST_P(EncodePresetTest, GivesItsCodecSizeProfileLevelAndBitRate)
{
    const PresetRow &row = GetParam();
    vltest::TempDir dir;
    const QString input = dir.path("in.ts");
    ASSERT_TRUE(vltest::ffmpegShared({"-f", "lavfi", "-i", "testsrc2=d=10:s=1440x810:r=25,noise=alls=6:allf=t",
                                      "-f", "lavfi", "-i", "sine=d=10:sample_rate=48000", "-c:v", "mpeg2video", "-q:v",
                                      "2", "-c:a", "mp2"},
                                     QStringLiteral("ts"), input));
    const QString output = dir.path("out.m4v");
    const vltest::ProcessResult r = convert(row.preset, input, output);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(3000).constData();
    const QJsonObject video = videoStream(output);
    EXPECT_EQ(video.value("codec_tag_string").toString(), QString::fromLatin1(row.tag));
    EXPECT_EQ(video.value("profile").toString(), QString::fromLatin1(row.profile));
    if (row.level) {
        EXPECT_EQ(video.value("level").toInt(), row.level);
    }
    EXPECT_EQ(video.value("width").toInt(), row.width);
    EXPECT_EQ(video.value("height").toInt(), row.height);
    EXPECT_NEAR(video.value("bit_rate").toString().toDouble(), row.bitRate, row.bitRate * 0.25);
    const QString types = pictureTypes(output);
    ASSERT_GE(types.size(), 249);
    EXPECT_EQ(types.contains(QLatin1Char('B')), row.bFrames) << types.toStdString();
    qsizetype last = 0;
    for (qsizetype i = 1; i < types.size(); ++i) {
        if (types.at(i) == QLatin1Char('I')) {
            EXPECT_LE(i - last, 60) << types.toStdString();
            last = i;
        }
    }
    EXPECT_LE(types.size() - last, 60) << types.toStdString();
}

// The update presets fall back to pass-through on a file that cannot be
// updated in place; they and the 1080p and 2160p rows keep the source's size
// (none of them enlarges it).
INSTANTIATE_TEST_SUITE_P(
    EveryPreset, EncodePresetTest,
    testing::Values(PresetRow{"VLPresetUpdate", "avc1", "High", 42, 1440, 810, 6207564, true},
                    PresetRow{"VLPresetUpdateRename", "avc1", "High", 42, 1440, 810, 6207564, true},
                    PresetRow{"VLPresetPassthrough", "avc1", "High", 42, 1440, 810, 6207564, true},
                    PresetRow{"VLPresetApple2160p", "avc1", "High", 51, 1440, 810, 3565309, true},
                    PresetRow{"VLPresetApple1080p", "avc1", "High", 42, 1440, 810, 4704454, true},
                    PresetRow{"VLPresetApple720p", "avc1", "High", 42, 1280, 720, 4528834, true},
                    PresetRow{"VLPresetApple480p", "avc1", "Constrained Baseline", 30, 640, 360, 1839278, false},
                    PresetRow{"VLPresetApple2160pHQ", "avc1", "High", 51, 1440, 810, 7130619, true},
                    PresetRow{"VLPresetApple1080pHQ", "avc1", "High", 42, 1440, 810, 8190930, true},
                    PresetRow{"VLPresetApple720pHQ", "avc1", "High", 42, 1280, 720, 7885159, true},
                    PresetRow{"VLPresetApple2160pHEVC", "hvc1", "Main", 0, 1440, 810, 2742545, true},
                    PresetRow{"VLPresetApple1080pHEVC", "hvc1", "Main", 0, 1440, 810, 3618811, true},
                    PresetRow{"VLPresetApple720pHEVC", "hvc1", "Main", 0, 1280, 720, 3483719, true},
                    PresetRow{"VLPresetApple2160pHQHEVC", "hvc1", "Main", 0, 1440, 810, 5485092, true},
                    PresetRow{"VLPresetApple1080pHQHEVC", "hvc1", "Main", 0, 1440, 810, 6300715, true},
                    PresetRow{"VLPresetApple720pHQHEVC", "hvc1", "Main", 0, 1280, 720, 6065507, true},
                    PresetRow{"VLPresetUniversal", "avc1", "Main", 30, 720, 404, 2190640, true},
                    PresetRow{"VLPresetiPod", "avc1", "Main", 0, 320, 180, 492822, true},
                    PresetRow{"VLPresetiPhone", "avc1", "Main", 31, 480, 270, 905373, true},
                    PresetRow{"VLPresetiPad", "avc1", "Main", 31, 1280, 720, 5202265, true},
                    PresetRow{"VLPresetAppleTV", "avc1", "Main", 31, 960, 540, 3378970, true},
                    PresetRow{"VLPresetHLS1", "hvc1", "Main", 0, 640, 360, 1231681, true}),
    [](const testing::TestParamInfo<PresetRow> &row) { return std::string(row.param.preset).substr(8); });

// Pixel aspect and colour reach the stream and its sample description.
TEST(EncodeEndToEndTest, AnamorphicAndColourTaggedSourcesKeepTheirDescription)
{
    vltest::TempDir dir;
    const QString anamorphic = dir.path("anamorphic.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=1440x1080:r=25,setsar=4/3", "-c:v", "mpeg2video",
                                "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", anamorphic}));
    const QString output = dir.path("anamorphic.m4v");
    const vltest::ProcessResult r = convert("VLPresetApple1080p", anamorphic, output);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(3000).constData();
    const QJsonObject video = videoStream(output);
    EXPECT_EQ(video.value("sample_aspect_ratio").toString(), QStringLiteral("4:3"));
    EXPECT_EQ(video.value("color_primaries").toString(), QStringLiteral("bt709"));
    EXPECT_EQ(video.value("color_transfer").toString(), QStringLiteral("bt709"));
    EXPECT_EQ(video.value("color_space").toString(), QStringLiteral("bt709"));

    const QString fullRange = dir.path("full.mkv");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=320x240:r=25", "-vf", "scale=out_range=full",
                                "-c:v", "mpeg4", "-color_range", "pc", "-pix_fmt", "yuv420p", fullRange}));
    const QString fullOutput = dir.path("full.m4v");
    const vltest::ProcessResult f = convert("VLPresetApple720p", fullRange, fullOutput);
    ASSERT_EQ(f.exitCode, 0) << f.out.constData() << f.err.right(3000).constData();
    EXPECT_EQ(videoStream(fullOutput).value("color_range").toString(), QStringLiteral("pc"));
}

// Other codecs and containers convert with every frame and in step.
TEST(EncodeEndToEndTest, SourcesOfOtherCodecsConvertUnder720p)
{
    struct Source {
        const char *name;
        QStringList codecs;
    };
    const Source sources[] = {
        {"in.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        {"in.vob", {"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "dvd"}},
        {"in.asf", {"-c:v", "wmv2", "-c:a", "wmav2"}},
        {"in.ts", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "mp2"}},
    };
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        vltest::TempDir dir;
        const QString input = dir.path(QString::fromLatin1(source.name));
        QStringList arguments{"-f", "lavfi", "-i", "testsrc2=d=2:s=320x240:r=25", "-f", "lavfi", "-i",
                              "sine=d=2:sample_rate=48000"};
        ASSERT_TRUE(vltest::ffmpeg(arguments + source.codecs + QStringList{input}));
        const QString output = dir.path("out.m4v");
        const vltest::ProcessResult r = convert("VLPresetApple720p", input, output);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(3000).constData();
        EXPECT_EQ(videoStream(output).value("codec_name").toString(), QStringLiteral("h264"));
        EXPECT_NEAR(decodedFrames(output), decodedFrames(input), 1);
        // The picture keeps its start relative to the sound (ASF starts its
        // picture some 40 ms after the sound).
        const auto pictureAfterSound = [](const QString &file) {
            return videoStream(file).value("start_time").toString().toDouble() - audioStartTime(file);
        };
        EXPECT_NEAR(pictureAfterSound(output), pictureAfterSound(input), 0.04);
        EXPECT_EQ(defaultStreamDecodeErrors(output), QByteArray());
    }
}

// Raw H.264 and HEVC streams carry no times: with B-frames the pictures keep
// their presentation order only when decoding tells it.
TEST(EncodeEndToEndTest, RawElementaryStreamsKeepTheirPictureOrder)
{
    struct Stream {
        const char *name;
        QStringList codec;
        const char *tag;
    };
    const Stream streams[] = {
        {"in.h264", {"-c:v", "libx264", "-bf", "2"}, "avc1"},
        {"in.hevc", {"-c:v", "libx265", "-x265-params", "bframes=3:log-level=error"}, "hvc1"},
    };
    for (const Stream &stream : streams) {
        SCOPED_TRACE(stream.name);
        vltest::TempDir dir;
        const QString input = dir.path(QString::fromLatin1(stream.name));
        ASSERT_TRUE(vltest::ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=d=2:s=320x240:r=25", "-pix_fmt", "yuv420p"}
                                   + stream.codec + QStringList{input}));
        const QString output = dir.path("out.m4v");
        const vltest::ProcessResult r = convert("VLPresetPassthrough", input, output);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(3000).constData();
        EXPECT_EQ(videoStream(output).value("codec_tag_string").toString(), QString::fromLatin1(stream.tag));
        const QByteArray sums = pictureChecksums(input);
        EXPECT_EQ(sums.count('\n'), 50);
        EXPECT_EQ(pictureChecksums(output), sums);
        EXPECT_EQ(defaultStreamDecodeErrors(output), QByteArray());
    }
}

// Cancelling an encoding conversion returns at once; the job ends cancelled
// and leaves no output behind.
TEST(EncodeEndToEndTest, CancelledEncodingEndsAtOnceWithoutOutput)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=20:s=1280x720:r=25", "-f", "lavfi", "-i",
                                "sine=d=20:sample_rate=48000", "-c:v", "mpeg2video", "-q:v", "4", "-c:a", "mp2", input}));
    const auto movie = VLMovie::initWithURLs({QUrl::fromLocalFile(input)}, nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetApple1080p)));
    const QString output = dir.path("out.m4v");
    job->setDestination(QUrl::fromLocalFile(output));
    std::thread runner([&job] { job->start(); });

    // Cancel once the encoder is under way.
    QElapsedTimer waited;
    waited.start();
    while (job->progress()->fractionCompleted() < 0.05 && waited.elapsed() < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LT(job->progress()->fractionCompleted(), 0.9);
    // Until it is whole the output is written under a hidden temporary name.
    const auto temporaryOutputs = [&dir] {
        QStringList names;
        for (const QString &name : QDir(dir.root()).entryList(QDir::Files | QDir::Hidden)) {
            if (VLJob::isTemporaryOutputName(name))
                names.append(name);
        }
        return names;
    };
    ASSERT_EQ(temporaryOutputs().size(), 1);
    ASSERT_FALSE(QFile::exists(output));
    QElapsedTimer cancelling;
    cancelling.start();
    job->cancel();
    // Far less than what is left of the encoding, even on a busy machine: a
    // cancel that waited for the encoder would take that.
    EXPECT_LT(cancelling.elapsed(), 10000);
    EXPECT_EQ(job->status(), VLJobStatusCancelled);

    bool timedOut = true;
    EXPECT_FALSE(job->waitUntilFinished(60000, &timedOut));
    runner.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(job->status(), VLJobStatusCancelled);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(temporaryOutputs().isEmpty());
}
