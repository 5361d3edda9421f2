/*
 * Checks the avcC decoder configuration record and the H.264 sequence parameter set parser, first
 * on a stream encoded by FFmpeg with x264, then on short hex strings. The encoded MP4 is also
 * copied to Annex B, so the record read from the box can be compared with the one gathered from
 * start codes. The hex cases cover input that ends early: a record with its six header bytes still
 * yields the units that are whole and reports the rest through a flag, while a damaged parameter
 * set yields nothing.
 */
#include "BitstreamTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/bitstream/VLAVCDecoderConfiguration.h>
#include <VLMedia/bitstream/VLH264SequenceParameterSet.h>

#include <gtest/gtest.h>

using namespace bitstreamtest;

TEST(BitstreamAvcTest, ReadsWhatFFmpegAndX264Write)
{
    vltest::TempDir dir;
    const QString mp4 = dir.path("v.mp4");
    const QString raw = dir.path("v.h264");
    // 100 lines need cropping from 112; full range BT.709 with SAR 4:3.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=176x100:rate=25:duration=0.2", "-vf", "setsar=4/3",
                                "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-color_range", "pc",
                                "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", mp4}));
    // A stream copy does not encode again, so the parameter sets must match those of the MP4 byte
    // for byte.
    ASSERT_TRUE(vltest::ffmpeg({"-i", mp4, "-c", "copy", "-bsf:v", "h264_mp4toannexb", raw}));

    const std::optional<QByteArray> avcC = findBoxPayload(readFile(mp4), "avcC");
    ASSERT_TRUE(avcC);
    bool complete = false;
    const std::optional<VLAVCDecoderConfiguration> config =
        VLAVCDecoderConfiguration::parse(bytes(*avcC), size_t(avcC->size()), &complete);
    ASSERT_TRUE(config);
    EXPECT_TRUE(complete);
    EXPECT_EQ(config->profile, 100);
    EXPECT_EQ(config->lengthSize, 4);
    ASSERT_EQ(config->sps.size(), 1);
    ASSERT_EQ(config->pps.size(), 1);
    // Writing the record back must also restore whatever follows the parameter sets, not just the
    // fields checked above.
    EXPECT_EQ(config->toBytes(), *avcC);

    const std::optional<VLH264SequenceParameterSet> sps = VLH264SequenceParameterSet::parse(
        bytes(config->sps.first()), size_t(config->sps.first().size()));
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->profile_idc, 100);
    EXPECT_EQ(sps->level_idc, config->level);
    EXPECT_EQ(sps->chroma_format_idc, 1u);
    EXPECT_EQ(sps->bit_depth_luma, 8u);
    // The size after cropping: 100 lines take seven macroblock rows, 112 lines, of which 12 are
    // cropped away.
    EXPECT_EQ(sps->width, 176u);
    EXPECT_EQ(sps->height, 100u);
    EXPECT_EQ(sps->sar_num, 4u);
    EXPECT_EQ(sps->sar_den, 3u);
    EXPECT_TRUE(sps->video_full_range);
    EXPECT_TRUE(sps->colour_description_present);
    EXPECT_EQ(sps->colour_primaries, 1);
    EXPECT_EQ(sps->transfer_characteristics, 1);
    EXPECT_EQ(sps->matrix_coefficients, 1);

    // The Annex B form of the same stream carries the same parameter sets in-band.
    const QByteArray stream = readFile(raw);
    // The result is a plain value, not an optional; empty lists are the sign that nothing was
    // found.
    const VLAVCDecoderConfiguration fromStream = VLAVCDecoderConfiguration::fromAnnexB(bytes(stream), size_t(stream.size()));
    ASSERT_FALSE(fromStream.sps.isEmpty());
    EXPECT_EQ(fromStream.sps.first(), config->sps.first());
    EXPECT_EQ(fromStream.pps.first(), config->pps.first());
    EXPECT_EQ(fromStream.profile, 100);
    EXPECT_EQ(fromStream.level, config->level);
}

TEST(BitstreamAvcTest, AnnexBParameterSets)
{
    // A four-byte start code opens the stream and three-byte ones follow. The SPS begins 67 64 00
    // 1f, which gives profile 100, compatibility 0 and level 31. The last unit, 65 88, is a slice
    // and must not end up in the PPS or in either list.
    const QByteArray data = QByteArray::fromHex("000000016764001facd9405005bb0110000003001000000300f08000000168ebecb22c0000016588");
    const VLAVCDecoderConfiguration config = VLAVCDecoderConfiguration::fromAnnexB(bytes(data), size_t(data.size()));
    ASSERT_EQ(config.sps.size(), 1);
    ASSERT_EQ(config.pps.size(), 1);
    EXPECT_EQ(uint8_t(config.sps.first()[0]), 0x67);
    EXPECT_EQ(config.pps.first().toHex(), QByteArray("68ebecb22c"));
    EXPECT_EQ(config.profile, 100);
    EXPECT_EQ(config.profile_compat, 0);
    EXPECT_EQ(config.level, 31);

    const QByteArray noStartCode = QByteArray::fromHex("6764001facd9405005");
    const VLAVCDecoderConfiguration none = VLAVCDecoderConfiguration::fromAnnexB(bytes(noStartCode), size_t(noStartCode.size()));
    EXPECT_TRUE(none.sps.isEmpty());
    EXPECT_EQ(none.profile, 0);
}

TEST(BitstreamAvcTest, RecordsThatEndEarlyKeepWhatIsComplete)
{
    struct Case {
        const char *hex;
        int spsCount;
        int ppsCount;
        bool complete;
    };
    // The sixth byte holds the SPS count in its low five bits: e1 announces one, e0 none, ff 31.
    // Each set follows a two-byte length, and one byte with the PPS count stands between the two
    // lists. In the fifth row the count is 2, but the second PPS declares 5 bytes with one left,
    // so one PPS is kept and the record is incomplete.
    const Case cases[] = {
        {"01640028ffe1", 0, 0, false},                     // 6 bytes: a header and nothing more
        {"01640028ffe0", 0, 0, false},                     // no room for the PPS count
        {"01640028ffe0 00", 0, 0, true},                   // explicitly empty
        {"01640028ffe1 0003 67aabb 01 0001 68", 1, 1, true},
        {"01640028ffe1 0003 67aabb 02 0001 68 0005 68", 1, 1, false},
        {"01640028ffe2 0003 67aabb 00ff", 1, 0, false},    // second SPS runs past the end
        {"01640028ffff ffff", 0, 0, false},
    };
    for (const Case &c : cases) {
        const QByteArray data = QByteArray::fromHex(QByteArray(c.hex).replace(' ', ""));
        // Starts as the opposite of the expected value, so the check fails if parse leaves it
        // untouched.
        bool complete = !c.complete;
        const std::optional<VLAVCDecoderConfiguration> config =
            VLAVCDecoderConfiguration::parse(bytes(data), size_t(data.size()), &complete);
        ASSERT_TRUE(config) << c.hex;
        EXPECT_EQ(config->profile, 0x64) << c.hex;
        EXPECT_EQ(config->level, 0x28) << c.hex;
        EXPECT_EQ(config->sps.size(), c.spsCount) << c.hex;
        EXPECT_EQ(config->pps.size(), c.ppsCount) << c.hex;
        EXPECT_EQ(complete, c.complete) << c.hex;
    }
    // One byte short of the header, where even a partial result is refused.
    const QByteArray five = QByteArray::fromHex("0164002803");
    EXPECT_FALSE(VLAVCDecoderConfiguration::parse(bytes(five), size_t(five.size())));
}

TEST(BitstreamAvcTest, RejectsDamagedSequenceParameterSets)
{
    // In turn: no data, the NAL header alone, an end right after the level, a PPS type (68),
    // fields that run out after one byte, and an Exp-Golomb code whose zeros never reach a 1.
    for (const char *hex : {"", "67", "6764001f", "68640028ac", "6764001fff", "6764001f0000"}) {
        const QByteArray data = QByteArray::fromHex(hex);
        EXPECT_FALSE(VLH264SequenceParameterSet::parse(bytes(data), size_t(data.size()))) << hex;
    }
}
