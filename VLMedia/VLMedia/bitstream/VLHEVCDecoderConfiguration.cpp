/*
 * Turns HEVC parameter sets in Annex B form into a decoder configuration record and reads the NAL
 * units back out of such a record. build() splits the input, files the units by type and runs each
 * VPS, SPS and PPS through its parser, all of them writing to one shared Record that supplies the
 * 23-byte head. The parsers follow the bit order of the stream, so fields the record has no use
 * for must still be read to reach later ones. After each set build() asks the reader whether it
 * ran past the end. units() walks the arrays behind the same head.
 */
#include "VLHEVCDecoderConfiguration.h"

#include "VLBitReader.h"
#include "VLNALUnits.h"

#include <algorithm>

namespace {

constexpr uint32_t maxSpatialSegmentation = 4096;

// The values gathered from all parameter sets of one build() call. The start values suit the
// merging: the flag words begin with all bits set because they are ANDed, while tier, profile,
// level and layer count begin at 0 because the larger value is kept. Of the rest, all but
// minSpatialSegmentation hold what the last set wrote.
struct Record {
    uint8_t profileSpace = 0;
    uint8_t tier = 0;
    uint8_t profile = 0;
    uint32_t compatibilityFlags = 0xFFFFFFFF;
    uint64_t constraintFlags = 0xFFFFFFFFFFFF;
    uint8_t level = 0;
    // 4097 stands for "no value yet": the first smaller one read wins the std::min in parseVUI,
    // and build() turns a value still above the limit into 0.
    uint32_t minSpatialSegmentation = maxSpatialSegmentation + 1;
    uint8_t parallelismType = 0;
    uint8_t chromaFormat = 0;
    uint8_t bitDepthLumaMinus8 = 0;
    uint8_t bitDepthChromaMinus8 = 0;
    uint8_t temporalLayers = 0;
    uint8_t temporalIdNested = 0;
};

// Merges the general part into the record and steps over the sub-layer parts, leaving the reader
// on the field behind the structure. A successful build merges at least two of these, one from a
// VPS and one from an SPS.
void parseProfileTierLevel(VLBitReader &reader, Record &record, unsigned maxSubLayersMinus1)
{
    const uint8_t space = uint8_t(reader.readBits(2));
    const uint8_t tier = uint8_t(reader.readBits(1));
    const uint8_t profile = uint8_t(reader.readBits(5));
    const uint32_t compatibility = reader.readBits(32);
    const uint64_t constraints = uint64_t(reader.readBits(16)) << 32 | reader.readBits(32);
    const uint8_t level = uint8_t(reader.readBits(8));

    // Several sets merge into the least demanding description of them all.
    record.profileSpace = space;
    // A higher tier replaces the stored level outright, even with a lower one; otherwise the
    // larger level stays. With tier 0 and level 120 stored, tier 1 with level 93 gives 93, but
    // tier 0 with level 93 keeps 120. This must run before record.tier is raised below, or the
    // test would never hold.
    if (record.tier < tier)
        record.level = level;
    else
        record.level = std::max(record.level, level);
    record.tier = std::max(record.tier, tier);
    record.profile = std::max(record.profile, profile);
    // A flag survives only if all sets carry it: 0x60000000 merged with 0x20000000 leaves
    // 0x20000000.
    record.compatibilityFlags &= compatibility;
    record.constraintFlags &= constraints;

    // The flags of all sub-layers come before the data of the first, so they are kept for the
    // second loop. Both callers refuse counts above 6, which keeps the indexes inside the arrays.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = reader.readBit();
        levelPresent[i] = reader.readBit();
    }
    // Padding fills the flags up to eight pairs, but only when there is a sub-layer at all: for 2
    // of them, 4 flag bits and 12 skipped bits make 16.
    if (maxSubLayersMinus1 > 0)
        reader.skipBits(2 * (8 - maxSubLayersMinus1));
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        // The same profile fields as in the general part, without the level: 2 + 1 + 5 + 32 + 48
        // bits.
        if (profilePresent[i])
            reader.skipBits(88);
        if (levelPresent[i])
            reader.skipBits(8);
    }
}

// Reads no further than profile_tier_level, since nothing behind it goes into the record.
bool parseVPS(VLBitReader &reader, Record &record)
{
    reader.skipBits(4 + 2 + 6); // vps id, base layer flags, max layers
    const unsigned maxSubLayersMinus1 = reader.readBits(3);
    if (maxSubLayersMinus1 > 6)
        return false;
    // The largest count of all sets is kept. With 6 as the limit above, it is at most 7 and fits
    // the three bits it gets in the record.
    record.temporalLayers = std::max<uint8_t>(record.temporalLayers, uint8_t(maxSubLayersMinus1 + 1));
    reader.skipBits(17); // temporal id nesting, reserved 0xffff
    parseProfileTierLevel(reader, record, maxSubLayersMinus1);
    return true;
}

// Nothing is kept from the lists; they are decoded because their length is known only by reading
// them.
void skipScalingListData(VLBitReader &reader)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The last size has lists for matrixId 0 and 3 only, hence the step of 3.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!reader.readBit()) { // scaling_list_pred_mode_flag
                reader.readUnsignedExpGolomb();
                continue;
            }
            // Gives 16 for sizeId 0 and 64 for sizeId 1; the cap holds the 256 and 1024 of the
            // larger sizes down to 64. Those larger sizes carry one extra value in front, the DC
            // coefficient.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1)
                reader.readSignedExpGolomb();
            for (int i = 0; i < coefficients; ++i)
                reader.readSignedExpGolomb();
        }
    }
}

// Steps over one set and stores its number of entries in deltaPocs[index], because the length of a
// predicted set depends on the set before it. The sets must therefore be read in order, starting
// at 0, which is never predicted.
bool skipShortTermRefPicSet(VLBitReader &reader, unsigned index, unsigned count, uint32_t deltaPocs[64])
{
    if (index && reader.readBit()) { // inter_ref_pic_set_prediction_flag
        if (index >= count)
            return false;
        reader.skipBits(1); // delta_rps_sign
        reader.readUnsignedExpGolomb(); // abs_delta_rps_minus1
        deltaPocs[index] = 0;
        // Runs once more than the previous set has entries: after a set of 4 it reads 5, so a
        // predicted set grows by at most one. The second flag is in the stream only when the first
        // is 0.
        for (uint32_t i = 0; i <= deltaPocs[index - 1]; ++i) {
            const bool usedByCurrent = reader.readBit();
            const bool useDelta = usedByCurrent ? false : reader.readBit();
            if (usedByCurrent || useDelta)
                ++deltaPocs[index];
        }
        return true;
    }
    const uint64_t negative = reader.readUnsignedExpGolomb();
    const uint64_t positive = reader.readUnsignedExpGolomb();
    // An entry takes at least two bits, one for the shortest Exp-Golomb code and one for the flag,
    // so 3 + 2 entries need 10. Refusing more than the data can hold bounds the loop below and the
    // one of a predicted set that follows. The 64-bit sum cannot wrap for two 32-bit counts.
    if ((negative + positive) * 2 > reader.bitsLeft())
        return false;
    deltaPocs[index] = uint32_t(negative + positive);
    for (uint64_t i = 0; i < negative + positive; ++i) {
        reader.readUnsignedExpGolomb(); // delta_poc_minus1
        reader.skipBits(1); // used_by_curr_pic_flag
    }
    return true;
}

// cpbCount is one less than the number of entries, so 0 still reads one. False means that the data
// ended inside the entries.
bool skipSubLayerHrd(VLBitReader &reader, unsigned cpbCount, bool subPicParameters)
{
    for (unsigned i = 0; i <= cpbCount; ++i) {
        reader.readUnsignedExpGolomb();
        reader.readUnsignedExpGolomb();
        if (subPicParameters) {
            reader.readUnsignedExpGolomb();
            reader.readUnsignedExpGolomb();
        }
        reader.skipBits(1); // cbr_flag
    }
    return !reader.overread();
}

// Walks a structure whose length depends on flags read on the way. Without the common part the NAL
// and VCL flags stay false, and no sub-layer entries are read.
bool skipHrdParameters(VLBitReader &reader, bool commonInfPresent, unsigned maxSubLayersMinus1)
{
    bool nalParameters = false;
    bool vclParameters = false;
    bool subPicParameters = false;
    if (commonInfPresent) {
        nalParameters = reader.readBit();
        vclParameters = reader.readBit();
        if (nalParameters || vclParameters) {
            subPicParameters = reader.readBit();
            if (subPicParameters)
                reader.skipBits(19);
            reader.skipBits(8);
            if (subPicParameters)
                reader.skipBits(4);
            reader.skipBits(15);
        }
    }
    for (unsigned i = 0; i <= maxSubLayersMinus1; ++i) {
        const bool fixedRateGeneral = reader.readBit();
        // This flag is in the stream only when the general one is 0; a general 1 implies it.
        const bool fixedRateWithinCvs = fixedRateGeneral ? true : reader.readBit();
        bool lowDelay = false;
        if (fixedRateWithinCvs)
            reader.readUnsignedExpGolomb(); // elemental_duration_in_tc_minus1
        else
            lowDelay = reader.readBit();
        // A low-delay sub-layer carries no count and keeps 0, which means one entry. The limit of
        // 31 holds each skipSubLayerHrd call to 32 entries.
        unsigned cpbCount = 0;
        if (!lowDelay) {
            cpbCount = reader.readUnsignedExpGolomb();
            if (cpbCount > 31)
                return false;
        }
        if (nalParameters && !skipSubLayerHrd(reader, cpbCount, subPicParameters))
            return false;
        if (vclParameters && !skipSubLayerHrd(reader, cpbCount, subPicParameters))
            return false;
    }
    return true;
}

// The one value wanted here is the segmentation figure near the end; the fields in front are
// decoded just far enough to find it.
bool parseVUI(VLBitReader &reader, Record &record, unsigned maxSubLayersMinus1)
{
    // The value 255 announces an explicit ratio of two 16-bit numbers. The && reads the eight bits
    // only when the presence flag is set.
    if (reader.readBit() && reader.readBits(8) == 255) // aspect_ratio_idc
        reader.skipBits(32);
    if (reader.readBit()) // overscan_info_present_flag
        reader.skipBits(1);
    if (reader.readBit()) { // video_signal_type_present_flag
        reader.skipBits(4);
        if (reader.readBit()) // colour_description_present_flag
            reader.skipBits(24);
    }
    if (reader.readBit()) { // chroma_loc_info_present_flag
        reader.readUnsignedExpGolomb();
        reader.readUnsignedExpGolomb();
    }
    reader.skipBits(3); // neutral chroma, field seq, frame field info
    if (reader.readBit()) // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            reader.readUnsignedExpGolomb();
    if (reader.readBit()) { // vui_timing_info_present_flag
        reader.skipBits(64);
        if (reader.readBit()) // poc_proportional_to_timing_flag
            reader.readUnsignedExpGolomb();
        if (reader.readBit() && !skipHrdParameters(reader, true, maxSubLayersMinus1))
            return false;
    }
    if (reader.readBit()) { // bitstream_restriction_flag
        reader.skipBits(3);
        record.minSpatialSegmentation = std::min(record.minSpatialSegmentation, reader.readUnsignedExpGolomb());
        for (int i = 0; i < 4; ++i)
            reader.readUnsignedExpGolomb();
    }
    return true;
}

// Fills the picture format fields and goes on through the reference picture sets, since the VUI
// lies behind them. Values that are stored in the record or steer a later loop or skip are checked
// as soon as they are read.
bool parseSPS(VLBitReader &reader, Record &record)
{
    reader.skipBits(4); // sps_video_parameter_set_id
    const unsigned maxSubLayersMinus1 = reader.readBits(3);
    if (maxSubLayersMinus1 > 6)
        return false;
    record.temporalLayers = std::max<uint8_t>(record.temporalLayers, uint8_t(maxSubLayersMinus1 + 1));
    record.temporalIdNested = uint8_t(reader.readBits(1));
    parseProfileTierLevel(reader, record, maxSubLayersMinus1);
    reader.readUnsignedExpGolomb(); // sps_seq_parameter_set_id
    const uint32_t chromaFormat = reader.readUnsignedExpGolomb();
    if (chromaFormat > 3)
        return false;
    record.chromaFormat = uint8_t(chromaFormat);
    if (chromaFormat == 3)
        reader.skipBits(1); // separate_colour_plane_flag
    reader.readUnsignedExpGolomb(); // pic_width_in_luma_samples
    reader.readUnsignedExpGolomb(); // pic_height_in_luma_samples
    if (reader.readBit()) // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            reader.readUnsignedExpGolomb();
    const uint32_t lumaMinus8 = reader.readUnsignedExpGolomb();
    const uint32_t chromaMinus8 = reader.readUnsignedExpGolomb();
    if (lumaMinus8 > 8 || chromaMinus8 > 8)
        return false;
    record.bitDepthLumaMinus8 = uint8_t(lumaMinus8);
    record.bitDepthChromaMinus8 = uint8_t(chromaMinus8);
    const uint32_t log2MaxPocLsbMinus4 = reader.readUnsignedExpGolomb();
    if (log2MaxPocLsbMinus4 > 12)
        return false;
    const bool subLayerOrderingInfo = reader.readBit();
    // With the flag set there are three values for each sub-layer, otherwise three for the highest
    // one alone: maxSubLayersMinus1 = 2 gives 9 or 3 values.
    for (unsigned i = subLayerOrderingInfo ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        for (int j = 0; j < 3; ++j)
            reader.readUnsignedExpGolomb();
    for (int i = 0; i < 6; ++i) // coding and transform block sizes, hierarchy depths
        reader.readUnsignedExpGolomb();
    if (reader.readBit() && reader.readBit()) // scaling_list_enabled, sps_scaling_list_data_present
        skipScalingListData(reader);
    reader.skipBits(2); // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (reader.readBit()) { // pcm_enabled_flag
        reader.skipBits(8);
        reader.readUnsignedExpGolomb();
        reader.readUnsignedExpGolomb();
        reader.skipBits(1);
    }
    const uint32_t shortTermSets = reader.readUnsignedExpGolomb();
    // The limit matches the size of deltaPocs, which is indexed by set.
    if (shortTermSets > 64)
        return false;
    uint32_t deltaPocs[64] = {};
    for (unsigned i = 0; i < shortTermSets; ++i)
        if (!skipShortTermRefPicSet(reader, i, shortTermSets, deltaPocs))
            return false;
    if (reader.readBit()) { // long_term_ref_pics_present_flag
        const uint32_t longTermPictures = reader.readUnsignedExpGolomb();
        if (longTermPictures > 32)
            return false;
        // Each picture takes the low bits of its order count and one flag: a coded 4 means 4 + 4 +
        // 1 = 9 bits.
        for (unsigned i = 0; i < longTermPictures; ++i)
            reader.skipBits(log2MaxPocLsbMinus4 + 4 + 1);
    }
    reader.skipBits(2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (reader.readBit() && !parseVUI(reader, record, maxSubLayersMinus1))
        return false;
    return true;
}

// Returns nothing because it has no value to refuse; a PPS that is too short shows in the reader's
// overread state. With several PPS units the last one decides the type.
void parsePPS(VLBitReader &reader, Record &record)
{
    reader.readUnsignedExpGolomb(); // pps_pic_parameter_set_id
    reader.readUnsignedExpGolomb(); // pps_seq_parameter_set_id
    reader.skipBits(7);
    reader.readUnsignedExpGolomb(); // num_ref_idx_l0_default_active_minus1
    reader.readUnsignedExpGolomb(); // num_ref_idx_l1_default_active_minus1
    reader.readSignedExpGolomb(); // init_qp_minus26
    reader.skipBits(2);
    if (reader.readBit()) // cu_qp_delta_enabled_flag
        reader.readUnsignedExpGolomb();
    reader.readSignedExpGolomb(); // pps_cb_qp_offset
    reader.readSignedExpGolomb(); // pps_cr_qp_offset
    reader.skipBits(4);
    const bool tiles = reader.readBit();
    const bool entropyCodingSync = reader.readBit();
    if (tiles && entropyCodingSync)
        record.parallelismType = 0; // mixed
    else if (entropyCodingSync)
        record.parallelismType = 3; // wavefront
    else if (tiles)
        record.parallelismType = 2;
    else
        record.parallelismType = 1; // slices
}

// Writes the lowest `bytes` bytes of the value, highest first: 0x012C in 2 bytes becomes 01 2C.
void appendBigEndian(QByteArray &out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char(uint8_t(value >> (8 * i))));
}

} // namespace

std::optional<QByteArray> VLHEVCDecoderConfiguration::build(const uint8_t *data, size_t size, bool arrayCompleteness)
{
    if (!data || size < 6)
        return std::nullopt;
    // The first byte alone decides here: the rest of such a record is not examined, and
    // arrayCompleteness has no effect on it.
    if (data[0] == 1)
        return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!VLNALUnits::startsWithStartCode(data, size))
        return std::nullopt;

    Record record;
    // This order is also the order of the arrays in the record, however the units are ordered in
    // the input. Slots 0 to 2 are the ones that must not stay empty.
    constexpr uint8_t arrayTypes[] = {VPS, SPS, PPS, SEIPrefix, SEISuffix};
    QList<QByteArray> arrays[5];
    for (const VLNALUnits::Unit &unit : VLNALUnits::splitAnnexB(data, size)) {
        if (unit.size < 2)
            continue;
        // The type is the six bits below the top bit of the header: 0x42 >> 1 is 33, an SPS.
        const uint8_t type = (unit.data[0] >> 1) & 0x3F;
        const auto slot = std::find(std::begin(arrayTypes), std::end(arrayTypes), type);
        if (slot == std::end(arrayTypes))
            continue;
        // Unit lengths and the number of units in an array are written as 16-bit fields, so larger
        // ones cannot be expressed.
        if (unit.size > 0xFFFF)
            return std::nullopt;
        QList<QByteArray> &array = arrays[slot - std::begin(arrayTypes)];
        if (array.size() == 0xFFFF)
            return std::nullopt;
        array.append(QByteArray(reinterpret_cast<const char *>(unit.data), qsizetype(unit.size)));
        if (type != VPS && type != SPS && type != PPS)
            continue;
        // The parsers need the payload behind the two header bytes with the inserted bytes taken
        // out, while the copy stored above keeps the unit as it came.
        const QByteArray rbsp = VLNALUnits::removeEmulationPrevention(unit.data + 2, unit.size - 2);
        VLBitReader reader(reinterpret_cast<const uint8_t *>(rbsp.constData()), size_t(rbsp.size()));
        bool parsed = true;
        if (type == VPS)
            parsed = parseVPS(reader, record);
        else if (type == SPS)
            parsed = parseSPS(reader, record);
        else
            parsePPS(reader, record);
        if (!parsed || reader.overread())
            return std::nullopt;
    }
    if (arrays[0].isEmpty() || arrays[1].isEmpty() || arrays[2].isEmpty())
        return std::nullopt;

    // Covers the start value too, when no VUI gave a figure. It must come before the next test,
    // which drops the parallelism type from the PPS when the figure is 0.
    if (record.minSpatialSegmentation > maxSpatialSegmentation)
        record.minSpatialSegmentation = 0;
    if (!record.minSpatialSegmentation)
        record.parallelismType = 0;

    // The head up to and including the array count is 23 bytes, the offset at which units()
    // starts. Reserved bits are written as ones, as in 0xF000 and 0xFC.
    QByteArray out;
    out.append(char(1)); // configurationVersion
    out.append(char(record.profileSpace << 6 | record.tier << 5 | record.profile));
    appendBigEndian(out, record.compatibilityFlags, 4);
    appendBigEndian(out, record.constraintFlags, 6);
    out.append(char(record.level));
    appendBigEndian(out, 0xF000 | record.minSpatialSegmentation, 2);
    out.append(char(0xFC | record.parallelismType));
    out.append(char(0xFC | record.chromaFormat));
    out.append(char(0xF8 | record.bitDepthLumaMinus8));
    out.append(char(0xF8 | record.bitDepthChromaMinus8));
    appendBigEndian(out, 0, 2); // avgFrameRate: unspecified
    // constantFrameRate 0, lengthSizeMinusOne 3
    out.append(char(record.temporalLayers << 3 | record.temporalIdNested << 2 | 3));
    int arrayCount = 0;
    for (const QList<QByteArray> &array : arrays)
        arrayCount += array.isEmpty() ? 0 : 1;
    // Counts filled arrays only, in step with the loop below, which skips the empty ones.
    out.append(char(arrayCount));
    for (int i = 0; i < 5; ++i) {
        if (arrays[i].isEmpty())
            continue;
        const bool parameterSet = arrayTypes[i] == VPS || arrayTypes[i] == SPS || arrayTypes[i] == PPS;
        // The top bit marks completeness and never goes to SEI arrays: a complete VPS array gets
        // 0xA0, a prefix SEI array 0x27.
        out.append(char((parameterSet && arrayCompleteness ? 0x80 : 0) | arrayTypes[i]));
        appendBigEndian(out, uint64_t(arrays[i].size()), 2);
        for (const QByteArray &unit : arrays[i]) {
            appendBigEndian(out, uint64_t(unit.size()), 2);
            out.append(unit);
        }
    }
    return out;
}

// Does not look at the version byte or the array types. A count of 0 gives an empty list, not
// none.
std::optional<QList<QByteArray>> VLHEVCDecoderConfiguration::units(const uint8_t *data, size_t size)
{
    if (!data || size < 23)
        return std::nullopt;
    QList<QByteArray> result;
    size_t offset = 23;
    const unsigned arrayCount = data[22];
    for (unsigned a = 0; a < arrayCount; ++a) {
        // offset never passes size, so the subtraction cannot wrap; each check has to stand before
        // the reads it covers.
        if (size - offset < 3)
            return std::nullopt;
        const unsigned count = unsigned(data[offset + 1]) << 8 | data[offset + 2];
        offset += 3;
        for (unsigned n = 0; n < count; ++n) {
            if (size - offset < 2)
                return std::nullopt;
            const size_t length = size_t(data[offset]) << 8 | data[offset + 1];
            offset += 2;
            if (length > size - offset)
                return std::nullopt;
            result.append(QByteArray(reinterpret_cast<const char *>(data + offset), qsizetype(length)));
            offset += length;
        }
    }
    return result;
}
