/*
 * Holds one typed value: two 32-bit words, then the remaining payload as raw bytes, which may be
 * empty.
 */
#include "DataBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

bool DataBox::parsePayload(ByteReader &reader, ParseContext &)
{
    typeIndicator = reader.u32();
    locale = reader.u32();
    value = reader.rest();
    return !reader.failed();
}

void DataBox::writePayload(ByteWriter &writer) const
{
    writer.u32(typeIndicator);
    writer.u32(locale);
    writer.bytes(value);
}

bool DataBox::getProperty(const QString &name, PropertyValue *out) const
{
    // Only the low 24 bits are reported, so 0x01000015 reads as 21; writePayload still emits the
    // whole word, top byte included.
    if (propertyNameEquals(name, "typeCode"))
        *out = PropertyValue::fromInteger(typeIndicator & 0xFFFFFF);
    else if (propertyNameEquals(name, "locale"))
        *out = PropertyValue::fromInteger(locale);
    else if (propertyNameEquals(name, "metadata"))
        *out = PropertyValue::fromBytes(value);
    else
        return false;
    return true;
}

} // namespace vl::mp4
