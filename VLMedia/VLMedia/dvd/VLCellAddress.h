#pragma once

#include <cstdint>
#include <memory>

class VLIFOBytes;

// Where one cell lies in the video objects (12 bytes).
struct VLCellAddress {
    uint16_t vob_id = 0;
    uint8_t cell_id = 0;
    uint32_t start_sector = 0;
    uint32_t last_sector = 0;

    static std::shared_ptr<VLCellAddress> initWithData(const VLIFOBytes &data);
};
