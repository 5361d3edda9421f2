#include "GenericBox.h"

#include "ByteReader.h"
#include "ByteWriter.h"
#include "Log.h"

namespace vl::mp4 {

bool GenericBox::parsePayload(ByteReader &reader, ParseContext &)
{
    m_content = reader.rest();
    m_rangeSize = -1;
    return true;
}

void GenericBox::writePayload(ByteWriter &writer) const
{
    // A range payload is copied from the source by the file writer, which
    // never serialises such a box into memory; writing nothing here makes the
    // size check fail loudly instead of writing a wrong box.
    if (isSourceRange()) {
        Log::write(Log::Error, QStringLiteral("box %1 kept in the source file cannot be written to memory").arg(path()));
        return;
    }
    writer.bytes(m_content);
}

uint64_t GenericBox::payloadSize() const
{
    return isSourceRange() ? uint64_t(m_rangeSize) : uint64_t(m_content.size());
}

bool GenericBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (!propertyNameEquals(name, "content") || isSourceRange())
        return false;
    *value = PropertyValue::fromBytes(m_content);
    return true;
}

bool GenericBox::setProperty(const QString &name, const PropertyValue &value)
{
    if (!propertyNameEquals(name, "content") || isSourceRange())
        return false;
    m_content = value.bytes;
    return true;
}

} // namespace vl::mp4
