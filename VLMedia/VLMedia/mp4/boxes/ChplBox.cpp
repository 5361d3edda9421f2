/*
 * Reads and writes a chapter list in which each entry is a 64-bit start and a title with a
 * one-byte length. Writing and size calculation apply the same limits of 255 entries and 255 title
 * bytes, and must stay in step.
 */
#include "ChplBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

bool ChplBox::parseFullPayload(ByteReader &reader, ParseContext &)
{
    if (version() > 1)
        return false;
    // Only version 1 has these four bytes before the count; they are kept for writing.
    if (version() == 1)
        reserved = reader.u32();
    const uint8_t count = reader.u8();
    entries.clear();
    for (int i = 0; i < count && !reader.failed(); ++i) {
        Entry entry;
        entry.start = reader.u64();
        entry.title = reader.bytes(reader.u8());
        entries.push_back(entry);
    }
    return !reader.failed();
}

void ChplBox::writeFullPayload(ByteWriter &writer) const
{
    if (version() == 1)
        writer.u32(reserved);
    // The count is a single byte, so entries after the 255th are not written.
    const size_t count = std::min<size_t>(entries.size(), 255);
    writer.u8(uint8_t(count));
    for (size_t i = 0; i < count; ++i) {
        writer.u64(entries[i].start);
        const QByteArray title = entries[i].title.left(255);
        writer.u8(uint8_t(title.size()));
        writer.bytes(title);
    }
}

uint64_t ChplBox::fullPayloadSize() const
{
    uint64_t total = (version() == 1 ? 4 : 0) + 1;
    const size_t count = std::min<size_t>(entries.size(), 255);
    // Eight bytes of start and one of title length per entry: a version 1 list with one 5-byte
    // title takes 4 + 1 + 9 + 5 = 19.
    for (size_t i = 0; i < count; ++i)
        total += 9 + uint64_t(std::min<qsizetype>(entries[i].title.size(), 255));
    return total;
}

bool ChplBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "chaptercount")) {
        *value = PropertyValue::fromInteger(int64_t(entries.size()));
        return true;
    }
    return FullBox::getProperty(name, value);
}

} // namespace vl::mp4
