/*
 * Keeps everything after the full box header as raw bytes and offers it as the property "value".
 */
#include "StringFullBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

bool StringFullBox::parseFullPayload(ByteReader &reader, ParseContext &)
{
    text = reader.rest();
    return true;
}

void StringFullBox::writeFullPayload(ByteWriter &writer) const
{
    writer.bytes(text);
}

bool StringFullBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "value")) {
        *value = PropertyValue::fromString(text);
        return true;
    }
    return FullBox::getProperty(name, value);
}

bool StringFullBox::setProperty(const QString &name, const PropertyValue &value)
{
    if (propertyNameEquals(name, "value")) {
        // The bytes are stored as given, and fullPayloadSize reads text directly, so the box size
        // follows the change at once.
        text = value.bytes;
        return true;
    }
    return FullBox::setProperty(name, value);
}

} // namespace vl::mp4
