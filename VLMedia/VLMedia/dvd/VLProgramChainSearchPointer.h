#pragma once

#include <VLMedia/dvd/VLProgramChain.h>

#include <cstdint>
#include <memory>

// One entry of a title set's program chain information table.
struct VLProgramChainSearchPointer {
    uint8_t entryId = 0;
    uint16_t ptl_id_mask = 0;
    // Null when the pointer's offset lies outside the table.
    std::shared_ptr<VLProgramChain> programChain;

    static std::shared_ptr<VLProgramChainSearchPointer> initWithEntryId(uint8_t entryId, uint16_t ptl_id_mask,
                                                                        std::shared_ptr<VLProgramChain> programChain);
};
