/*
 * Tests the AC-3 and E-AC-3 header parser and the builder of the dac3 box payload. One test
 * encodes real audio with ffmpeg and compares both the parsed fields and the built payload with
 * what ffmpeg wrote into an MP4. The others feed hand-made seven-byte headers, so each bit field
 * can be set alone and each error code provoked. They share no state beyond the helpers of the
 * support headers.
 */
#include "BitstreamTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/bitstream/VLAC3Header.h>
#include <VLMedia/bitstream/VLAC3SpecificBox.h>
#include <VLMedia/bitstream/VLBitReader.h>

#include <gtest/gtest.h>

using namespace bitstreamtest;

TEST(BitstreamAc3Test, HeaderAndDac3MatchWhatFFmpegWrites)
{
    vltest::TempDir dir;
    const QString raw = dir.path("a.ac3");
    const QString mp4 = dir.path("a.mp4");
    // 0.2 s at 48 kHz is 9600 samples; a frame holds 1536, so the file has several frames and the
    // look at the second one below has data.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.2:sample_rate=48000", "-ac", "6", "-c:a", "ac3",
                                "-b:a", "448k", raw}));
    // Stream copy keeps the encoded frames as they are, so the dac3 box in the MP4 describes the
    // same bytes that are parsed from the raw file.
    ASSERT_TRUE(vltest::ffmpeg({"-i", raw, "-c", "copy", mp4}));
    const QByteArray frames = readFile(raw);

    VLAC3Header header;
    ASSERT_EQ(VLAC3Header::parse(bytes(frames), size_t(frames.size()), header), 0);
    EXPECT_EQ(header.bitstream_id, 8);
    EXPECT_EQ(header.channel_mode, 7);
    EXPECT_EQ(header.lfe_on, 1);
    EXPECT_EQ(header.sr_code, 0);
    EXPECT_EQ(header.bit_rate_code, 15);
    EXPECT_EQ(header.channels, 6);
    EXPECT_EQ(header.sample_rate, 48000u);
    EXPECT_EQ(header.bit_rate, 448000u);
    // 1536 samples at 48 kHz last 32 ms, and 448000 bit/s over 32 ms is 14336 bits, or 1792 bytes.
    EXPECT_EQ(header.frame_size, 1792u);
    EXPECT_EQ(header.num_blocks, 6);
    EXPECT_EQ(header.frame_type, VLAC3Header::AC3Convert);
    // The next frame starts where the header says this one ends.
    ASSERT_GT(frames.size(), qsizetype(header.frame_size) + 2);
    EXPECT_EQ(uint8_t(frames[header.frame_size]), 0x0B);
    EXPECT_EQ(uint8_t(frames[header.frame_size + 1]), 0x77);

    const std::optional<VLAC3SpecificBox> box = VLAC3SpecificBox::fromFrame(bytes(frames), size_t(frames.size()));
    ASSERT_TRUE(box);
    // From the top bit: fscod 0 (2 bits), bsid 8 (5), bsmod 0 (3), acmod 7 (3), lfeon 1 (1), bit
    // rate code 15 (5), then five reserved zero bits.
    EXPECT_EQ(box->payload().toHex(' '), QByteArray("10 3d e0"));
    const std::optional<QByteArray> written = findBoxPayload(readFile(mp4), "dac3");
    ASSERT_TRUE(written);
    EXPECT_EQ(box->payload(), *written);
    EXPECT_EQ(VLAC3SpecificBox::fromPayload(*written), box);
}

TEST(BitstreamAc3Test, Dac3FieldsFromHeaderBytes)
{
    struct Case {
        uint8_t byte6;
        uint8_t acmod;
        uint8_t lfeon;
    };
    // lfeon moves behind cmixlev, surmixlev or dsurmod as acmod implies.
    const Case cases[] = {{0xF5, 7, 1}, {0xF4, 7, 0}, {0x56, 2, 1}, {0x52, 2, 0}, {0x30, 1, 1},
                          {0x10, 0, 1}, {0x64, 3, 1}, {0xA1, 5, 1}, {0x84, 4, 1}, {0xC4, 6, 1}};
    for (const Case &c : cases) {
        // 0x5E is fscod 1 and frmsizecod 30, whose half is bit rate code 15; 0x43 is bsid 8 and
        // bsmod 3. Only the last byte varies: 0xF5 is 111 10 10 1, so lfeon is its lowest bit,
        // while 0x30 is 001 1 0000, with lfeon right behind acmod.
        const uint8_t frame[7] = {0x0B, 0x77, 0, 0, 0x5E, 0x43, c.byte6};
        const std::optional<VLAC3SpecificBox> box = VLAC3SpecificBox::fromFrame(frame, sizeof(frame));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->acmod, c.acmod) << int(c.byte6);
        EXPECT_EQ(box->lfeon, c.lfeon) << int(c.byte6);
        EXPECT_EQ(box->fscod, 1);
        EXPECT_EQ(box->bit_rate_code, 15);
        EXPECT_EQ(box->bsid, 8);
        EXPECT_EQ(box->bsmod, 3);
    }
    // acmod and lfeon sit in the seventh byte, so six bytes cannot fill the box; a dac3 payload
    // likewise needs three bytes, not two.
    const uint8_t shortFrame[6] = {0x0B, 0x77, 0, 0, 0, 0};
    EXPECT_FALSE(VLAC3SpecificBox::fromFrame(shortFrame, sizeof(shortFrame)));
    EXPECT_FALSE(VLAC3SpecificBox::fromPayload(QByteArray(2, '\0')));
}

TEST(BitstreamAc3Test, RejectsInvalidHeaders)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        int expected;
    };
    // The sixth byte holds bsid in its top five bits: 0x40 gives 8 and the AC-3 layout, 0x80 gives
    // 16 and the E-AC-3 layout, where the bytes after the sync word mean other things.
    const Case cases[] = {
        {"sync", QByteArray::fromHex("0b7800001e4040"), VLAC3Header::SyncError},
        {"bsid 17", QByteArray::fromHex("0b7700001e8840"), VLAC3Header::BitstreamIdError},
        {"fscod 3", QByteArray::fromHex("0b770000de4040"), VLAC3Header::SampleRateError},
        {"frmsizecod 38", QByteArray::fromHex("0b770000264040"), VLAC3Header::FrameSizeError},
        {"strmtyp 3", QByteArray::fromHex("0b77c0ff3f8040"), VLAC3Header::FrameTypeError},
        {"E-AC-3 frame of 2 bytes", QByteArray::fromHex("0b770000028040"), VLAC3Header::FrameSizeError},
        {"E-AC-3 fscod2 3", QByteArray::fromHex("0b7700fffe8040"), VLAC3Header::SampleRateError},
        {"empty", QByteArray(), VLAC3Header::SyncError},
    };
    for (const Case &c : cases) {
        VLAC3Header header;
        EXPECT_EQ(VLAC3Header::parse(bytes(c.bytes), size_t(c.bytes.size()), header), c.expected) << c.name;
    }
}

TEST(BitstreamAc3Test, EAC3HeaderFieldsAndReaderPosition)
{
    // strmtyp 0, substream 0, frmsiz 1279 (2560 bytes), fscod 0, 6 blocks,
    // acmod 7, lfeon 1, bsid 16.
    const QByteArray frame = QByteArray::fromHex("0b7704ff3f8000");
    VLBitReader reader(bytes(frame), size_t(frame.size()));
    VLAC3Header header;
    ASSERT_EQ(VLAC3Header::parse(reader, header), 0);
    EXPECT_TRUE(header.isEAC3());
    EXPECT_EQ(header.bitstream_id, 16);
    EXPECT_EQ(header.frame_type, VLAC3Header::Independent);
    EXPECT_EQ(header.frame_size, 2560u);
    EXPECT_EQ(header.num_blocks, 6);
    EXPECT_EQ(header.bit_rate, 640000u);
    EXPECT_EQ(header.channels, 6);
    // 16 sync, 2 strmtyp, 3 substream, 11 frmsiz, 2 fscod, 2 block code, 3 acmod, 1 lfeon and 5
    // bsid bits make 45: the reader stops right behind bsid.
    EXPECT_EQ(reader.position(), 45u);

    // fscod 3 selects the half rates and always six blocks.
    const QByteArray halfRate = QByteArray::fromHex("0b7700ffef8000");
    // 0xEF is fscod 3, fscod2 2, acmod 7, lfeon 1; fscod2 2 halves 32000 to 16000 Hz.
    ASSERT_EQ(VLAC3Header::parse(bytes(halfRate), size_t(halfRate.size()), header), 0);
    EXPECT_EQ(header.sample_rate, 16000u);
    EXPECT_EQ(header.sr_code, 3);
    EXPECT_EQ(header.num_blocks, 6);
}
