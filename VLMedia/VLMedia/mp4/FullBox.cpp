/*
 * Handles the four bytes that open the payload and leaves the rest to the subclass through the
 * parseFullPayload and writeFullPayload hooks. The size in the header counts the same four bytes,
 * so reading, writing and size must change together.
 */
#include "FullBox.h"

#include "ByteReader.h"
#include "ByteWriter.h"

namespace vl::mp4 {

bool FullBox::parsePayload(ByteReader &reader, ParseContext &context)
{
    m_version = reader.u8();
    m_flags = reader.u24();
    if (reader.failed())
        return false;
    return parseFullPayload(reader, context);
}

void FullBox::writePayload(ByteWriter &writer) const
{
    writer.u8(m_version);
    writer.u24(m_flags);
    writeFullPayload(writer);
}

bool FullBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "version")) {
        *value = PropertyValue::fromInteger(m_version);
        return true;
    }
    if (propertyNameEquals(name, "flags")) {
        *value = PropertyValue::fromInteger(m_flags);
        return true;
    }
    return false;
}

bool FullBox::setProperty(const QString &name, const PropertyValue &value)
{
    // The version can be read by name but not set; setFlags keeps the low 24 bits, so 0x1000001 is
    // stored as 1.
    if (propertyNameEquals(name, "flags")) {
        setFlags(uint32_t(value.integer));
        return true;
    }
    return false;
}

} // namespace vl::mp4
