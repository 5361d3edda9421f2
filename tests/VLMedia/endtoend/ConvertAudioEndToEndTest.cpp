#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// Conversions under the pass-through preset of sources whose audio cannot
// pass as it is: the job's stereo AAC and 5.1 AC-3 companions, made by the
// audio decoding output and the encoder inputs, as FFmpeg reads them back.
namespace {

const QString Preset = QStringLiteral("VLPresetPassthrough");
constexpr double FixtureSeconds = 2;

// Six channels of independent noise: a sine would undershoot the encoders'
// bit rates.
QString surroundNoise(int sampleRate, double seconds)
{
    QString graph;
    for (int channel = 1; channel <= 6; ++channel)
        graph += QStringLiteral("anoisesrc=r=%1:d=%2:a=0.3:seed=%3[c%3];").arg(sampleRate).arg(seconds).arg(channel);
    return graph + QStringLiteral("[c1][c2][c3][c4][c5][c6]join=inputs=6:channel_layout=5.1(side)");
}

// A Matroska file with a small H.264 video of FixtureSeconds and one 5.1
// noise track of `sampleRate` encoded with `audioCodec`, starting
// `audioDelay` seconds after the video and ending with it.
QString makeSource(const vltest::TempDir &dir, const QString &audioCodec, int sampleRate, double audioDelay = 0)
{
    const QString path = dir.path(QStringLiteral("in.mkv"));
    QStringList arguments = {"-f", "lavfi", "-i", QStringLiteral("testsrc2=d=%1:s=160x120:r=25").arg(FixtureSeconds)};
    if (audioDelay > 0)
        arguments << "-itsoffset" << QString::number(audioDelay);
    arguments << "-f" << "lavfi" << "-i" << surroundNoise(sampleRate, FixtureSeconds - audioDelay) << "-map" << "0"
              << "-map" << "1" << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-c:a" << audioCodec;
    if (audioCodec == QLatin1String("ac3") || audioCodec == QLatin1String("eac3"))
        arguments << "-b:a" << "448k";
    arguments << path;
    return vltest::ffmpeg(arguments) ? path : QString();
}

struct Conversion {
    QString output;
    vltest::ProcessResult result;
};

Conversion convert(const vltest::TempDir &dir, const QString &input)
{
    Conversion conversion{dir.path(QStringLiteral("out.m4v")), {}};
    conversion.result = vltest::runTool({"convert", "--preset", Preset, input, conversion.output});
    return conversion;
}

// ffprobe's streams of a file, in file order.
QJsonArray streams(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffprobe"),
                                                {"-v", "error", "-show_streams", "-of", "json", file});
    return QJsonDocument::fromJson(r.out).object().value("streams").toArray();
}

QJsonObject firstStream(const QJsonArray &all, const QString &codec)
{
    for (const QJsonValue &value : all) {
        if (value.toObject().value("codec_name").toString() == codec)
            return value.toObject();
    }
    return {};
}

int intOf(const QJsonObject &stream, const char *key)
{
    const QJsonValue value = stream.value(QLatin1String(key));
    return value.isString() ? value.toString().toInt() : value.toInt();
}

// The framework's own reading of a track property.
QString trackProperty(const QString &file, int trackID, const QString &path)
{
    return QString::fromUtf8(
        vltest::runTool({"--no-sink", "mp4", "prop", file, QString::number(trackID), path}).out.trimmed());
}

// Hashes of the packets of one stream, in order, as FFmpeg copies them.
QByteArray audioPacketHashes(const QString &file, const QString &stream)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", file, "-map", stream, "-c", "copy", "-f", "framemd5", "-"});
    QByteArray hashes;
    for (const QByteArray &line : r.out.split('\n')) {
        // stream, dts, pts, duration, size, hash, then side data of its own.
        const QList<QByteArray> fields = line.split(',');
        if (!line.startsWith('#') && fields.size() >= 6)
            hashes += fields[5].trimmed() + '\n';
    }
    return hashes;
}

// Where the video's last frame ends, in seconds of presentation.
double videoEnd(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffprobe"),
                                                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    double end = 0;
    for (const QByteArray &line : r.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2)
            end = std::max(end, fields[0].toDouble() + fields[1].toDouble());
    }
    return end;
}

// One stream as a player hears it (edit lists applied), mixed to mono at its
// own rate.
struct Heard {
    std::vector<float> samples;
    int sampleRate = 0;

    double seconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0; }
    // When the noise begins, in seconds from the start of the stream.
    double onset() const
    {
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) > 0.01f)
                return double(i) / sampleRate;
        }
        return -1;
    }
};

Heard hear(const QString &file, const QJsonObject &stream)
{
    Heard heard;
    heard.sampleRate = intOf(stream, "sample_rate");
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", file, "-map", QStringLiteral("0:%1").arg(intOf(stream, "index")),
                                   "-ac", "1", "-f", "f32le", "-"});
    heard.samples.resize(size_t(r.out.size()) / sizeof(float));
    std::memcpy(heard.samples.data(), r.out.constData(), heard.samples.size() * sizeof(float));
    return heard;
}

// The frames one packet of a codec holds.
int framesPerPacket(const QJsonObject &stream)
{
    return stream.value("codec_name").toString() == QLatin1String("ac3") ? 1536 : 1024;
}

} // namespace

class ConvertAudioEndToEndDolbyTest : public testing::TestWithParam<const char *> {};

TEST_P(ConvertAudioEndToEndDolbyTest, PassesThroughDisabledBehindItsStereoCompanion)
{
    const QString codec = QLatin1String(GetParam());
    vltest::TempDir dir;
    const QString input = makeSource(dir, codec, 48000);
    ASSERT_FALSE(input.isEmpty());
    const Conversion conversion = convert(dir, input);
    ASSERT_EQ(conversion.result.exitCode, 0) << conversion.result.out.constData() << conversion.result.err.right(2000).constData();

    const QByteArray sourcePackets = audioPacketHashes(input, QStringLiteral("0:a"));
    ASSERT_FALSE(sourcePackets.isEmpty());
    const QJsonArray all = streams(conversion.output);
    const QJsonObject aac = firstStream(all, QStringLiteral("aac"));
    const QJsonObject surround = firstStream(all, codec);
    ASSERT_FALSE(aac.isEmpty());
    ASSERT_FALSE(surround.isEmpty());
    EXPECT_EQ(audioPacketHashes(conversion.output, QStringLiteral("0:%1").arg(intOf(surround, "index"))), sourcePackets);

    EXPECT_EQ(aac.value("profile").toString(), QLatin1String("LC"));
    EXPECT_EQ(intOf(aac, "channels"), 2);
    EXPECT_EQ(intOf(aac, "sample_rate"), 48000);
    EXPECT_LT(intOf(aac, "index"), intOf(surround, "index"));

    // Track numbers follow the stream order; the tkhd flags tell enabled (1).
    const int aacTrack = intOf(aac, "index") + 1;
    const int surroundTrack = intOf(surround, "index") + 1;
    EXPECT_EQ(trackProperty(conversion.output, aacTrack, "tkhd.flags").toInt() & 1, 1);
    EXPECT_EQ(trackProperty(conversion.output, surroundTrack, "tkhd.flags").toInt() & 1, 0);
    EXPECT_EQ(trackProperty(conversion.output, surroundTrack, "tref.fall.entries.trackId").toInt(), aacTrack);
}

INSTANTIATE_TEST_SUITE_P(ConvertAudioCodecs, ConvertAudioEndToEndDolbyTest, testing::Values("ac3", "eac3"),
                         [](const testing::TestParamInfo<const char *> &param) { return std::string(param.param); });

struct SurroundCase {
    const char *name;
    const char *codec;
    int sourceRate;
    // How the decoder hands the source over, as the converter's log line names it.
    const char *decodedFormat;
    int stereoRate;
    int surroundRate;
};

// Test listings name a case rather than dump its bytes.
void PrintTo(const SurroundCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConvertAudioEndToEndSurroundTest : public testing::TestWithParam<SurroundCase> {};

TEST_P(ConvertAudioEndToEndSurroundTest, GivesStereoAACAndFiveOneAC3AsLongAsTheVideo)
{
    const SurroundCase &testCase = GetParam();
    vltest::TempDir dir;
    const QString input = makeSource(dir, QLatin1String(testCase.codec), testCase.sourceRate);
    ASSERT_FALSE(input.isEmpty());
    const Conversion conversion = convert(dir, input);
    ASSERT_EQ(conversion.result.exitCode, 0) << conversion.result.out.constData() << conversion.result.err.right(2000).constData();
    EXPECT_TRUE(conversion.result.err.contains(
        QStringLiteral("Created sample rate converter for conversion of %1 Hz %2 6 channels to %3 Hz fltp 2 channels!")
            .arg(testCase.sourceRate)
            .arg(QLatin1String(testCase.decodedFormat))
            .arg(testCase.stereoRate)
            .toUtf8()))
        << conversion.result.err.right(2000).constData();

    const QJsonArray all = streams(conversion.output);
    const QJsonObject aac = firstStream(all, QStringLiteral("aac"));
    const QJsonObject ac3 = firstStream(all, QStringLiteral("ac3"));
    ASSERT_FALSE(aac.isEmpty());
    ASSERT_FALSE(ac3.isEmpty());
    EXPECT_EQ(aac.value("profile").toString(), QLatin1String("LC"));
    EXPECT_EQ(intOf(aac, "channels"), 2);
    EXPECT_EQ(intOf(aac, "sample_rate"), testCase.stereoRate);
    EXPECT_NEAR(intOf(aac, "bit_rate"), 160000, 160000 * 0.15);
    EXPECT_EQ(intOf(ac3, "channels"), 6);
    EXPECT_EQ(ac3.value("channel_layout").toString(), QLatin1String("5.1(side)"));
    EXPECT_EQ(intOf(ac3, "sample_rate"), testCase.surroundRate);
    EXPECT_EQ(intOf(ac3, "bit_rate"), 640000);

    const double video = videoEnd(conversion.output);
    ASSERT_GT(video, 0);
    for (const QJsonObject &stream : {aac, ac3}) {
        SCOPED_TRACE(stream.value("codec_name").toString().toStdString());
        const Heard heard = hear(conversion.output, stream);
        EXPECT_NEAR(heard.seconds(), video, double(framesPerPacket(stream)) / heard.sampleRate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConvertAudioSources, ConvertAudioEndToEndSurroundTest,
    testing::Values(SurroundCase{"Flac48k", "flac", 48000, "s32", 48000, 48000},
                    SurroundCase{"Pcm48k", "pcm_s16le", 48000, "s16", 48000, 48000},
                    // 5.1 AAC cannot pass; it comes back in FFmpeg's 5.1 (back) order.
                    SurroundCase{"Aac48k", "aac", 48000, "fltp", 48000, 48000},
                    // Above 48 kHz the companions get half the rate.
                    SurroundCase{"Flac96k", "flac", 96000, "s32", 48000, 48000},
                    // FFmpeg's AC-3 encoder takes 32, 44.1 and 48 kHz only.
                    SurroundCase{"Flac24k", "flac", 24000, "s32", 24000, 32000}),
    [](const testing::TestParamInfo<SurroundCase> &param) { return std::string(param.param.name); });

namespace {

// Converts a source whose 5.1 audio in `codec` starts 100 ms after the video
// and checks that every output audio stream is silent until then.
void expectSilenceInFront(const QString &codec)
{
    constexpr double Delay = 0.1;
    vltest::TempDir dir;
    const QString input = makeSource(dir, codec, 48000, Delay);
    ASSERT_FALSE(input.isEmpty());
    const Conversion conversion = convert(dir, input);
    ASSERT_EQ(conversion.result.exitCode, 0) << conversion.result.out.constData() << conversion.result.err.right(2000).constData();

    // The encoder's own delay moves the source's start a little; it is
    // measured rather than assumed.
    const QJsonArray sourceStreams = streams(input);
    const double sourceStart = firstStream(sourceStreams, codec).value("start_time").toString().toDouble();
    ASSERT_NEAR(sourceStart, Delay, 0.01);

    int audioStreams = 0;
    for (const QJsonValue &value : streams(conversion.output)) {
        const QJsonObject stream = value.toObject();
        if (stream.value("codec_type").toString() != QLatin1String("audio"))
            continue;
        ++audioStreams;
        SCOPED_TRACE(stream.value("codec_name").toString().toStdString());
        const Heard heard = hear(conversion.output, stream);
        EXPECT_NEAR(heard.onset(), sourceStart, 1024.0 / heard.sampleRate);
    }
    EXPECT_EQ(audioStreams, 2);
}

} // namespace

TEST(ConvertAudioEndToEndTest, LateAC3GetsSilenceInFrontOfBothTracks)
{
    expectSilenceInFront(QStringLiteral("ac3"));
}

// FLAC's 4608-frame packets are much longer than a silent frame: the gap is
// still filled to within half a silent frame.
TEST(ConvertAudioEndToEndTest, LateFlacGetsSilenceInFrontOfBothTracks)
{
    expectSilenceInFront(QStringLiteral("flac"));
}
