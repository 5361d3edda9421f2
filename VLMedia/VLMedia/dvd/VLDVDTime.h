#pragma once

#include <cstdint>

class VLIFOBytes;

// A DVD playback time as stored (4 bytes): hour, minute and second as two
// BCD digits each; frame_u holds the frame count as BCD in bits 0-5 and the
// frame rate in bits 6-7 (binary 11 is 30 frames per second, else 25).
// Named apart from the framework's media time VLTime.
struct VLDVDTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t frame_u = 0;

    static VLDVDTime initWithData(const VLIFOBytes &data);
    // Hours, minutes and seconds, plus the frames at 33 ms (30 fps) or 40 ms.
    double seconds() const;
};
