#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <cstdint>
#include <memory>

class VLIFOBytes;

// The video object and cell id of one cell of a program chain (4 bytes).
struct VLCellPosition {
    uint16_t vobId = 0;
    uint8_t number = 0;

    static std::shared_ptr<VLCellPosition> initWithData(const VLIFOBytes &data, VLError *error = nullptr);
};
