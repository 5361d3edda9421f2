#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

// The six fields of the AC-3 specific box `dac3` (ETSI TS 102 366 Annex F).
struct VLAC3SpecificBox {
    uint8_t fscod = 0;
    uint8_t bsid = 0;
    uint8_t bsmod = 0;
    uint8_t acmod = 0;
    uint8_t lfeon = 0;
    uint8_t bit_rate_code = 0;

    // Reads the fields from bytes 4 to 6 of an AC-3 frame (byte 0 is the first
    // sync byte); lfeon is found behind the mix-level fields that acmod implies.
    // None when fewer than 7 bytes are given.
    static std::optional<VLAC3SpecificBox> fromFrame(const uint8_t *data, size_t size);
    // Parses a 3-byte box payload; none when it is shorter.
    static std::optional<VLAC3SpecificBox> fromPayload(const QByteArray &payload);
    // The 3-byte payload (fields MSB first, 5 reserved zero bits at the end).
    QByteArray payload() const;

    friend bool operator==(const VLAC3SpecificBox &, const VLAC3SpecificBox &) = default;
};
