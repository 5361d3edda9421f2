/*
 * Holds one decoded cell playback record, as VLProgramChain keeps it in its cell table.
 */
#pragma once

#include <VLMedia/dvd/VLDVDTime.h>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <cstdint>
#include <memory>

class VLIFOBytes;

// How one cell of a program chain plays (24 bytes).
struct VLCellPlayback {
    // These four flags are bits 0 to 3 of the record's first byte.
    bool seamless_angle = false;
    bool stc_discontinuity = false;
    bool interleaved = false;
    bool seamless_play = false;
    int32_t blockType = 0;
    int32_t blockMode = 0;
    // Bits 6 and 7 of the second byte.
    bool restricted = false;
    bool playback_mode = false;
    uint8_t stillTime = 0;
    uint8_t postCommandIndex = 0;
    // The cell's duration.
    VLDVDTime playbackTime;
    uint32_t firstSector = 0;
    uint32_t firstInterleavingUnitSector = 0;
    uint32_t lastVideoObjectUnitStartSector = 0;
    uint32_t lastSector = 0;

    // `error` is never filled; data that is too short gives zero fields, not null.
    static std::shared_ptr<VLCellPlayback> initWithData(const VLIFOBytes &data, VLError *error = nullptr);
};
