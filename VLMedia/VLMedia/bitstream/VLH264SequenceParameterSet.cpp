/*
 * Decodes an H.264 sequence parameter set up to the colour description in its VUI part and derives
 * the cropped picture size. parse() removes the emulation prevention bytes and then reads strictly
 * in order, because each optional or variable-length field decides where the next one starts.
 * Values that would drive a loop or a size out of range are rejected on the spot, while running
 * out of data is checked once at the end through overread().
 */
#include "VLH264SequenceParameterSet.h"

#include "VLBitReader.h"
#include "VLNALUnits.h"

namespace {

// Sample aspect ratios indexed by aspect_ratio_idc; entry 0 means unspecified, and index 14 gives
// 4:3.
constexpr uint16_t aspectRatios[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                          {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                          {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Only these profiles carry the chroma format, bit depths and scaling lists. Reading them for
// another profile, or missing them for one of these, would misplace all later fields.
bool hasChromaFormatFields(unsigned profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The list is discarded but has to be decoded to find its end: once nextScale is 0, no further
// deltas are stored. A first delta of -8 gives 8 - 8 = 0, so that single code stands for the whole
// list.
void skipScalingList(VLBitReader &reader, int size)
{
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            // delta_scale lies in [-128, 127]; a damaged one must not overflow.
            const int64_t delta = reader.readSignedExpGolomb();
            // The remainder of a negative number is negative in C++, so 256 is added and the
            // remainder taken again to land in 0 to 255. With lastScale 8 and a delta of -300, -36
            // becomes 220.
            nextScale = int(((lastScale + delta + 256) % 256 + 256) % 256);
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

} // namespace

std::optional<VLH264SequenceParameterSet> VLH264SequenceParameterSet::parse(const uint8_t *nal, size_t size)
{
    // Four bytes cover the NAL header, profile, constraint flags and level.
    if (!nal || size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    const QByteArray rbsp = VLNALUnits::removeEmulationPrevention(nal + 1, size - 1);
    VLBitReader reader(reinterpret_cast<const uint8_t *>(rbsp.constData()), size_t(rbsp.size()));
    VLH264SequenceParameterSet sps;
    sps.profile_idc = uint8_t(reader.readBits(8));
    sps.constraint_flags = uint8_t(reader.readBits(8));
    sps.level_idc = uint8_t(reader.readBits(8));
    sps.sps_id = reader.readUnsignedExpGolomb();
    if (sps.sps_id > 31)
        return std::nullopt;

    bool separateColourPlanes = false;
    if (hasChromaFormatFields(sps.profile_idc)) {
        sps.chroma_format_idc = reader.readUnsignedExpGolomb();
        if (sps.chroma_format_idc > 3)
            return std::nullopt;
        if (sps.chroma_format_idc == 3)
            separateColourPlanes = reader.readBit();
        const uint32_t lumaMinus8 = reader.readUnsignedExpGolomb();
        const uint32_t chromaMinus8 = reader.readUnsignedExpGolomb();
        if (lumaMinus8 > 6 || chromaMinus8 > 6)
            return std::nullopt;
        sps.bit_depth_luma = lumaMinus8 + 8;
        sps.bit_depth_chroma = chromaMinus8 + 8;
        reader.skipBits(1); // qpprime_y_zero_transform_bypass_flag
        if (reader.readBit()) { // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 with 16 entries and the others 8x8 with 64. 4:4:4 has
            // six of the larger kind, other formats two.
            const int lists = sps.chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (reader.readBit())
                    skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }

    reader.readUnsignedExpGolomb(); // log2_max_frame_num_minus4
    const uint32_t pocType = reader.readUnsignedExpGolomb();
    if (pocType == 0) {
        reader.readUnsignedExpGolomb(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        reader.skipBits(1); // delta_pic_order_always_zero_flag
        reader.readSignedExpGolomb(); // offset_for_non_ref_pic
        reader.readSignedExpGolomb(); // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.readUnsignedExpGolomb();
        // Bounds the loop below, which a damaged count could otherwise keep running for billions
        // of rounds.
        if (cycle > 255)
            return std::nullopt;
        for (uint32_t i = 0; i < cycle; ++i)
            reader.readSignedExpGolomb();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    reader.readUnsignedExpGolomb(); // max_num_ref_frames
    reader.skipBits(1); // gaps_in_frame_num_value_allowed_flag
    // A code can reach nearly 2^32, so the sizes are computed in 64 bits and checked against the
    // limit before being narrowed.
    const uint64_t widthInMbs = uint64_t(reader.readUnsignedExpGolomb()) + 1;
    const uint64_t heightInMapUnits = uint64_t(reader.readUnsignedExpGolomb()) + 1;
    sps.frame_mbs_only = reader.readBit();
    if (!sps.frame_mbs_only)
        reader.skipBits(1); // mb_adaptive_frame_field_flag
    reader.skipBits(1); // direct_8x8_inference_flag
    uint64_t width = widthInMbs * 16;
    // When fields are allowed, a map unit covers two macroblock rows. 1080 lines are thus coded as
    // 68 units of 16, or as 34 units of 32, both giving 1088 before cropping.
    uint64_t height = heightInMapUnits * 16 * (sps.frame_mbs_only ? 1 : 2);
    if (reader.readBit()) { // frame_cropping_flag
        const uint64_t left = reader.readUnsignedExpGolomb();
        const uint64_t right = reader.readUnsignedExpGolomb();
        const uint64_t top = reader.readUnsignedExpGolomb();
        const uint64_t bottom = reader.readUnsignedExpGolomb();
        // Separately coded colour planes are cropped like monochrome, in single samples. Otherwise
        // the units follow the chroma subsampling: a bottom offset of 4 in progressive 4:2:0
        // removes 4 * 2 = 8 lines, turning 1088 into 1080.
        const unsigned chromaArrayType = separateColourPlanes ? 0 : sps.chroma_format_idc;
        const uint64_t unitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
        const uint64_t unitY = (chromaArrayType == 1 ? 2 : 1) * (sps.frame_mbs_only ? 1 : 2);
        // Cropping must leave at least one sample each way; this also keeps the unsigned
        // subtractions below from wrapping.
        if ((left + right) * unitX >= width || (top + bottom) * unitY >= height)
            return std::nullopt;
        width -= (left + right) * unitX;
        height -= (top + bottom) * unitY;
    }
    if (width > 65536 || height > 65536)
        return std::nullopt;
    sps.width = uint32_t(width);
    sps.height = uint32_t(height);

    if (reader.readBit()) { // vui_parameters_present_flag
        if (reader.readBit()) { // aspect_ratio_info_present_flag
            const unsigned idc = reader.readBits(8);
            // 255 means that the ratio follows explicitly. Values from 17 to 254 leave the ratio
            // at its default.
            if (idc == 255) {
                sps.sar_num = reader.readBits(16);
                sps.sar_den = reader.readBits(16);
            } else if (idc < 17) {
                sps.sar_num = aspectRatios[idc][0];
                sps.sar_den = aspectRatios[idc][1];
            }
        }
        if (reader.readBit()) // overscan_info_present_flag
            reader.skipBits(1);
        if (reader.readBit()) { // video_signal_type_present_flag
            reader.skipBits(3); // video_format
            sps.video_full_range = reader.readBit();
            sps.colour_description_present = reader.readBit();
            if (sps.colour_description_present) {
                sps.colour_primaries = uint8_t(reader.readBits(8));
                sps.transfer_characteristics = uint8_t(reader.readBits(8));
                sps.matrix_coefficients = uint8_t(reader.readBits(8));
            }
        }
    }
    // Bits past the end read as zero and look like valid fields, so a truncated set is rejected as
    // a whole, even when the size was already derived.
    if (reader.overread())
        return std::nullopt;
    return sps;
}
