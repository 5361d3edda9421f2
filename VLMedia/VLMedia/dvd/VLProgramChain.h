#pragma once

#include <VLMedia/dvd/VLCellPlayback.h>
#include <VLMedia/dvd/VLCellPosition.h>
#include <VLMedia/dvd/VLDVDTime.h>
#include <VLMedia/dvd/VLUserOperationFlags.h>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class VLIFOBytes;

// A program chain: its programs (by entry cell) and the cells they play.
// Byte offsets count from the start of the chain.
struct VLProgramChain {
    static constexpr int64_t kFixedLength = 236;

    VLDVDTime playback_time;
    VLUserOperationFlags prohibitedUserOperations;
    std::array<uint16_t, 8> audio_control{};
    std::array<uint32_t, 32> subp_control{};
    uint16_t nextProgramChainNumber = 0;
    uint16_t previousProgramChainNumber = 0;
    uint16_t goUpProgramChainNumber = 0;
    uint8_t pg_playback_mode = 0;
    uint8_t still_time = 0;
    std::array<uint32_t, 16> palette{};
    // Commands are not read.
    QList<QByteArray> preCommands;
    QList<QByteArray> postCommands;
    QList<QByteArray> cellCommands;
    // The 1-based entry cell of each program; absent without a map offset.
    std::optional<QList<uint8_t>> programMap;
    std::optional<QList<std::shared_ptr<VLCellPlayback>>> cellPlaybackTable;
    std::optional<QList<std::shared_ptr<VLCellPosition>>> cellPositionTable;

    // Null when the data is shorter than the chain's fixed part. Tables that
    // run past the data keep only their entries that lie wholly inside it.
    // `error` is never filled.
    static std::shared_ptr<VLProgramChain> initWithData(const VLIFOBytes &data, VLError *error = nullptr);

    // The bytes the chain's records take: its fixed part and its tables.
    int64_t recordBytes() const;
};
