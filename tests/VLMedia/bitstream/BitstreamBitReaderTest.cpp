/*
 * Checks reading and writing of bit fields, most significant bit first, including Exp-Golomb
 * codes. The writer also builds the input for the Exp-Golomb test, so a fault in it can show up
 * there as a reader failure.
 */
#include <VLMedia/bitstream/VLBitReader.h>
#include <VLMedia/bitstream/VLBitWriter.h>

#include <gtest/gtest.h>

TEST(BitstreamBitReaderTest, ReadsMostSignificantBitFirst)
{
    // A5 is 1 010 0101: one bit gives 1, three give 2, and the next eight straddle the byte
    // boundary as 0101 0000. The peek leaves the position alone, so the following read starts with
    // the same bits.
    const uint8_t data[] = {0xA5, 0x0F, 0xF0};
    VLBitReader reader(data, sizeof(data));
    EXPECT_EQ(reader.readBits(1), 1u);
    EXPECT_EQ(reader.readBits(3), 2u);
    EXPECT_EQ(reader.readBits(8), 0x50u);
    EXPECT_EQ(reader.peekBits(8), 0xFFu);
    EXPECT_EQ(reader.readBits(12), 0xFF0u);
    EXPECT_EQ(reader.position(), 24u);
    EXPECT_FALSE(reader.overread());
}

TEST(BitstreamBitReaderTest, YieldsZerosPastTheEndAndStopsEightBitsBeyond)
{
    const uint8_t data[] = {0xFF};
    VLBitReader reader(data, sizeof(data));
    EXPECT_EQ(reader.readBits(12), 0xFF0u);
    EXPECT_TRUE(reader.overread());
    reader.skipBits(size_t(1) << 40);
    // The position stops at 8 bits of data plus 8, however far the skip asks to go. Seeking back
    // makes the data readable again.
    EXPECT_EQ(reader.position(), 16u);
    EXPECT_EQ(reader.readBits(32), 0u);
    EXPECT_EQ(reader.position(), 16u);
    reader.seek(1000);
    EXPECT_EQ(reader.position(), 16u);
    reader.seek(3);
    EXPECT_EQ(reader.readBits(5), 0x1Fu);

    // A null pointer counts as no data, whatever size comes with it.
    VLBitReader empty(nullptr, 100);
    EXPECT_EQ(empty.bitLength(), 0u);
    EXPECT_EQ(empty.readBits(32), 0u);
}

TEST(BitstreamBitReaderTest, ExpGolombCodes)
{
    // 1 | 010 | 011 | 00100 | 00101 | 0001000 -> 0, 1, 2, 3, 4, 7
    VLBitWriter writer;
    // The codes add up to 24 bits, exactly three bytes, so no padding hides an overread.
    for (const char *code : {"1", "010", "011", "00100", "00101", "0001000"})
        for (const char *bit = code; *bit; ++bit)
            writer.writeBit(*bit == '1');
    const QByteArray bytes = writer.bytes();
    VLBitReader reader(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    for (uint32_t expected : {0u, 1u, 2u, 3u, 4u, 7u})
        EXPECT_EQ(reader.readUnsignedExpGolomb(), expected);
    EXPECT_FALSE(reader.overread());

    VLBitReader signedReader(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    // The same codes read as signed: odd values k give (k + 1) / 2 and even ones -k / 2, so 7
    // becomes 4.
    for (int32_t expected : {0, 1, -1, 2, -2, 4})
        EXPECT_EQ(signedReader.readSignedExpGolomb(), expected);

    const uint8_t zeros[8] = {};
    VLBitReader runaway(zeros, sizeof(zeros));
    EXPECT_EQ(runaway.readUnsignedExpGolomb(), 0u);
    EXPECT_TRUE(runaway.overread());
}

TEST(BitstreamBitWriterTest, WritesFieldsAndPadsTheLastByte)
{
    VLBitWriter writer;
    // 640 in 13 bits and three zeros make 14 00. The 50 bits written are padded with six zeros to
    // seven bytes.
    writer.writeBits(13, 640);
    writer.writeBits(3, 0);
    writer.writeBits(2, 3);
    writer.writeBits(32, 0xDEADBEEF);
    EXPECT_EQ(writer.bitCount(), 50u);
    writer.alignToByte();
    EXPECT_EQ(writer.bytes().toHex(' '), QByteArray("14 00 f7 ab 6f bb c0"));
}
