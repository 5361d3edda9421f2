#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <optional>

// The HEVC decoder configuration record `hvcC` (ISO/IEC 14496-15 8.3.3).
class VLHEVCDecoderConfiguration {
public:
    enum NalType : uint8_t { VPS = 32, SPS = 33, PPS = 34, SEIPrefix = 39, SEISuffix = 40 };

    // Builds the record from parameter sets in Annex B form: profile, tier,
    // compatibility, constraint flags and level merged from the
    // profile_tier_level of every VPS and SPS, chroma format and bit depths
    // from the SPS, min_spatial_segmentation_idc from its VUI, parallelism
    // type from the PPS, four-byte lengths, and arrays of VPS, SPS, PPS and
    // SEI units (other units are ignored). `arrayCompleteness` marks the
    // parameter-set arrays complete, as an `hvc1` sample entry requires.
    // Data that is already a record (first byte 1) is returned unchanged.
    // None when the data is neither, lacks a VPS, SPS or PPS, or a parameter
    // set does not parse.
    static std::optional<QByteArray> build(const uint8_t *data, size_t size, bool arrayCompleteness);

    // The NAL units of a record's arrays, in order; none when the record is
    // shorter than its counts and lengths say.
    static std::optional<QList<QByteArray>> units(const uint8_t *data, size_t size);
};
