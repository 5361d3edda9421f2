/*
 * Checks that an hvcC record built from HEVC parameter sets equals the one FFmpeg writes, and that
 * input lacking a usable VPS, SPS or PPS is refused. The first test takes the units out of
 * FFmpeg's record, turns them into Annex B with annexB() and builds the record anew. The second
 * splits a real stream into units and joins them again with one parameter set missing or cut.
 */
#include "BitstreamTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/bitstream/VLHEVCDecoderConfiguration.h>
#include <VLMedia/bitstream/VLNALUnits.h>

#include <gtest/gtest.h>

using namespace bitstreamtest;

namespace {

QByteArray annexB(const QList<QByteArray> &units)
{
    QByteArray out;
    for (const QByteArray &unit : units)
        out += QByteArray::fromHex("00000001") + unit;
    return out;
}

} // namespace

TEST(BitstreamHevcTest, HvcCEqualsWhatFFmpegWritesForX265)
{
    vltest::TempDir dir;
    const QString mp4 = dir.path("h.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=208x120:rate=25:duration=0.2", "-c:v", "libx265",
                                "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", mp4}));
    const std::optional<QByteArray> written = findBoxPayload(readFile(mp4), "hvcC");
    ASSERT_TRUE(written);
    const std::optional<QList<QByteArray>> units = VLHEVCDecoderConfiguration::units(bytes(*written), size_t(written->size()));
    ASSERT_TRUE(units);
    // At least the VPS, SPS and PPS; an encoder may add other units such as SEI.
    ASSERT_GE(units->size(), 3);

    const QByteArray parameterSets = annexB(*units);
    const std::optional<QByteArray> built =
        VLHEVCDecoderConfiguration::build(bytes(parameterSets), size_t(parameterSets.size()), true);
    ASSERT_TRUE(built);
    // Compared as hex so that a failure shows the differing bytes.
    EXPECT_EQ(built->toHex(' '), written->toHex(' '));
    EXPECT_EQ(uint8_t(built->at(1)) & 0x1F, 2); // Main 10
    EXPECT_EQ(uint8_t(built->at(21)) & 3, 3);   // four-byte lengths

    // A record passes unchanged; without completeness the parameter-set arrays are not marked.
    EXPECT_EQ(VLHEVCDecoderConfiguration::build(bytes(*written), size_t(written->size()), true), written);
    const std::optional<QByteArray> incomplete =
        VLHEVCDecoderConfiguration::build(bytes(parameterSets), size_t(parameterSets.size()), false);
    ASSERT_TRUE(incomplete);
    // Byte 23 opens the first array, after 22 bytes of fixed fields and the array count. 32 is the
    // VPS type with the top bit, the completeness mark, clear; with it set the byte would be 160.
    EXPECT_EQ(uint8_t(incomplete->at(23)), 32);
}

TEST(BitstreamHevcTest, RejectsDataWithoutParameterSets)
{
    vltest::TempDir dir;
    const QString raw = dir.path("h.hevc");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=0.04", "-c:v", "libx265",
                                "-x265-params", "log-level=error", raw}));
    const QByteArray stream = readFile(raw);
    // The untouched stream must build, or the failures expected below would prove nothing.
    ASSERT_TRUE(VLHEVCDecoderConfiguration::build(bytes(stream), size_t(stream.size()), true));

    // Each parameter set left out in turn, and each one cut short.
    const std::vector<VLNALUnits::Unit> all = VLNALUnits::splitAnnexB(bytes(stream), size_t(stream.size()));
    // The NAL unit types of VPS, SPS and PPS.
    for (uint8_t dropped : {32, 33, 34}) {
        QList<QByteArray> kept;
        QList<QByteArray> cut;
        for (const VLNALUnits::Unit &unit : all) {
            QByteArray bytesOfUnit(reinterpret_cast<const char *>(unit.data), qsizetype(unit.size));
            // The type is the six bits after the first: a VPS header byte 40 gives 32.
            const uint8_t type = (unit.data[0] >> 1) & 0x3F;
            if (type != dropped)
                kept.append(bytesOfUnit);
            // Four bytes leave the two-byte NAL header and two bytes of payload, so the set is
            // present but ends early.
            cut.append(type == dropped ? bytesOfUnit.left(4) : bytesOfUnit);
        }
        const QByteArray withoutSet = annexB(kept);
        EXPECT_FALSE(VLHEVCDecoderConfiguration::build(bytes(withoutSet), size_t(withoutSet.size()), true)) << int(dropped);
        const QByteArray shortSet = annexB(cut);
        EXPECT_FALSE(VLHEVCDecoderConfiguration::build(bytes(shortSet), size_t(shortSet.size()), true)) << int(dropped);
    }
    // Starts like a VPS, but has neither a start code nor the leading 01 of a record.
    const QByteArray noStartCode = QByteArray::fromHex("40010c01ffff");
    EXPECT_FALSE(VLHEVCDecoderConfiguration::build(bytes(noStartCode), size_t(noStartCode.size()), true));
    // 22 bytes of header, then one array of type 32 with one unit whose declared length of 65,535
    // has no data behind it.
    const QByteArray truncatedRecord = QByteArray::fromHex("01") + QByteArray(21, '\0') + QByteArray::fromHex("01200001ffff");
    EXPECT_FALSE(VLHEVCDecoderConfiguration::units(bytes(truncatedRecord), size_t(truncatedRecord.size())));
}
