/*
 * Feeds planar float audio to the AAC, AC-3 and E-AC-3 encoder inputs and checks what they hand to
 * the file writer. An input is built from a source output and a destination, started on an encoded
 * file, then given its samples by finish, in that order. Results are read back either by probing
 * the finished file or from the samples the writer kept. The tables behind the codec headers and
 * bit rates are checked through static functions, without encoding. The last test covers inputs
 * whose encoder cannot be opened.
 */
#include "AudioTestSupport.h"

#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/conversion/VLMuxerAACInput.h>
#include <VLMedia/conversion/VLMuxerAC3Input.h>
#include <VLMedia/conversion/VLMuxerEAC3Input.h>
#include <VLMedia/conversion/VLMuxerRawAACInput.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

using namespace audiotest;

namespace {

// A source output with only a media type and a description. The tests using it hand their samples
// straight to the input, so it merely fills the constructor's argument and nothing is decoded.
std::shared_ptr<VLTrackReaderOutput> plainEncoderSource()
{
    VLTrackReaderOutput::Source source;
    source.mediaType = MediaType::Audio;
    source.description = QStringLiteral("test pcm");
    return std::make_shared<VLTrackReaderOutput>(source);
}

// `frames` frames of planar float silence for `channels` channels.
VLSampleBufferRef pcm(int frames, int channels, VLTime pts, int32_t rate)
{
    // Four bytes per float in each channel: 1024 stereo frames take 8192 bytes, 100 frames of 5.1
    // take 2400. The widening cast comes first so the product is computed in qsizetype. The
    // duration derives from the frame count and the decode time stays invalid.
    return VLSampleBuffer::create(QByteArray(qsizetype(frames) * 4 * channels, '\0'),
                                  {VLTime::make(frames, rate), pts, VLTime::invalid()}, nullptr);
}

// The probe reports bit_rate as a JSON string, hence the detour through toString. A missing value
// turns into 0 and fails a comparison with a real rate.
double bitRateOf(const QJsonObject &stream)
{
    return stream.value(QStringLiteral("bit_rate")).toString().toDouble();
}

} // namespace

// One 5.1 source is decoded twice, once per destination, because the stereo and the surround
// companion need different channel counts and, for the 24 kHz source, different rates.
TEST(AudioEncodingEncoderInputs, FiveOneSourceGivesStereoAACAndFiveOneAC3)
{
    struct CompanionCase {
        const char *name;
        int sourceRate;
        uint32_t stereoRate;
        uint32_t surroundRate;
    };
    // The companions' rates as the plan gives them: the source's halved
    // while above 48 kHz; AC-3 at the next rate its encoder takes.
    const std::vector<CompanionCase> cases = {
        {"48 kHz", 48000, 48000, 48000},
        {"96 kHz", 96000, 48000, 48000},
        {"24 kHz", 24000, 24000, 32000},
    };
    for (const CompanionCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vltest::TempDir dir;
        const QString source = makeFixture(dir, QStringLiteral("in.mkv"),
                                           noise(testCase.sourceRate, 2, QStringLiteral("5.1(side)")),
                                           {QStringLiteral("-c:a"), QStringLiteral("flac")});
        ASSERT_FALSE(source.isEmpty());

        // Stereo AAC at the preset's 160 kbit/s.
        auto stereo = audioDestination(AV_CODEC_ID_AAC, 2, testCase.stereoRate, 160000);
        const Decoded forStereo = decode(source, stereo);
        ASSERT_FALSE(forStereo.samples.empty());
        EncodedFile aacFile(dir.path(QStringLiteral("aac.m4a")));
        // The input takes the output that produced the samples together with the same destination,
        // so the format it expects matches the buffers passed to finish.
        auto aac = std::make_shared<VLMuxerAACInput>(forStereo.output, stereo);
        ASSERT_TRUE(aacFile.start(aac)) << aacFile.startError.description().toStdString();
        ASSERT_TRUE(aacFile.finish(aac, forStereo.samples));
        const QJsonObject aacStream = probeAudio(aacFile.path);
        EXPECT_EQ(aacStream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        EXPECT_EQ(aacStream.value(QStringLiteral("profile")).toString(), QStringLiteral("LC"));
        EXPECT_EQ(aacStream.value(QStringLiteral("channels")).toInt(), 2);
        EXPECT_EQ(aacStream.value(QStringLiteral("sample_rate")).toString().toUInt(), testCase.stereoRate);
        // The average is compared only at 48 kHz, where 136000 to 184000 bit/s passes. The 24 kHz
        // row leaves the bit rate unchecked.
        if (testCase.stereoRate == 48000) {
            EXPECT_NEAR(bitRateOf(aacStream), 160000, 160000 * 0.15);
        }
        // The edit skips the encoder's priming: within one AAC frame of the source.
        EXPECT_NEAR(aacStream.value(QStringLiteral("duration")).toString().toDouble(), 2.0,
                    1024.0 / testCase.stereoRate);

        // 5.1 AC-3 at 640 kbit/s.
        auto surround = audioDestination(AV_CODEC_ID_AC3, 6, testCase.surroundRate, 640000, AV_CH_LAYOUT_5POINT1);
        // Decodes anew rather than reusing the stereo samples, which no longer hold six planes.
        // For the 24 kHz source this pass also resamples to 32000 Hz.
        const Decoded forSurround = decode(source, surround);
        ASSERT_FALSE(forSurround.samples.empty());
        EncodedFile ac3File(dir.path(QStringLiteral("ac3.mp4")));
        auto ac3 = std::make_shared<VLMuxerAC3Input>(forSurround.output, surround);
        ASSERT_TRUE(ac3File.start(ac3)) << ac3File.startError.description().toStdString();
        ASSERT_TRUE(ac3File.finish(ac3, forSurround.samples));
        const QJsonObject ac3Stream = probeAudio(ac3File.path);
        EXPECT_EQ(ac3Stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("ac3"));
        EXPECT_EQ(ac3Stream.value(QStringLiteral("channels")).toInt(), 6);
        // FFmpeg's AV_CH_LAYOUT_5POINT1 has side surrounds, which is why the name carries the
        // suffix; plain "5.1" is its layout with back surrounds.
        EXPECT_EQ(ac3Stream.value(QStringLiteral("channel_layout")).toString(), QStringLiteral("5.1(side)"));
        EXPECT_EQ(ac3Stream.value(QStringLiteral("sample_rate")).toString().toUInt(), testCase.surroundRate);
        // Compared exactly, unlike the AAC rate, because AC-3 is written here at a constant rate.
        EXPECT_EQ(ac3Stream.value(QStringLiteral("bit_rate")).toString(), QStringLiteral("640000"));
    }
}

TEST(AudioEncodingEncoderInputs, EAC3DescribesTheEncodedStreamAndLogsNoOrdinaryEAGAIN)
{
    vltest::TempDir dir;
    const QString source = makeFixture(dir, QStringLiteral("in.mkv"), noise(44100, 1, QStringLiteral("stereo")),
                                       {QStringLiteral("-c:a"), QStringLiteral("flac")});
    ASSERT_FALSE(source.isEmpty());
    auto destination = audioDestination(AV_CODEC_ID_EAC3, 2, 44100, 192000, AV_CH_LAYOUT_STEREO);
    const Decoded decoded = decode(source, destination);
    ASSERT_FALSE(decoded.samples.empty());

    // Opened once decoding is over, so only messages from the encoding stage are judged.
    vltest::LogCapture log;
    EncodedFile file(dir.path(QStringLiteral("eac3.mp4")));
    auto input = std::make_shared<VLMuxerEAC3Input>(decoded.output, destination);
    ASSERT_TRUE(file.start(input)) << file.startError.description().toStdString();
    ASSERT_TRUE(file.finish(input, decoded.samples));
    // FFmpeg answers EAGAIN whenever an encoder needs more input before it can give a packet. That
    // is part of the normal exchange and must not appear as an error.
    EXPECT_TRUE(log.messages().filter(QStringLiteral("Error encoding audio")).isEmpty());

    const QJsonObject stream = probeAudio(file.path);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("eac3"));
    EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
    // Whole frames of 1536 samples round 44100 up to 29 frames, or 44544 samples, about 1.01 s.
    // The tolerance leaves room for that.
    EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.05);
}

TEST(AudioEncodingEncoderInputs, AC3HeaderCodesAndEAC3Payloads)
{
    struct CodeCase {
        int32_t rate;
        uint32_t bitRate;
        // Empty when the rate has no code, as for 96000. The same convention marks a bit rate
        // missing from the table, such as 300000.
        std::optional<VLMuxerAC3Input::SampleRateCode> rateCode;
        std::optional<uint8_t> bitRateCode;
    };
    using Code = VLMuxerAC3Input::SampleRateCode;
    // The shift says how often the rate was halved from a base rate: 24000 is 48000 halved once,
    // so it keeps fscod 0 with shift 1. Bit rates halve along with it, so 320000 at shift 1 shares
    // code 18 with 640000 at shift 0.
    const std::vector<CodeCase> cases = {
        {48000, 640000, Code{0, 0}, 18},
        {44100, 448000, Code{1, 0}, 15},
        {32000, 192000, Code{2, 0}, 10},
        {24000, 320000, Code{0, 1}, 18},
        {96000, 640000, std::nullopt, 18},
        {48000, 300000, Code{0, 0}, std::nullopt},
    };
    for (const CodeCase &testCase : cases) {
        SCOPED_TRACE(testCase.rate);
        SCOPED_TRACE(testCase.bitRate);
        const auto rate = VLMuxerAC3Input::sampleRateCode(testCase.rate);
        // Fatal on a mismatch, since the block below dereferences both optionals after testing
        // only one.
        ASSERT_EQ(rate.has_value(), testCase.rateCode.has_value());
        if (rate) {
            EXPECT_EQ(rate->fscod, testCase.rateCode->fscod);
            EXPECT_EQ(rate->shift, testCase.rateCode->shift);
        }
        // Without a rate code the lookup uses shift 0, which lets the 96000 row still check that
        // 640000 gives 18.
        EXPECT_EQ(VLMuxerAC3Input::bitRateCode(testCase.bitRate, rate ? rate->shift : 0), testCase.bitRateCode);
    }

    // The first two bytes hold the rate in kbit/s shifted left by three: 640 * 8 = 5120 = 0x1400,
    // and 1024 * 8 = 0x2000 in the next check. The top two bits of the third byte are fscod. In
    // the fourth, 0x0f combines acmod 7 with the LFE bit.
    EXPECT_EQ(VLMuxerEAC3Input::dec3Payload(640000, 48000, AV_CH_LAYOUT_5POINT1).toHex(' '), QByteArray("14 00 20 0f 00 00"));
    EXPECT_EQ(VLMuxerEAC3Input::dec3Payload(1024000, 48000, AV_CH_LAYOUT_5POINT1).toHex(' '), QByteArray("20 00 20 0f 00 00"));
    // The stream's own rate and layout: 44.1 kHz (fscod 1) stereo (acmod 2, no LFE).
    EXPECT_EQ(VLMuxerEAC3Input::dec3Payload(192000, 44100, AV_CH_LAYOUT_STEREO).toHex(' '), QByteArray("06 00 60 04 00 00"));
    // 3/0 with LFE (acmod 3) at 32 kHz (fscod 2).
    EXPECT_EQ(VLMuxerEAC3Input::dec3Payload(96000, 32000, AV_CH_LAYOUT_3POINT1).toHex(' '), QByteArray("03 00 a0 07 00 00"));
}

// Requests outside the encoder's ranges are moved to a permitted value instead of failing: at 48
// kHz, 400000 drops to 320000 and 16000 rises to 64000.
TEST(AudioEncodingEncoderInputs, AACBitRateIsMovedIntoTheApplicableRange)
{
    const auto at48k = VLMuxerAACInput::applicableBitRates(48000);
    ASSERT_FALSE(at48k.empty());
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(160000, at48k), 160000u);
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(400000, at48k), 320000u);
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(16000, at48k), 64000u);
    // The result is the first number of a range, not whatever value lies inside one: 320000 falls
    // within the second range yet gives 256000.
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(320000, {{64000, 64000}, {256000, 320000}}), 256000u);
    // An empty list has nothing to choose from and gives 0.
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(0, {}), 0u);
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(160000, VLMuxerAACInput::applicableBitRates(22050)), 160000u);
    // The ceiling depends on the sample rate: 320000 is allowed at 48000 Hz but becomes 160000 at
    // 22050 Hz.
    EXPECT_EQ(VLMuxerAACInput::sanitizedBitRate(320000, VLMuxerAACInput::applicableBitRates(22050)), 160000u);
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(2, 44100), 0x29);
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(2, 22050), 0x28);

    // The start logs the move and keeps the requested value.
    vltest::LogCapture log;
    vltest::TempDir dir;
    EncodedFile file(dir.path(QStringLiteral("aac.m4a")));
    auto input = std::make_shared<VLMuxerAACInput>(plainEncoderSource(), audioDestination(AV_CODEC_ID_AAC, 2, 48000, 400000));
    ASSERT_TRUE(file.start(input));
    EXPECT_TRUE(log.contains(QStringLiteral("Sanitizing AAC audio bitrate 400000 to 320000")));
    // Both values stay available after the start: bitRate() keeps the request and encodedBitRate()
    // tells what the encoder was given.
    EXPECT_EQ(input->bitRate(), 400000u);
    EXPECT_EQ(input->encodedBitRate(), 320000u);
    // Finishing without a single sample must succeed too.
    EXPECT_TRUE(file.finish(input, {}));
}

// Stamps come from the number of packets written and not from the time of each input buffer, so
// rounding in the input cannot open gaps between packets.
TEST(AudioEncodingEncoderInputs, PacketsAreStampedByCounting)
{
    vltest::TempDir dir;
    {
        // AAC: from the first input time less the encoder's priming on,
        // 1024 frames per packet; the edit skips the priming.
        EncodedFile file(dir.path(QStringLiteral("aac.m4a")));
        auto input = std::make_shared<VLMuxerAACInput>(plainEncoderSource(), audioDestination(AV_CODEC_ID_AAC, 2, 44100, 128000));
        ASSERT_TRUE(file.start(input));
        ASSERT_TRUE(file.finish(input, {pcm(1024, 2, VLTime::make(5, 1), 44100), pcm(1024, 2, VLTime::make(220523, 44100), 44100),
                                        pcm(300, 2, VLTime::make(221547, 44100), 44100)}));
        const std::vector<VLSampleBufferRef> written = file.writer->samples();
        // 2348 frames fill three packets; the priming adds one.
        ASSERT_EQ(written.size(), 4u);
        for (size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(i);
            // With the first input at 5 s, or 220500 frames, the stamps are 219476, 220500, 221524
            // and 222548. Only the first buffer's time enters the formula.
            EXPECT_EQ(written[i]->presentationTimeStamp(), VLTime::make(5 * 44100 - 1024 + int64_t(i) * 1024, 44100));
            // The last packet also lasts 1024 frames, although just 300 input frames were left for
            // it.
            EXPECT_EQ(written[i]->duration(), VLTime::make(1024, 44100));
        }
        // The offset equals the first packet's stamp, 219476 / 44100, one priming frame before the
        // input's start.
        EXPECT_EQ(input->offset(), VLTime::make(5 * 44100 - 1024, 44100));
    }
    {
        // AC-3: from zero, whatever the input's time; what is left at the
        // end is one more frame.
        EncodedFile file(dir.path(QStringLiteral("ac3.mp4")));
        auto input = std::make_shared<VLMuxerAC3Input>(plainEncoderSource(), audioDestination(AV_CODEC_ID_AC3, 6, 48000, 640000,
                                                                                         AV_CH_LAYOUT_5POINT1));
        ASSERT_TRUE(file.start(input));
        ASSERT_TRUE(file.finish(input, {pcm(1536, 6, VLTime::make(7, 1), 48000), pcm(100, 6, VLTime::make(343536, 48000), 48000)}));
        const std::vector<VLSampleBufferRef> written = file.writer->samples();
        // 1536 frames fill the first AC-3 frame exactly, and the remaining 100 still get a second
        // one rather than being lost.
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0]->presentationTimeStamp(), VLTime::zero());
        EXPECT_EQ(written[0]->duration(), VLTime::make(1536, 48000));
        // One frame of 1536 at 48000 Hz lasts 0.032 s, so the second packet starts there.
        EXPECT_EQ(written[1]->presentationTimeStamp(), VLTime::make(32, 1000));
        // AC-3 counts from zero and reports no offset, whereas the AAC input above does.
        EXPECT_FALSE(input->offset().isValid());
    }
}

TEST(AudioEncodingEncoderInputs, EncoderThatCannotBeOpenedFailsTheStartAndDropsSamples)
{
    struct FailureCase {
        const char *name;
        // A factory instead of a finished input, so each encoder input is created inside its own
        // iteration, next to the file it is started on.
        std::function<std::shared_ptr<VLMuxerAudioEncoderInput>()> make;
    };
    // FFmpeg's AC-3 encoders take only 32, 44.1 and 48 kHz.
    const std::vector<FailureCase> cases = {
        {"AC-3 at 24 kHz", [] { return std::make_shared<VLMuxerAC3Input>(plainEncoderSource(), audioDestination(AV_CODEC_ID_AC3, 6, 24000, 640000)); }},
        {"E-AC-3 at 22.05 kHz",
         [] {
             return std::make_shared<VLMuxerEAC3Input>(plainEncoderSource(), audioDestination(AV_CODEC_ID_EAC3, 2, 22050, 192000,
                                                                                       AV_CH_LAYOUT_STEREO));
         }},
        {"AAC without a rate", [] { return std::make_shared<VLMuxerAACInput>(plainEncoderSource(), audioDestination(AV_CODEC_ID_AAC, 2, 0, 160000)); }},
    };
    for (const FailureCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vltest::TempDir dir;
        EncodedFile file(dir.path(QStringLiteral("out.mp4")));
        const std::shared_ptr<VLMuxerAudioEncoderInput> input = testCase.make();
        EXPECT_FALSE(file.start(input));
        EXPECT_EQ(file.startError.domain(), QLatin1String(VLMediaErrorDomain));
        EXPECT_NE(file.startError.code(), 0);
        // The same failure can be read from the input itself, not just from the error returned by
        // the start.
        EXPECT_EQ(input->encoderError().code(), file.startError.code());
        // The track ID stays 0 because the failed start never got as far as adding a track.
        EXPECT_EQ(input->destinationTrackID(), 0u);
        // Fed anyway, more than its queue holds, it drops what it gets and
        // never blocks the feeder.
        for (int i = 0; i < 50; ++i)
            input->appendSampleBuffer(pcm(1024, 2, VLTime::make(i * 1024, 48000), 48000));
        // Appended samples are handled on the input's own queue. The empty block waits for that
        // work, so the writer is not inspected too early.
        input->processQueue()->sync([] {});
        // Even a null sample passed in directly must not bring out a packet once the encoder has
        // failed.
        input->processSample(nullptr);
        EXPECT_TRUE(file.writer->samples().empty());
    }
}
