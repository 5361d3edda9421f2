/*
 * Parses a program chain from a window that starts at its first byte. The fixed part gives the
 * counts, times, control words and palette, and also the offsets of three tables further on. Each
 * table is then read entry by entry until its count is reached or the data ends. recordBytes works
 * back from the tables that were kept to the space they take.
 */
#include "VLProgramChain.h"

#include "VLIFOBytes.h"
#include "VLMedia/VLMedia.h"

std::shared_ptr<VLProgramChain> VLProgramChain::initWithData(const VLIFOBytes &data, VLError *)
{
    // With 236 bytes present, every fixed field, up to the last offset at 0xEA, is real data and
    // not a 0 from a failed read.
    if (data.size() < kFixedLength)
        return nullptr;
    auto chain = std::make_shared<VLProgramChain>();
    int numberOfPrograms = data.u8(2);
    const int numberOfCells = data.u8(3);
    // 5 programs with 3 cells are cut to 3 programs, which also limits the program map below.
    if (numberOfPrograms > numberOfCells) {
        VLMEDIA_LOG_WARN("Number of cells can not be smaller than number of programs!");
        numberOfPrograms = numberOfCells;
    }
    chain->playback_time = VLDVDTime::initWithData(data.mid(4, 4));
    chain->prohibitedUserOperations = VLUserOperationFlags::initWithData(data.mid(8, 4));
    for (size_t i = 0; i < chain->audio_control.size(); ++i)
        chain->audio_control[i] = data.u16(12 + 2 * int64_t(i));
    for (size_t i = 0; i < chain->subp_control.size(); ++i)
        chain->subp_control[i] = data.u32(28 + 4 * int64_t(i));
    chain->nextProgramChainNumber = data.u16(0x9C);
    chain->previousProgramChainNumber = data.u16(0x9E);
    chain->goUpProgramChainNumber = data.u16(0xA0);
    // Without programs, both fields keep their 0.
    if (numberOfPrograms != 0) {
        chain->pg_playback_mode = data.u8(0xA2);
        chain->still_time = data.u8(0xA3);
    }
    for (size_t i = 0; i < chain->palette.size(); ++i)
        chain->palette[i] = data.u32(0xA4 + 4 * int64_t(i));

    // An offset of 0 stands for an absent table. Without programs all three are forced to 0, so
    // even a chain that counts cells gets no cell tables.
    const int64_t programMapOffset = numberOfPrograms ? data.u16(0xE6) : 0;
    const int64_t cellPlaybackOffset = numberOfPrograms ? data.u16(0xE8) : 0;
    const int64_t cellPositionOffset = numberOfPrograms ? data.u16(0xEA) : 0;
    if (programMapOffset != 0) {
        QList<uint8_t> map;
        for (int i = 0; i < numberOfPrograms && data.contains(programMapOffset + i, 1); ++i)
            map.append(data.u8(programMapOffset + i));
        chain->programMap = map;
    }
    if (numberOfCells != 0 && cellPlaybackOffset != 0) {
        QList<std::shared_ptr<VLCellPlayback>> cells;
        // Stops at the first entry that is cut off: with 300 bytes and a table at 236, two entries
        // fit and a third would end at 308.
        for (int i = 0; i < numberOfCells && data.contains(cellPlaybackOffset + 24 * i, 24); ++i)
            cells.append(VLCellPlayback::initWithData(data.mid(cellPlaybackOffset + 24 * i, 24)));
        chain->cellPlaybackTable = cells;
    }
    if (numberOfCells != 0 && cellPositionOffset != 0) {
        QList<std::shared_ptr<VLCellPosition>> cells;
        for (int i = 0; i < numberOfCells && data.contains(cellPositionOffset + 4 * i, 4); ++i)
            cells.append(VLCellPosition::initWithData(data.mid(cellPositionOffset + 4 * i, 4)));
        chain->cellPositionTable = cells;
    }
    return chain;
}

// Counts the entries kept, not those the header announced: 2 programs and 3 cells in both tables
// take 236 + 2 + 72 + 12 = 322 bytes.
int64_t VLProgramChain::recordBytes() const
{
    return kFixedLength + (programMap ? programMap->size() : 0) + 24 * (cellPlaybackTable ? cellPlaybackTable->size() : 0)
        + 4 * (cellPositionTable ? cellPositionTable->size() : 0);
}
