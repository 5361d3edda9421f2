#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

// Splitting and converting H.264/HEVC NAL unit streams. All functions stay
// inside the given range whatever its contents.
class VLNALUnits {
public:
    struct Unit {
        const uint8_t *data;
        size_t size;
    };

    // The next start code 00 00 01 at or after `p`; when a 00 precedes it (a
    // four-byte start code), the position of that zero. `end` when none.
    static const uint8_t *findStartCode(const uint8_t *p, const uint8_t *end);

    // The NAL units of an Annex B byte stream, without start codes; a unit
    // keeps trailing zero bytes except the leading zero of a four-byte start
    // code that follows it. Bytes before the first start code are ignored.
    static std::vector<Unit> splitAnnexB(const uint8_t *data, size_t size);
    // An Annex B byte stream rewritten with a four-byte big-endian length in
    // front of each unit.
    static QByteArray annexBToLengthPrefixed(const uint8_t *data, size_t size);
    // The units of a length-prefixed stream (length fields of 1 to 4 bytes).
    // Stops at a length that runs past the end and sets `complete` to false.
    static std::vector<Unit> splitLengthPrefixed(const uint8_t *data, size_t size, int lengthSize,
                                                 bool *complete = nullptr);
    // Whether the data starts with 00 00 01 or 00 00 00 01.
    static bool startsWithStartCode(const uint8_t *data, size_t size);
    // The payload with the emulation-prevention bytes (00 00 03) removed.
    static QByteArray removeEmulationPrevention(const uint8_t *data, size_t size);
};
