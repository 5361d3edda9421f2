/*
 * Reads, writes and exposes a colour box whose shape depends on colorParameterType. parsePayload
 * stores that type first, and hasIndices then decides in each method whether the three 16-bit
 * indices exist; nclx adds one more byte. What follows the known fields goes to otherData and is
 * written back last. payloadSize has to follow the same branches as writePayload, or the announced
 * size and the written bytes disagree.
 */
#include "ColrBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

namespace {
bool hasIndices(FourCC type)
{
    return type == fourCC("nclc") || type == fourCC("nclx");
}
} // namespace

bool ColrBox::parsePayload(ByteReader &reader, ParseContext &)
{
    // The type has to be read before the rest because it selects which fields follow.
    colorParameterType = reader.u32();
    if (hasIndices(colorParameterType)) {
        primariesIndex = reader.u16();
        transferFunctionIndex = reader.u16();
        matrixIndex = reader.u16();
        if (colorParameterType == fourCC("nclx")) {
            // The top bit is the flag and the low seven are kept so that the byte survives a
            // rewrite: 0x85 gives fullRange true and nclxReservedBits 5, and writing joins them to
            // 0x85 again.
            const uint8_t byte = reader.u8();
            fullRange = byte & 0x80;
            nclxReservedBits = byte & 0x7F;
        }
    }
    otherData = reader.rest();
    return !reader.failed();
}

void ColrBox::writePayload(ByteWriter &writer) const
{
    writer.u32(colorParameterType);
    if (hasIndices(colorParameterType)) {
        writer.u16(primariesIndex);
        writer.u16(transferFunctionIndex);
        writer.u16(matrixIndex);
        if (colorParameterType == fourCC("nclx"))
            writer.u8(uint8_t((fullRange ? 0x80 : 0) | nclxReservedBits));
    }
    writer.bytes(otherData);
}

uint64_t ColrBox::payloadSize() const
{
    uint64_t total = 4 + uint64_t(otherData.size());
    // With no trailing bytes, nclx comes to 4 + 7 = 11 bytes and nclc to 4 + 6 = 10.
    if (hasIndices(colorParameterType))
        total += colorParameterType == fourCC("nclx") ? 7 : 6;
    return total;
}

bool ColrBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "colorParameterType")) {
        *value = PropertyValue::fromString(fourCCToString(colorParameterType).toLatin1());
        return true;
    }
    // A type without indices still holds their member defaults, so they are hidden here rather
    // than reported as if they came from the box.
    if (!hasIndices(colorParameterType))
        return false;
    if (propertyNameEquals(name, "primariesIndex"))
        *value = PropertyValue::fromInteger(primariesIndex);
    else if (propertyNameEquals(name, "transferFunctionIndex"))
        *value = PropertyValue::fromInteger(transferFunctionIndex);
    else if (propertyNameEquals(name, "matrixIndex"))
        *value = PropertyValue::fromInteger(matrixIndex);
    else if (propertyNameEquals(name, "full_range_flag") && colorParameterType == fourCC("nclx"))
        *value = PropertyValue::fromInteger(fullRange ? 1 : 0);
    else
        return false;
    return true;
}

// The type itself can't be changed here: for colorParameterType, as for an unknown name, the
// result is false and no field is touched.
bool ColrBox::setProperty(const QString &name, const PropertyValue &value)
{
    if (!hasIndices(colorParameterType))
        return false;
    if (propertyNameEquals(name, "primariesIndex"))
        primariesIndex = uint16_t(value.integer);
    else if (propertyNameEquals(name, "transferFunctionIndex"))
        transferFunctionIndex = uint16_t(value.integer);
    else if (propertyNameEquals(name, "matrixIndex"))
        matrixIndex = uint16_t(value.integer);
    else if (propertyNameEquals(name, "full_range_flag") && colorParameterType == fourCC("nclx"))
        fullRange = value.integer != 0;
    else
        return false;
    return true;
}

QStringList ColrBox::propertyNames() const
{
    QStringList names{QStringLiteral("colorParameterType")};
    if (hasIndices(colorParameterType))
        names << QStringLiteral("primariesIndex") << QStringLiteral("transferFunctionIndex") << QStringLiteral("matrixIndex");
    if (colorParameterType == fourCC("nclx"))
        names << QStringLiteral("full_range_flag");
    return names;
}

} // namespace vl::mp4
