/*
 * Decodes a 24-byte cell playback record: flag bits from the first two bytes, then two single
 * bytes, a BCD time and four 32-bit sector numbers.
 */
#include "VLCellPlayback.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLCellPlayback> VLCellPlayback::initWithData(const VLIFOBytes &data, VLError *)
{
    auto c = std::make_shared<VLCellPlayback>();
    const uint8_t b0 = data.u8(0), b1 = data.u8(1);
    c->seamless_angle = b0 & 0x01;
    c->stc_discontinuity = b0 & 0x02;
    c->interleaved = b0 & 0x04;
    c->seamless_play = b0 & 0x08;
    // Both block fields are two bits wide: a b0 of 0x90 gives blockType 1 and blockMode 2.
    c->blockType = (b0 >> 4) & 0x03;
    c->blockMode = (b0 >> 6) & 0x03;
    c->restricted = b1 & 0x40;
    c->playback_mode = b1 & 0x80;
    c->stillTime = data.u8(2);
    c->postCommandIndex = data.u8(3);
    c->playbackTime = VLDVDTime::initWithData(data.mid(4, 4));
    c->firstSector = data.u32(8);
    c->firstInterleavingUnitSector = data.u32(12);
    c->lastVideoObjectUnitStartSector = data.u32(16);
    c->lastSector = data.u32(20);
    return c;
}
