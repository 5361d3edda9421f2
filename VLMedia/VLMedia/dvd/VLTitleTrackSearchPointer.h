#pragma once

#include <VLMedia/dvd/VLPlaybackFlags.h>

#include <cstdint>
#include <memory>

class VLIFOBytes;

// One title of the disc (12 bytes of the title search pointer table).
struct VLTitleTrackSearchPointer {
    VLPlaybackFlags playbackFlags;
    uint8_t nr_of_angles = 0;
    // Number of chapters (parts of title).
    uint16_t nr_of_ptts = 0;
    uint16_t parental_id = 0;
    // The title set that holds the title, and the title's number in it.
    uint8_t title_set_nr = 0;
    uint8_t vts_ttn = 0;
    uint32_t title_set_sector = 0;
    // The 1-based position in the table: the title number on the disc.
    uint16_t index = 0;

    static std::shared_ptr<VLTitleTrackSearchPointer> initWithData(const VLIFOBytes &data, uint16_t index);
};
