/*
 * Checks the splitting of H.264 and HEVC byte streams into NAL units, by start codes or by length
 * prefixes, the conversion from the first form to the second, and the removal of emulation
 * prevention bytes. Inputs are short hex strings, and unitsOf() turns the resulting units back
 * into hex for comparison.
 */
#include "BitstreamTestSupport.h"

#include <VLMedia/bitstream/VLNALUnits.h>

#include <gtest/gtest.h>

using namespace bitstreamtest;

namespace {

QList<QByteArray> unitsOf(const std::vector<VLNALUnits::Unit> &units)
{
    QList<QByteArray> list;
    for (const VLNALUnits::Unit &unit : units)
        list.append(QByteArray(reinterpret_cast<const char *>(unit.data), qsizetype(unit.size)).toHex());
    return list;
}

} // namespace

TEST(BitstreamNalUnitsTest, FindsStartCodesCountingTheLeadingZeroOfFourByteCodes)
{
    struct Case {
        const char *hex;
        qsizetype expected;
    };
    // Without a start code the result is the end of the data: aa0000 gives 3. In the last row
    // 000001 begins at offset 2 and one zero ahead of it is counted in, hence 1.
    const Case cases[] = {
        {"00000167", 0}, {"0000000167", 0}, {"aa00000167", 1}, {"aabb0000000167", 2},
        {"aa000001", 1}, {"aa0000", 3},     {"0000", 2},       {"", 0},
        {"000000000167", 1}, // only one zero is taken back
    };
    for (const Case &c : cases) {
        const QByteArray data = QByteArray::fromHex(c.hex);
        const uint8_t *begin = bytes(data);
        EXPECT_EQ(VLNALUnits::findStartCode(begin, begin + data.size()) - begin, c.expected) << c.hex;
    }
}

TEST(BitstreamNalUnitsTest, SplitsAndConvertsAnnexB)
{
    // Bytes ahead of the first start code are dropped. Five zeros precede the last 01: three
    // belong to the four-byte start code and two stay with the unit before it, 6800bb0000.
    const QByteArray stream = QByteArray::fromHex("ffff0000000167aa0000016800bb00000000000165cc");
    EXPECT_EQ(unitsOf(VLNALUnits::splitAnnexB(bytes(stream), size_t(stream.size()))),
              QList<QByteArray>({"67aa", "6800bb0000", "65cc"}));
    EXPECT_EQ(VLNALUnits::annexBToLengthPrefixed(bytes(stream), size_t(stream.size())).toHex(' '),
              QByteArray("00 00 00 02 67 aa 00 00 00 05 68 00 bb 00 00 00 00 00 02 65 cc"));
    const QByteArray noStartCode = QByteArray::fromHex("6742001f");
    EXPECT_TRUE(VLNALUnits::annexBToLengthPrefixed(bytes(noStartCode), size_t(noStartCode.size())).isEmpty());
    // A start code with nothing behind it adds no empty unit.
    const QByteArray trailingStartCode = QByteArray::fromHex("00000167aa000001");
    EXPECT_EQ(unitsOf(VLNALUnits::splitAnnexB(bytes(trailingStartCode), size_t(trailingStartCode.size()))),
              QList<QByteArray>({"67aa"}));
}

TEST(BitstreamNalUnitsTest, SplitsLengthPrefixedUnitsWithinBounds)
{
    // With four-byte lengths the first unit takes six bytes, and the three left over cannot hold
    // another length. Limiting the size to 6 makes the same data complete.
    const QByteArray stream = QByteArray::fromHex("0000000267aa000168");
    bool complete = false;
    EXPECT_EQ(unitsOf(VLNALUnits::splitLengthPrefixed(bytes(stream), size_t(stream.size()), 4, &complete)),
              QList<QByteArray>({"67aa"}));
    EXPECT_FALSE(complete);
    EXPECT_EQ(unitsOf(VLNALUnits::splitLengthPrefixed(bytes(stream), 6, 4, &complete)), QList<QByteArray>({"67aa"}));
    EXPECT_TRUE(complete);
    // A length far beyond the data must be refused, not read or wrapped around.
    const QByteArray huge = QByteArray::fromHex("ffffffff00");
    EXPECT_TRUE(VLNALUnits::splitLengthPrefixed(bytes(huge), size_t(huge.size()), 4, &complete).empty());
    EXPECT_FALSE(complete);
    // The same bytes with two-byte lengths: 0000 is an empty unit, which is kept, then 0002 and
    // 0001.
    EXPECT_EQ(unitsOf(VLNALUnits::splitLengthPrefixed(bytes(stream), size_t(stream.size()), 2, &complete)),
              QList<QByteArray>({"", "67aa", "68"}));
    EXPECT_TRUE(complete);
}

TEST(BitstreamNalUnitsTest, RemovesEmulationPrevention)
{
    // A 03 after two zeros is removed, and the count of zeros starts afresh behind it. So of the
    // final 03 03 the first goes and the second stays.
    const QByteArray escaped = QByteArray::fromHex("000003010000030000000303");
    EXPECT_EQ(VLNALUnits::removeEmulationPrevention(bytes(escaped), size_t(escaped.size())).toHex(' '),
              QByteArray("00 00 01 00 00 00 00 00 03"));
}
