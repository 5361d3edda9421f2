/*
 * Keeps a stored DVD time as its four raw bytes and converts them to seconds only on request.
 */
#include "VLDVDTime.h"

#include "VLIFOBytes.h"

namespace {

int bcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

} // namespace

VLDVDTime VLDVDTime::initWithData(const VLIFOBytes &data)
{
    return {data.u8(0), data.u8(1), data.u8(2), data.u8(3)};
}

double VLDVDTime::seconds() const
{
    // The mask strips the rate bits: 0xD2 is 12 frames at 33 ms, or 0.396 seconds.
    const int frames = ((frame_u >> 4) & 0x03) * 10 + (frame_u & 0x0F);
    const int millisecondsPerFrame = (frame_u & 0xC0) == 0xC0 ? 33 : 40;
    return double(bcd(hour) * 3600 + bcd(minute) * 60 + bcd(second)) + double(frames * millisecondsPerFrame) / 1000.0;
}
