#pragma once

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
    // an edit list.
    static uint64_t editListRepeatedSamples(const ContainerBox &track, uint32_t movieTimeScale);
};

} // namespace vl::mp4
