/*
 * Converts between the packed avcC record and lists of parameter sets. parse() reads the fixed
 * head and passes one running offset through readParameterSets() for the SPS and then the PPS,
 * while fromAnnexB() fills the same members from start-code delimited units. toBytes() writes the
 * members back and consults the SPS parser only for profiles that take the chroma and bit-depth
 * bytes.
 */
#include "VLAVCDecoderConfiguration.h"

#include "VLH264SequenceParameterSet.h"
#include "VLNALUnits.h"

namespace {

// Appends `count` sets of 16-bit length and bytes from data[offset]; false when one runs past the end.
bool readParameterSets(const uint8_t *data, size_t size, size_t &offset, unsigned count, QList<QByteArray> &sets)
{
    for (unsigned i = 0; i < count; ++i) {
        // The offset must not exceed the size on entry, or this unsigned subtraction would wrap.
        // The loop keeps that true by checking the room before each advance.
        if (size - offset < 2)
            return false;
        const size_t length = size_t(data[offset]) << 8 | data[offset + 1];
        offset += 2;
        if (length > size - offset)
            return false;
        sets.append(QByteArray(reinterpret_cast<const char *>(data + offset), qsizetype(length)));
        offset += length;
    }
    return true;
}

// The sets are filtered before anything is written because the count byte comes first and must
// match what follows. The marker supplies the fixed upper bits of that byte: two SPS with marker
// 0xE0 give 0xE2.
void writeParameterSets(QByteArray &out, const QList<QByteArray> &sets, qsizetype maxCount, uint8_t countMarker)
{
    QList<QByteArray> written;
    for (const QByteArray &set : sets)
        if (set.size() <= 0xFFFF && written.size() < maxCount)
            written.append(set);
    out.append(char(countMarker | uint8_t(written.size())));
    for (const QByteArray &set : written) {
        out.append(char(set.size() >> 8));
        out.append(char(set.size() & 0xFF));
        out.append(set);
    }
}

} // namespace

std::optional<VLAVCDecoderConfiguration> VLAVCDecoderConfiguration::parse(const uint8_t *data, size_t size,
                                                                          bool *complete)
{
    // Cleared first, so that every early return reports an incomplete record.
    if (complete)
        *complete = false;
    if (!data || size < 6)
        return std::nullopt;
    VLAVCDecoderConfiguration config;
    config.profile = data[1];
    config.profile_compat = data[2];
    config.level = data[3];
    // The record stores the length size minus one in two bits, so 0xFF means 4 bytes.
    config.lengthSize = uint8_t((data[4] & 3) + 1);
    size_t offset = 6;
    if (!readParameterSets(data, size, offset, data[5] & 0x1F, config.sps) || offset >= size)
        return config;
    // The offset is known to be inside the data here, so reading the count leaves it at most equal
    // to the size, as readParameterSets() needs.
    const unsigned ppsCount = data[offset++];
    if (readParameterSets(data, size, offset, ppsCount, config.pps) && complete)
        *complete = true;
    return config;
}

VLAVCDecoderConfiguration VLAVCDecoderConfiguration::fromAnnexB(const uint8_t *data, size_t size)
{
    VLAVCDecoderConfiguration config;
    for (const VLNALUnits::Unit &unit : VLNALUnits::splitAnnexB(data, size)) {
        const QByteArray bytes(reinterpret_cast<const char *>(unit.data), qsizetype(unit.size));
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, an SPS.
        const int type = unit.data[0] & 0x1F;
        if (type == 7)
            config.sps.append(bytes);
        else if (type == 8)
            config.pps.append(bytes);
    }
    if (!config.sps.isEmpty() && config.sps.first().size() >= 4) {
        config.profile = uint8_t(config.sps.first()[1]);
        config.profile_compat = uint8_t(config.sps.first()[2]);
        config.level = uint8_t(config.sps.first()[3]);
    }
    return config;
}

QByteArray VLAVCDecoderConfiguration::toBytes() const
{
    QByteArray out;
    out.append(char(1));
    out.append(char(profile));
    out.append(char(profile_compat));
    out.append(char(level));
    out.append(char(0xFC | ((lengthSize - 1) & 3)));
    writeParameterSets(out, sps, 31, 0xE0);
    writeParameterSets(out, pps, 255, 0);
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        const std::optional<VLH264SequenceParameterSet> parsed = sps.isEmpty()
            ? std::nullopt
            : VLH264SequenceParameterSet::parse(reinterpret_cast<const uint8_t *>(sps.first().constData()),
                                                size_t(sps.first().size()));
        if (parsed) {
            // The SPS parser admits a chroma format of at most 3 and depths of 8 to 14, so the
            // values fit below the reserved one bits. 4:2:0 at 8 bits gives the bytes FD F8 F8.
            out.append(char(0xFC | parsed->chroma_format_idc));
            out.append(char(0xF8 | (parsed->bit_depth_luma - 8)));
            out.append(char(0xF8 | (parsed->bit_depth_chroma - 8)));
            out.append(char(0)); // numOfSequenceParameterSetExt
        }
    }
    return out;
}
