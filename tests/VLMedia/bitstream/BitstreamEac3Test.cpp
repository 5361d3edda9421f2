#include "BitstreamTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/bitstream/VLAC3Header.h>
#include <VLMedia/bitstream/VLBitReader.h>
#include <VLMedia/bitstream/VLBitWriter.h>
#include <VLMedia/bitstream/VLEAC3SpecificBoxBuilder.h>

#include <gtest/gtest.h>

using namespace bitstreamtest;

namespace {

struct FrameSpec {
    unsigned strmtyp = 0;
    unsigned substreamid = 0;
    unsigned frameBytes = 64;
    unsigned fscod = 0;
    unsigned acmod = 7;
    unsigned lfeon = 1;
    int channelMap = -1; // dependent frames: chanmape with this chanmap
    QByteArray additional; // addbsi bytes, none when empty
};

// An E-AC-3 frame whose bsi carries only what FrameSpec sets; the audio blocks are zeros.
QByteArray makeFrame(const FrameSpec &spec)
{
    VLBitWriter w;
    w.writeBits(16, 0x0B77);
    w.writeBits(2, spec.strmtyp);
    w.writeBits(3, spec.substreamid);
    w.writeBits(11, spec.frameBytes / 2 - 1);
    w.writeBits(2, spec.fscod);
    w.writeBits(2, 3); // six blocks
    w.writeBits(3, spec.acmod);
    w.writeBits(1, spec.lfeon);
    w.writeBits(5, 16);
    w.writeBits(5, 27); // dialnorm
    w.writeBits(1, 0); // compre
    if (spec.acmod == 0) {
        w.writeBits(5, 27);
        w.writeBits(1, 0);
    }
    if (spec.strmtyp == 1) {
        w.writeBit(spec.channelMap >= 0);
        if (spec.channelMap >= 0)
            w.writeBits(16, uint32_t(spec.channelMap));
    }
    w.writeBits(1, 0); // mixmdate
    w.writeBits(1, 0); // infomdate
    w.writeBit(!spec.additional.isEmpty());
    if (!spec.additional.isEmpty()) {
        w.writeBits(6, uint32_t(spec.additional.size() - 1));
        w.writeBytes(spec.additional);
    }
    QByteArray frame = w.bytes();
    frame.resize(spec.frameBytes, '\0');
    return frame;
}

QByteArray payloadOf(const QList<QByteArray> &packets, uint8_t *extensionType = nullptr)
{
    VLEAC3SpecificBoxBuilder builder;
    for (const QByteArray &packet : packets)
        if (builder.addPacket(bytes(packet), size_t(packet.size())) == VLEAC3SpecificBoxBuilder::Progress::Finished)
            break;
    if (extensionType)
        *extensionType = builder.extensionType();
    return builder.payload();
}

} // namespace

TEST(BitstreamEac3Test, Dec3EqualsWhatFFmpegWrites)
{
    vltest::TempDir dir;
    const QString raw = dir.path("e.eac3");
    const QString mp4 = dir.path("e.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.3:sample_rate=48000", "-ac", "6", "-c:a", "eac3",
                                "-b:a", "640k", raw}));
    ASSERT_TRUE(vltest::ffmpeg({"-i", raw, "-c", "copy", mp4}));
    const QByteArray stream = readFile(raw);

    // FFmpeg's encoder makes one frame per packet.
    QList<QByteArray> packets;
    for (qsizetype offset = 0; offset + 7 <= stream.size() && packets.size() < 10;) {
        VLAC3Header header;
        ASSERT_EQ(VLAC3Header::parse(bytes(stream) + offset, size_t(stream.size() - offset), header), 0);
        packets.append(stream.mid(offset, header.frame_size));
        offset += header.frame_size;
    }
    ASSERT_GE(packets.size(), 2);

    uint8_t extensionType = 9;
    const QByteArray payload = payloadOf(packets, &extensionType);
    EXPECT_EQ(payload.toHex(' '), QByteArray("14 00 20 0f 00"));
    EXPECT_EQ(extensionType, 0);
    const std::optional<QByteArray> written = findBoxPayload(readFile(mp4), "dec3");
    ASSERT_TRUE(written);
    EXPECT_EQ(payload, *written);
}

TEST(BitstreamEac3Test, DependentSubstreamsAddChannelLocations)
{
    FrameSpec independent;
    FrameSpec withMap{.strmtyp = 1, .frameBytes = 32, .channelMap = 0x0A << 5};
    FrameSpec withoutMap{.strmtyp = 1, .frameBytes = 32, .acmod = 2, .lfeon = 0};
    // 7.1: an independent 5.1 frame and a dependent frame in each packet.
    EXPECT_EQ(payloadOf({makeFrame(independent) + makeFrame(withMap)}).toHex(' '),
              QByteArray("00 80 20 0f 02 0a"));
    EXPECT_EQ(payloadOf({makeFrame(independent) + makeFrame(withoutMap)}).toHex(' '),
              QByteArray("00 80 20 0f 02 02"));
    // A dependent frame that runs past the packet ends the walk before it counts.
    QByteArray cut = makeFrame(independent) + makeFrame(withMap);
    cut.chop(1);
    EXPECT_EQ(payloadOf({cut}).toHex(' '), QByteArray("00 80 20 0f 00"));
    // So does trailing garbage.
    EXPECT_EQ(payloadOf({makeFrame(independent) + QByteArray(40, '\x55')}).toHex(' '),
              QByteArray("00 80 20 0f 00"));
}

TEST(BitstreamEac3Test, ExtensionInAdditionalBsiGivesSevenBytes)
{
    FrameSpec atmos{.additional = QByteArray::fromHex("0110")};
    uint8_t extensionType = 0;
    const QByteArray payload = payloadOf({makeFrame(atmos), makeFrame(atmos)}, &extensionType);
    EXPECT_EQ(payload.size(), 7);
    EXPECT_EQ(payload.right(2).toHex(' '), QByteArray("01 10"));
    EXPECT_EQ(extensionType, 1);

    // A single addbsi byte gives complexity 0; an even first byte is no extension.
    EXPECT_EQ(payloadOf({makeFrame(FrameSpec{.additional = QByteArray::fromHex("01")})}).right(2).toHex(' '),
              QByteArray("01 00"));
    EXPECT_EQ(payloadOf({makeFrame(FrameSpec{.additional = QByteArray::fromHex("0210")})}).size(), 5);

    // Only the last frame examined sets extensionType; the payload keeps the flag.
    const QByteArray plain = makeFrame(FrameSpec{});
    EXPECT_EQ(payloadOf({makeFrame(atmos), plain}, &extensionType).size(), 7);
    EXPECT_EQ(extensionType, 0);
}

TEST(BitstreamEac3Test, AddbsiFieldsForSilentChannelModeZero)
{
    // acmod 0 (1+1) carries dialnorm2 and compr2e before addbsi.
    FrameSpec dualMono{.acmod = 0, .lfeon = 0, .additional = QByteArray::fromHex("0120")};
    const QByteArray frame = makeFrame(dualMono);
    VLBitReader reader(bytes(frame), size_t(frame.size()));
    VLAC3Header header;
    ASSERT_EQ(VLAC3Header::parse(reader, header), 0);
    uint8_t extensionType = 0;
    uint8_t complexity = 0;
    EXPECT_EQ(vl_eac3_parse_addbsi(reader, header, extensionType, complexity), 0);
    EXPECT_EQ(extensionType, 1);
    EXPECT_EQ(complexity, 0x20);
}

TEST(BitstreamEac3Test, SubstreamRules)
{
    const QByteArray first = makeFrame(FrameSpec{.acmod = 2, .lfeon = 0});
    const QByteArray second = makeFrame(FrameSpec{.acmod = 7});
    // Frames of 64 bytes carry 16 kbit/s (data_rate 00 80 with num_ind_sub).
    // The second independent substream-0 frame ends the scan: its channel
    // mode is not recorded, but its bit rate counts.
    VLEAC3SpecificBoxBuilder builder;
    EXPECT_EQ(builder.addPacket(bytes(first), size_t(first.size())), VLEAC3SpecificBoxBuilder::Progress::Continue);
    EXPECT_EQ(builder.addPacket(bytes(second), size_t(second.size())), VLEAC3SpecificBoxBuilder::Progress::Finished);
    EXPECT_EQ(builder.payload().toHex(' '), QByteArray("00 80 20 04 00"));

    // Substreams 1 to 7 are never recorded.
    vltest::LogCapture log;
    EXPECT_EQ(payloadOf({makeFrame(FrameSpec{.substreamid = 1}), makeFrame(FrameSpec{.substreamid = 3}),
                         makeFrame(FrameSpec{.strmtyp = 1, .substreamid = 2})})
                  .toHex(' '),
              QByteArray("00 80 20 00 00"));
    EXPECT_TRUE(log.contains("Multiple independent substreams"));
    EXPECT_TRUE(log.contains("Substream ids must be incremental"));
    EXPECT_TRUE(log.contains("Multiple non EAC3 independent substreams"));

    // Nothing parsable: the zero record with bsid 16.
    EXPECT_EQ(payloadOf({QByteArray(7, '\0'), QByteArray()}).toHex(' '), QByteArray("00 00 20 00 00"));
    EXPECT_TRUE(log.contains("Parsing of EAC3 stream failed: -1!"));
}
