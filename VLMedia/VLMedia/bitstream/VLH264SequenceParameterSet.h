#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The fields of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1) that
// describe the picture; the VUI is read up to the colour description.
struct VLH264SequenceParameterSet {
    uint8_t profile_idc = 0;
    uint8_t constraint_flags = 0; // the byte after profile_idc
    uint8_t level_idc = 0;
    uint32_t sps_id = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t bit_depth_luma = 8;
    uint32_t bit_depth_chroma = 8;
    bool frame_mbs_only = true;
    // Display size after the cropping window.
    uint32_t width = 0;
    uint32_t height = 0;
    // Sample aspect ratio; 0:0 when the stream does not say.
    uint32_t sar_num = 0;
    uint32_t sar_den = 0;
    bool video_full_range = false;
    bool colour_description_present = false;
    uint8_t colour_primaries = 2; // 2: unspecified
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coefficients = 2;

    // Parses a NAL unit of type 7 (header byte included, emulation prevention
    // in place). None for another type, out-of-range values or a unit that
    // ends before the fields above.
    static std::optional<VLH264SequenceParameterSet> parse(const uint8_t *nal, size_t size);
};
