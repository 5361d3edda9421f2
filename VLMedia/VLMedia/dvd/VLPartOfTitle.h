#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <cstdint>
#include <memory>

class VLIFOBytes;

// One chapter of a title (4 bytes): its program chain and program.
struct VLPartOfTitle {
    uint16_t programChainNumber = 0;
    uint16_t programNumber = 0;

    // `error` is never filled.
    static std::shared_ptr<VLPartOfTitle> initWithData(const VLIFOBytes &data, VLError *error = nullptr);
};
