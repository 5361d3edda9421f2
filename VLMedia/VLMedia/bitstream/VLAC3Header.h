#pragma once

#include <cstddef>
#include <cstdint>

class VLBitReader;

// Header of one AC-3 (ATSC A/52) or E-AC-3 (A/52 Annex E) frame: syncinfo and
// the start of bsi. No CRC is checked.
struct VLAC3Header {
    enum FrameType : uint8_t { Independent = 0, Dependent = 1, AC3Convert = 2 };
    enum ParseError : int {
        SyncError = -1,
        BitstreamIdError = -2,
        SampleRateError = -3,
        FrameSizeError = -4,
        FrameTypeError = -5,
    };

    uint8_t bitstream_id = 0;
    uint8_t bitstream_mode = 0; // AC-3 only; E-AC-3 carries it later (infomdat)
    uint8_t channel_mode = 0;
    uint8_t lfe_on = 0;
    uint8_t sr_code = 0;
    uint8_t frame_type = AC3Convert;
    uint8_t substreamid = 0;
    uint8_t bit_rate_code = 0; // AC-3 frmsizecod >> 1; 0 for E-AC-3
    uint8_t num_blocks = 6;
    uint8_t channels = 0;
    uint32_t frame_size = 0; // bytes
    uint32_t sample_rate = 0;
    uint32_t bit_rate = 0;

    // Parses the header at the reader's position. Returns 0, or a negative
    // ParseError for a bad sync word, a bsid above 16, or an invalid sample-rate,
    // frame-size or frame-type code. On success an E-AC-3 reader stands right
    // after bsid (bit 45 of the frame); an AC-3 reader right after lfeon.
    static int parse(VLBitReader &reader, VLAC3Header &header);
    static int parse(const uint8_t *data, size_t size, VLAC3Header &header);

    bool isEAC3() const { return bitstream_id > 10; }
};
