#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <optional>

// The H.264 decoder configuration record `avcC` (ISO/IEC 14496-15 5.3.3):
// reading it, collecting it from Annex B parameter sets, and writing it.
struct VLAVCDecoderConfiguration {
    uint8_t profile = 0;
    uint8_t profile_compat = 0;
    uint8_t level = 0;
    uint8_t lengthSize = 4; // bytes of each NAL length field
    QList<QByteArray> sps; // header byte included, no start code or length
    QList<QByteArray> pps;

    // Reads a record of 6 bytes or more: profile, compatibility and level from
    // bytes 1 to 3, then the parameter sets. A set whose count or length runs
    // past the end ends the reading: the sets read so far are kept and
    // `complete` (when given) is false. None below 6 bytes.
    static std::optional<VLAVCDecoderConfiguration> parse(const uint8_t *data, size_t size, bool *complete = nullptr);

    // Collects the SPS (type 7) and PPS (type 8) units of an Annex B stream;
    // profile, compatibility and level come from the first SPS (bytes 1 to 3)
    // and stay 0 without one.
    static VLAVCDecoderConfiguration fromAnnexB(const uint8_t *data, size_t size);

    // The record, version 1, with the chroma and bit-depth extension of the
    // High profiles when the first SPS parses. Sets longer than 65535 bytes
    // and sets beyond the counts the record can hold are left out.
    QByteArray toBytes() const;
};
