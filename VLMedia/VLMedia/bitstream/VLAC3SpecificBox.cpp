/*
 * Converts between the start of an AC-3 frame, the dac3 box payload and a structure of six fields.
 * The frame and the box order these fields differently, so each has its own reader, and payload
 * must write in the order that fromPayload reads.
 */
#include "VLAC3SpecificBox.h"

#include "VLBitReader.h"
#include "VLBitWriter.h"

std::optional<VLAC3SpecificBox> VLAC3SpecificBox::fromFrame(const uint8_t *data, size_t size)
{
    // Byte 6 is the last one read. The sync word is not looked at, so data must point at the start
    // of a frame.
    if (!data || size < 7)
        return std::nullopt;
    VLAC3SpecificBox box;
    box.fscod = data[4] >> 6;
    // Drops the lowest bit of the frame-size code, which only marks padding: code 30 becomes 15.
    box.bit_rate_code = (data[4] >> 1) & 0x1F;
    box.bsid = data[5] >> 3;
    box.bsmod = data[5] & 0x07;
    box.acmod = data[6] >> 5;
    // lfeon is bit 4 when it directly follows acmod, and each 2-bit field in between moves it
    // down. With acmod 7 both mix levels are present and it ends at bit 0.
    int lfeBit = 4;
    if (box.acmod == 2) {
        lfeBit = 2; // dsurmod
    } else {
        if ((box.acmod & 1) && box.acmod != 1)
            lfeBit -= 2; // cmixlev
        if (box.acmod & 4)
            lfeBit -= 2; // surmixlev
    }
    box.lfeon = (data[6] >> lfeBit) & 1;
    return box;
}

std::optional<VLAC3SpecificBox> VLAC3SpecificBox::fromPayload(const QByteArray &payload)
{
    if (payload.size() < 3)
        return std::nullopt;
    VLBitReader reader(reinterpret_cast<const uint8_t *>(payload.constData()), size_t(payload.size()));
    VLAC3SpecificBox box;
    box.fscod = uint8_t(reader.readBits(2));
    box.bsid = uint8_t(reader.readBits(5));
    box.bsmod = uint8_t(reader.readBits(3));
    box.acmod = uint8_t(reader.readBits(3));
    box.lfeon = uint8_t(reader.readBits(1));
    box.bit_rate_code = uint8_t(reader.readBits(5));
    return box;
}

QByteArray VLAC3SpecificBox::payload() const
{
    VLBitWriter writer;
    writer.writeBits(2, fscod);
    writer.writeBits(5, bsid);
    writer.writeBits(3, bsmod);
    writer.writeBits(3, acmod);
    writer.writeBits(1, lfeon);
    writer.writeBits(5, bit_rate_code);
    writer.writeBits(5, 0);
    return writer.bytes();
}
