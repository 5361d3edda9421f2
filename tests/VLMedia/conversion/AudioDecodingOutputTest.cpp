/*
 * Runs encoded audio through the track output and checks the planar float it delivers: plane
 * count, frame count, times and content. In the decoding tests FFmpeg builds a short fixture in a
 * temporary directory, its packets go through an output configured by an audio destination, and
 * the resulting samples are examined. The captured log is the evidence for whether a sample rate
 * converter was built, so a capture has to be open before the output starts working. Two tests
 * construct the output without a fixture, for silence and for decoders that cannot be opened.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>

using namespace audiotest;

namespace {

// One row of the conversion table. The source and encode arguments shape the fixture, while
// channels and rate describe what the destination asks for, so they may differ from the fixture's
// own values.
struct DecodeCase {
    const char *name;
    QString source;
    QStringList encode;
    const char *file;
    // The requested count, not necessarily the delivered one: the row asking for 4 channels
    // expects 2 planes back.
    int32_t channels;
    uint32_t rate;
    double seconds;
    // The converter's creation message, or empty when none may be built.
    QString converterMessage;
};

// Mean of the squared values in one plane. The planes lie one after another in the buffer, so
// plane p starts p * count floats in. A stereo sample of 8192 bytes gives 8192 / 4 / 2 = 1024
// floats per plane, and plane 1 starts at float 1024. The caller must pass the true number of
// planes, or the slices straddle two channels.
double meanSquare(const VLSampleBufferRef &sample, int plane, int planes)
{
    const qsizetype count = sample->dataSize() / qsizetype(sizeof(float)) / planes;
    const auto *data = reinterpret_cast<const float *>(sample->data().constData()) + plane * count;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(data[i]) * double(data[i]);
    // An empty sample yields 0 instead of 0 / 0, so it fails the loudness checks plainly rather
    // than through a NaN.
    return count ? sum / double(count) : 0;
}

} // namespace

// Each row names source format, destination and the exact converter message, so a change in the
// decoder's output format shows up even when the delivered audio still looks right.
TEST(AudioEncodingDecodingOutput, ConvertsToPlanarFloatAtTheDestinationsRateAndLayout)
{
    const QString pcm = QStringLiteral("pcm_s16le");
    const std::vector<DecodeCase> cases = {
        {"AC-3 5.1 to stereo: decoded at 5.1, downmixed by the converter",
         noise(48000, 1, QStringLiteral("5.1(side)")), {QStringLiteral("-c:a"), QStringLiteral("ac3")}, "ac3.mkv", 2, 48000, 1,
         QStringLiteral("Created sample rate converter for conversion of 48000 Hz fltp 6 channels to 48000 Hz fltp 2 channels!")},
        {"FLAC 5.1 to 5.1", noise(48000, 1, QStringLiteral("5.1(side)")), {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s16")},
         "flac.mkv", 6, 48000, 1,
         QStringLiteral("Created sample rate converter for conversion of 48000 Hz s16 6 channels to 48000 Hz fltp 6 channels!")},
        {"PCM stereo to stereo", noise(48000, 1, QStringLiteral("stereo")), {QStringLiteral("-c:a"), pcm}, "pcm.mkv", 2, 48000, 1,
         QStringLiteral("Created sample rate converter for conversion of 48000 Hz s16 2 channels to 48000 Hz fltp 2 channels!")},
        {"96 kHz to 48 kHz", noise(96000, 1, QStringLiteral("stereo")), {QStringLiteral("-c:a"), pcm}, "96k.mkv", 2, 48000, 1,
         QStringLiteral("Created sample rate converter for conversion of 96000 Hz s16 2 channels to 48000 Hz fltp 2 channels!")},
        {"24 kHz 5.1 up to 32 kHz", noise(24000, 1, QStringLiteral("5.1(side)")), {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s16")},
         "24k.mkv", 6, 32000, 1,
         QStringLiteral("Created sample rate converter for conversion of 24000 Hz s16 6 channels to 32000 Hz fltp 6 channels!")},
        {"4 channels give stereo", noise(48000, 1, QStringLiteral("quad")), {QStringLiteral("-c:a"), pcm}, "quad.mkv", 4, 48000, 1,
         QStringLiteral("Created sample rate converter for conversion of 48000 Hz s16 4 channels to 48000 Hz fltp 2 channels!")},
        {"planar float stereo at the target needs no converter", noise(48000, 1, QStringLiteral("stereo")),
         {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}, "mp3.mkv", 2, 48000, 1,
         QString()},
    };
    for (const DecodeCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vltest::TempDir dir;
        const QString path = makeFixture(dir, QLatin1String(testCase.file), testCase.source, testCase.encode);
        ASSERT_FALSE(path.isEmpty());
        // Opened after the fixture is made and before decoding, so the converter's creation falls
        // inside the capture and each row starts with an empty log.
        vltest::LogCapture log;
        const Decoded decoded = decode(path, audioDestination(AV_CODEC_ID_AAC, testCase.channels, testCase.rate));
        // The fatal checks guard the dereferences and the indexing further down. A failure here
        // ends the whole test, so later rows do not run.
        ASSERT_TRUE(decoded.output);
        ASSERT_TRUE(decoded.output->decoderError().isNull());
        ASSERT_FALSE(decoded.samples.empty());
        EXPECT_TRUE(decoded.output->finished());

        // Six channels stay six and the other requests in the table come out as stereo, including
        // the one for four.
        const int planes = testCase.channels == 6 ? 6 : 2;
        EXPECT_EQ(decoded.output->channels(), planes);
        // Every frame the source holds arrives, also what the resampler
        // produces beyond its input when it upsamples; the encoders' priming
        // and padding may add up to two frames.
        const double expected = testCase.seconds * testCase.rate;
        // The tolerance is 50 ms at the destination's rate: 2400 frames at 48000 Hz, 1600 at 32000
        // Hz. For the 24 kHz source raised to 32 kHz, 32000 frames are expected, so passing its
        // 24000 input frames through unconverted would fail.
        EXPECT_NEAR(double(decoded.frames()), expected, 2400 * double(testCase.rate) / 48000);

        VLTime durations = VLTime::zero();
        for (const VLSampleBufferRef &sample : decoded.samples) {
            EXPECT_FALSE(sample->formatDescription());
            // A frame takes 4 bytes in each plane, 8 for stereo and 24 for 5.1. A remainder would
            // mean planes of unequal length, which meanSquare could not split correctly.
            EXPECT_EQ(sample->dataSize() % (planes * 4), 0);
            EXPECT_TRUE(sample->presentationTimeStamp().isValid());
            // Times count in frames of the destination's rate, so the 96 kHz source is stamped in
            // units of 1/48000 s.
            EXPECT_EQ(sample->presentationTimeStamp().timescale, int32_t(testCase.rate));
            EXPECT_FALSE(sample->decodeTimeStamp().isValid());
            durations = durations + sample->duration();
        }
        // The durations are summed separately from the frame count, which catches samples whose
        // stated duration disagrees with the data they carry.
        EXPECT_NEAR(durations.seconds(), testCase.seconds, 0.04);
        // Noise in every plane: nothing was dropped from a channel.
        const VLSampleBufferRef middle = decoded.samples[decoded.samples.size() / 2];
        // The middle sample stays clear of the quiet an encoder may add at either end. A mean
        // square of 1e-4 is an RMS of 0.01, far above a silent or missing plane.
        for (int plane = 0; plane < planes; ++plane)
            EXPECT_GT(meanSquare(middle, plane, planes), 1e-4) << "plane " << plane;

        const QStringList created = log.messages().filter(QStringLiteral("Created sample rate converter"));
        if (testCase.converterMessage.isEmpty()) {
            EXPECT_TRUE(created.isEmpty()) << created.join(QLatin1Char('\n')).toStdString();
        } else {
            // Exactly one message for the whole stream: a converter rebuilt for each frame would
            // give the right audio but many messages.
            ASSERT_EQ(created.size(), 1) << created.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(created.first().toStdString(), testCase.converterMessage.toStdString());
        }
    }
}

TEST(AudioEncodingDecodingOutput, StereoDownmixKeepsTheCentreInBothChannels)
{
    // Speech in the centre channel only must reach both stereo channels.
    vltest::TempDir dir;
    // The pan filter copies the noise to FC and multiplies the other five channels by zero, so
    // whatever arrives in stereo can only come from the centre.
    const QString path = makeFixture(
        dir, QStringLiteral("centre.mkv"),
        QStringLiteral("anoisesrc=sample_rate=48000:duration=1:amplitude=0.3,"
                       "pan=5.1(side)|FL=0*c0|FR=0*c0|FC=c0|LFE=0*c0|SL=0*c0|SR=0*c0"),
        {QStringLiteral("-c:a"), QStringLiteral("flac")});
    ASSERT_FALSE(path.isEmpty());
    const Decoded decoded = decode(path, audioDestination(AV_CODEC_ID_AAC, 2, 48000));
    ASSERT_FALSE(decoded.samples.empty());
    const VLSampleBufferRef middle = decoded.samples[decoded.samples.size() / 2];
    const double left = meanSquare(middle, 0, 2);
    const double right = meanSquare(middle, 1, 2);
    // Checked before the comparison, because two silent channels would be equal and pass it.
    EXPECT_GT(left, 1e-4);
    // The margin scales with the signal: at a left value of 0.004 the right one may differ by
    // 0.0002.
    EXPECT_NEAR(left, right, left * 0.05);
}

// Silence is requested from a freshly built output that has been fed nothing, so its size and
// duration have to follow from the destination alone.
TEST(AudioEncodingDecodingOutput, SilentSampleIsPlanarFloatZerosWithoutTimes)
{
    struct SilenceCase {
        int32_t channels;
        uint32_t rate;
        qsizetype bytes;
    };
    // Each size is 1024 frames * 4 bytes * channels: 24576 for six, 8192 for two, 4096 for one.
    // Mono therefore stays a single plane here.
    for (const SilenceCase &testCase : {SilenceCase{6, 48000, 24576}, SilenceCase{2, 44100, 8192}, SilenceCase{1, 32000, 4096}}) {
        SCOPED_TRACE(testCase.channels);
        auto source = std::make_shared<VLAudioTrack>();
        source->setCodec_id(AV_CODEC_ID_FLAC);
        VLTrackReaderAudioOutput output(outputtest::source(source, MediaType::Audio),
                                        audioDestination(AV_CODEC_ID_AAC, testCase.channels, testCase.rate));
        const VLSampleBufferRef silence = output.silentSample();
        ASSERT_TRUE(silence);
        // Comparing with a zero-filled array checks length and content at once.
        EXPECT_EQ(silence->data(), QByteArray(testCase.bytes, '\0'));
        EXPECT_EQ(silence->duration(), VLTime::make(1024, int32_t(testCase.rate)));
        EXPECT_FALSE(silence->presentationTimeStamp().isValid());
        EXPECT_FALSE(silence->decodeTimeStamp().isValid());
        EXPECT_FALSE(silence->formatDescription());
    }
}

// An output without a working decoder must still consume its input and finish, otherwise the
// thread feeding it or the one waiting for its end would hang.
TEST(AudioEncodingDecodingOutput, DecoderThatCannotBeOpenedDrainsAndReportsAnError)
{
    struct FailureCase {
        const char *name;
        int32_t sourceCodec;
        uint32_t destinationRate;
        const char *logged;
    };
    const std::vector<FailureCase> cases = {
        {"no decoder", 0, 48000, "Could not find necessary decoder!"},
        // PCM without a channel count is refused by the decoder itself.
        {"decoder refuses to open", AV_CODEC_ID_PCM_S16LE, 48000, "failed to open decoder"},
        {"no target rate", AV_CODEC_ID_AAC, 0, "failed to open decoder"},
    };
    for (const FailureCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vltest::LogCapture log;
        auto source = std::make_shared<VLAudioTrack>();
        source->setCodec_id(testCase.sourceCodec);
        auto output = std::make_shared<VLTrackReaderAudioOutput>(
            outputtest::source(source, MediaType::Audio), audioDestination(AV_CODEC_ID_AAC, 2, testCase.destinationRate));
        // The error is already there after construction, before a sample is fed, so a caller can
        // look at it before starting the run.
        EXPECT_FALSE(output->decoderError().isNull());
        EXPECT_TRUE(log.contains(QLatin1String(testCase.logged))) << log.messages().join('\n').toStdString();
        // More samples than the output's queues hold: none may block.
        std::vector<VLSampleBufferRef> samples;
        for (int i = 0; i < 600; ++i)
            samples.push_back(VLSampleBuffer::create(QByteArray("abc"), {}, nullptr));
        // The run has to return by itself. Were the output to stop taking samples after the error,
        // the feeder would wait on a full queue and the test would never end.
        EXPECT_TRUE(outputtest::run(output, samples).empty());
        EXPECT_TRUE(output->finished());
    }
}

// The output is described by the first file's track alone, so the new rate can be noticed only
// from the decoded frames.
TEST(AudioEncodingDecodingOutput, RateChangeMidStreamRebuildsTheConverterOnce)
{
    // MP3 frames carry their own rate: 48 kHz frames need no converter, the
    // 44.1 kHz frames that follow need one, built once.
    vltest::TempDir dir;
    const QString first = makeFixture(dir, QStringLiteral("a.mp3"), noise(48000, 0.5, QStringLiteral("stereo")),
                                      {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString second = makeFixture(dir, QStringLiteral("b.mp3"), noise(44100, 0.5, QStringLiteral("stereo")),
                                       {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const VLMovieRef movie = outputtest::openMovie(first);
    const VLTrackRef track = outputtest::firstTrack(movie, VLTrack::MediaType::Audio);
    ASSERT_TRUE(track);
    std::vector<VLSampleBufferRef> samples = outputtest::readSamples(first, track->streamIndex());
    const size_t firstCount = samples.size();
    // The second file's packets follow directly in the same list, as if one stream had changed its
    // rate halfway.
    for (const VLSampleBufferRef &sample : outputtest::readSamples(second, 0))
        samples.push_back(sample);
    // Makes sure the second file contributed packets; without them no rate change would take
    // place.
    ASSERT_GT(samples.size(), firstCount);

    vltest::LogCapture log;
    auto output = std::make_shared<VLTrackReaderAudioOutput>(outputtest::source(track, MediaType::Audio),
                                                             audioDestination(AV_CODEC_ID_AAC, 2, 48000));
    const std::vector<VLSampleBufferRef> result = outputtest::run(output, samples);
    EXPECT_FALSE(result.empty());
    const QStringList created = log.messages().filter(QStringLiteral("Created sample rate converter"));
    // The 48 kHz stereo float frames already match the destination and log nothing. The 44.1 kHz
    // frames share one converter, so a second message would mean it was rebuilt between frames.
    ASSERT_EQ(created.size(), 1) << created.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(created.first(),
              QStringLiteral("Created sample rate converter for conversion of 44100 Hz fltp 2 channels to 48000 Hz fltp 2 channels!"));
}
