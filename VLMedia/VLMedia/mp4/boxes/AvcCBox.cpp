/*
 * Reads and writes the AVC decoder configuration record and offers its fields as named properties.
 * parsePayload fills the public fields, and writePayload puts them back in the same order, with
 * the parameter set counts taken from the lists. payloadSize adds up the same layout without
 * writing it, so a change to one of the two needs the same change in the other.
 */
#include "AvcCBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

bool AvcCBox::parsePayload(ByteReader &reader, ParseContext &)
{
    configurationVersion = reader.u8();
    profile = reader.u8();
    profileCompatibility = reader.u8();
    level = reader.u8();
    lengthSizeByte = reader.u8();
    // The count is in the low five bits; the upper three are reserved, so 0xE1 means one set.
    const int spsCount = reader.u8() & 0x1F;
    // Emptied first because the loops append; a second parse would otherwise add to the old sets.
    sequenceParameterSets.clear();
    pictureParameterSets.clear();
    // Each set is a 16-bit length followed by that many bytes. The failure check ends the loop
    // early when the payload is shorter than its counts claim.
    for (int i = 0; i < spsCount && !reader.failed(); ++i)
        sequenceParameterSets << reader.bytes(reader.u16());
    const int ppsCount = reader.u8();
    for (int i = 0; i < ppsCount && !reader.failed(); ++i)
        pictureParameterSets << reader.bytes(reader.u16());
    // Kept as raw bytes and written back unchanged, so the record need not be understood beyond
    // the PPS list.
    extension = reader.rest();
    return !reader.failed();
}

void AvcCBox::writePayload(ByteWriter &writer) const
{
    writer.u8(configurationVersion);
    writer.u8(profile);
    writer.u8(profileCompatibility);
    writer.u8(level);
    writer.u8(lengthSizeByte);
    // Sets the three reserved bits above the count: two sets give 0xE2.
    writer.u8(uint8_t(0xE0 | (sequenceParameterSets.size() & 0x1F)));
    for (const QByteArray &sps : sequenceParameterSets) {
        writer.u16(uint16_t(sps.size()));
        writer.bytes(sps);
    }
    writer.u8(uint8_t(pictureParameterSets.size()));
    for (const QByteArray &pps : pictureParameterSets) {
        writer.u16(uint16_t(pps.size()));
        writer.bytes(pps);
    }
    writer.bytes(extension);
}

uint64_t AvcCBox::payloadSize() const
{
    // The 7 is five fixed bytes plus the two count bytes; each set adds a 2-byte length. One SPS
    // of 20 bytes and one PPS of 4 without extension make 7 + 22 + 6 = 35.
    uint64_t total = 7 + uint64_t(extension.size());
    for (const QByteArray &sps : sequenceParameterSets)
        total += 2 + uint64_t(sps.size());
    for (const QByteArray &pps : pictureParameterSets)
        total += 2 + uint64_t(pps.size());
    return total;
}

bool AvcCBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "configurationVersion"))
        *value = PropertyValue::fromInteger(configurationVersion);
    else if (propertyNameEquals(name, "AVCProfileIndication"))
        *value = PropertyValue::fromInteger(profile);
    else if (propertyNameEquals(name, "profile_compatibility"))
        *value = PropertyValue::fromInteger(profileCompatibility);
    else if (propertyNameEquals(name, "AVCLevelIndication"))
        *value = PropertyValue::fromInteger(level);
    else if (propertyNameEquals(name, "lengthSizeMinusOne"))
        *value = PropertyValue::fromInteger(lengthSizeByte & 3);
    else if (propertyNameEquals(name, "numOfSequenceParameterSets"))
        *value = PropertyValue::fromInteger(sequenceParameterSets.size());
    else if (propertyNameEquals(name, "numOfPictureParameterSets"))
        *value = PropertyValue::fromInteger(pictureParameterSets.size());
    else
        return false;
    return true;
}

// The version and the two set counts can be read but not set: these names return false, and the
// counts follow the lists.
bool AvcCBox::setProperty(const QString &name, const PropertyValue &value)
{
    const uint8_t byte = uint8_t(value.integer);
    if (propertyNameEquals(name, "AVCProfileIndication"))
        profile = byte;
    else if (propertyNameEquals(name, "profile_compatibility"))
        profileCompatibility = byte;
    else if (propertyNameEquals(name, "AVCLevelIndication"))
        level = byte;
    else if (propertyNameEquals(name, "lengthSizeMinusOne"))
        lengthSizeByte = uint8_t(0xFC | (byte & 3));
    else
        return false;
    return true;
}

QStringList AvcCBox::propertyNames() const
{
    return {QStringLiteral("configurationVersion"), QStringLiteral("AVCProfileIndication"),
            QStringLiteral("profile_compatibility"), QStringLiteral("AVCLevelIndication"),
            QStringLiteral("lengthSizeMinusOne"), QStringLiteral("numOfSequenceParameterSets"),
            QStringLiteral("numOfPictureParameterSets")};
}

} // namespace vl::mp4
