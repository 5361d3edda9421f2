#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace vl::mp4 {

class ContainerBox;
class StszBox;

// What a track's tables make readers hold, beyond the count of its sample
// size table, for the structure check that bounds them by the file's media
// bytes.
class SampleClaims {
public:
    // Older QuickTime writers count compressed sound (IMA 4:1, MACE, GSM) in
    // decoded frames: a fixed sample size of 1 and one time entry of one
    // unit, so that a mono IMA 4:1 packet of 34 bytes holds 64 "samples".
    // For such a table, the bytes its frames take by the sound
    // description's bytes per packet (its version 1 fields, else the
    // codec's packet layout, else one byte a frame); nullopt for any other.
    static std::optional<uint64_t> frameCountedSoundBytes(const StszBox &table);

    // The samples a track's edit list makes beyond those of its table: each
    // edit takes the samples it spans and one more for the sample it starts
    // inside, and edits may take the same samples again and again. 0 without
    // an edit list. FFmpeg uses the last edit list it meets anywhere in the
    // track (a second one in the same edts or in another) with the last
    // sample table (stsz or stz2): the most any edit list of the track makes.
    static uint64_t editListRepeatedSamples(const ContainerBox &track, uint32_t movieTimeScale);

    struct TableCount {
        uint64_t count = 0;
        // Whether the box holds what it says of each sample.
        bool fitsItsBox = true;
    };
    // The count of a compact sample size table (stz2) from the first 12
    // bytes of its payload (`head`) and the payload's size. Its sizes take
    // 4, 8, 16 or 32 bits; FFmpeg refuses any other width.
    static TableCount compactSampleSizeCount(QByteArrayView head, uint64_t payloadSize);
};

} // namespace vl::mp4
