// The encoder input's settings derived from the destination track.
#include "TestSupport.h"

#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLMuxerVideoToolboxInput.h>
#include <VLMedia/mp4/File.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/error.h>
}

#include <unistd.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

// The expected rates halve for every 5 steps of CRF: 152914725 at 0 is 16 times 9557170 at 20.
// HEVC gets the H.264 rate divided by 1.3, and the rate grows with the picture area to the power
// 0.75, so four times the area costs about 2.83 times the bits. Above 51 the value is itself a
// rate in thousands of bits: 51.5 gives 51500.
TEST(VideoEncoderInputTest, AverageBitRateFollowsTheQualityFormula)
{
    struct Case {
        int codec;
        double crf;
        int64_t width;
        int64_t height;
        double expected;
    };
    const Case cases[] = {
        {AV_CODEC_ID_H264, 20, 1920, 1080, 9557170},   {AV_CODEC_ID_HEVC, 20, 1920, 1080, 7351669},
        {AV_CODEC_ID_H264, 51, 1920, 1080, 130000},    {AV_CODEC_ID_H264, 23, 1280, 720, 3432215},
        {AV_CODEC_ID_HEVC, 18, 3840, 2160, 27437401},  {AV_CODEC_ID_H264, 2000, 1920, 1080, 2000000},
        {AV_CODEC_ID_H264, 0, 1920, 1080, 152914725},  {AV_CODEC_ID_H264, 51.5, 1920, 1080, 51500},
        {AV_CODEC_ID_H264, 21, 1280, 720, 4528834},    {AV_CODEC_ID_HEVC, 22, 1920, 1080, 5571524},
        // Below the range, or not a number, is the best quality.
        {AV_CODEC_ID_H264, -1, 1920, 1080, 152914725},
        {AV_CODEC_ID_H264, std::numeric_limits<double>::quiet_NaN(), 1920, 1080, 152914725},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crf);
        // The expected values are whole numbers and the comparison allows only rounding noise, so
        // the function has to return whole bits: 9557170 / 1.3 is 7351669.2 and comes back as
        // 7351669.
        EXPECT_DOUBLE_EQ(VLMuxerVideoToolboxInput::averageBitRate(c.codec, c.crf, c.width, c.height), c.expected);
    }
}

TEST(VideoEncoderInputTest, ProfileAndLevelOfTheDestination)
{
    struct Case {
        int codec;
        int profile;
        int level;
        const char *name; // null: no profile requested
        int expectedLevel;
    };
    const Case cases[] = {
        {AV_CODEC_ID_H264, 100, 41, "high", 41},   {AV_CODEC_ID_H264, 100, 33, "high", 0},
        {AV_CODEC_ID_H264, 66, 13, "baseline", 13}, {AV_CODEC_ID_H264, 66, 30, "baseline", 30},
        {AV_CODEC_ID_H264, 77, 13, "main", 0},     {AV_CODEC_ID_H264, 77, 31, "main", 31},
        {AV_CODEC_ID_H264, 88, 50, "main", 50},    {AV_CODEC_ID_H264, 110, 41, nullptr, 0},
        {AV_CODEC_ID_HEVC, 2, 41, "main10", 0},    {AV_CODEC_ID_HEVC, 100, 42, "main", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.profile << " " << c.level);
        const auto result = VLMuxerVideoToolboxInput::profileLevel(c.codec, c.profile, c.level);
        // Checked both ways, so an unexpected profile fails as well as a missing one; the test
        // below then skips the cases that rightly have none.
        ASSERT_EQ(result.has_value(), c.name != nullptr);
        if (!result)
            continue;
        EXPECT_EQ(result->profile.toStdString(), c.name);
        EXPECT_EQ(result->level, c.expectedLevel);
    }
}

// The order matters because the first encoder that opens is used: a software encoder placed
// earlier would keep the hardware ones from being tried.
TEST(VideoEncoderInputTest, ChainTriesHardwareBeforeSoftware)
{
    const QStringList h264 = VLMuxerVideoToolboxInput::defaultEncoderChain(AV_CODEC_ID_H264);
    EXPECT_EQ(h264.join(QLatin1Char(' ')).toStdString(), "h264_vaapi h264_nvenc h264_qsv libx264");
    const QStringList hevc = VLMuxerVideoToolboxInput::defaultEncoderChain(AV_CODEC_ID_HEVC);
    EXPECT_EQ(hevc.join(QLatin1Char(' ')).toStdString(), "hevc_vaapi hevc_nvenc hevc_qsv libx265");
}

namespace {

// An H.264 track with everything the encoder input needs from its destination. The size is even
// both ways, as 4:2:0 pictures require, so a test that wants a refusal has to change it.
std::shared_ptr<VLVideoTrack> destination(int profile, int level)
{
    auto video = std::make_shared<VLVideoTrack>();
    video->setCodec_id(AV_CODEC_ID_H264);
    video->setWidth(640);
    video->setHeight(360);
    video->setNaturalTimeScale(12800);
    video->setProfile(uint8_t(profile));
    video->setLevel(uint8_t(level));
    video->setEncoderCRF(20);
    return video;
}

} // namespace

// Encoders that are unknown, of another codec, without their device or that
// refuse the settings pass to the next; the last failure ends the start with
// FFmpeg's code. No hardware encoder logs FFmpeg's own errors when its
// device is missing.
TEST(VideoEncoderInputTest, ChainFallsBackToTheFirstEncoderThatOpens)
{
    vltest::TempDir dir;
    const auto file = vl::mp4::File::create(dir.path("out.mp4"));
    ASSERT_TRUE(file);
    {
        // The capture spans only this block, so the messages checked come from this one start.
        vltest::LogCapture log;
        VLMuxerVideoToolboxInput input(nullptr, destination(100, 41));
        // Each entry before the last stands for one way to fail: an unknown name, an encoder of
        // another codec, then three hardware encoders. The chain has to be set before
        // initWritingToFileHandle, which walks it.
        input.setEncoderChain({"no_such_encoder", "mpeg4", "h264_vaapi", "h264_nvenc", "h264_qsv", "libx264"});
        VLError error;
        ASSERT_TRUE(input.initWritingToFileHandle(file.get(), &error)) << error.description().toStdString();
        EXPECT_EQ(input.encoderName().toStdString(), "libx264");
        EXPECT_TRUE(log.contains(QStringLiteral("Using encoder: libx264")));
        EXPECT_TRUE(log.contains(QStringLiteral("Using Software encoder")));
        // What the hardware encoders log depends on the machine, so these messages are checked
        // only where the render device is absent.
        if (::access("/dev/dri/renderD128", F_OK) != 0) {
            EXPECT_TRUE(log.contains(QStringLiteral("Encoder h264_qsv is not available: no access to /dev/dri/renderD128")));
            for (const char *noise : {"MFX session", "VA display", "libcuda"})
                EXPECT_FALSE(log.contains(QString::fromLatin1(noise))) << noise;
        }
    }
    {
        // x264 takes no odd size for 4:2:0 pictures.
        const auto odd = destination(100, 41);
        // With libx264 as the only entry there is nothing to fall back to, so its refusal has to
        // reach the caller.
        odd->setWidth(641);
        VLMuxerVideoToolboxInput input(nullptr, odd);
        input.setEncoderChain({"libx264"});
        VLError error;
        EXPECT_FALSE(input.initWritingToFileHandle(file.get(), &error));
        EXPECT_EQ(error.domain(), QString::fromLatin1(VLMediaErrorDomain));
        EXPECT_LT(error.code(), 0);
        // The encoder exists but refuses to open, so its own failure must be reported and not the
        // code for a missing encoder, which the next block expects.
        EXPECT_NE(error.code(), AVERROR_ENCODER_NOT_FOUND);
        // After a failed start no encoder may be named, not even the last one tried.
        EXPECT_TRUE(input.encoderName().isEmpty());
    }
    {
        VLMuxerVideoToolboxInput input(nullptr, destination(100, 41));
        input.setEncoderChain({"no_such_encoder"});
        VLError error;
        EXPECT_FALSE(input.initWritingToFileHandle(file.get(), &error));
        EXPECT_EQ(error.code(), AVERROR_ENCODER_NOT_FOUND);
    }
}
