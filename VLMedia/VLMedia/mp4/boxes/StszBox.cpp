/*
 * Stores sample sizes in one of two forms, chosen by m_fixedSize: nonzero means one size for all
 * samples and an empty m_sizes, zero means one element in m_sizes per sample. Parsing and setSizes
 * both establish this state, and the writer, the size calculation and the property lookup branch
 * on it. m_sampleCount is valid in both forms.
 */
#include "StszBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

#include <QRegularExpression>

namespace vl::mp4 {

bool StszBox::parseFullPayload(ByteReader &reader, ParseContext &)
{
    m_fixedSize = reader.u32();
    m_sampleCount = reader.u32();
    if (reader.failed())
        return false;
    m_sizes.clear();
    if (m_fixedSize == 0) {
        // Checked before the resize so that a huge count in a short file cannot cause a huge
        // allocation.
        if (!reader.canRead(m_sampleCount, 4))
            return false;
        m_sizes.resize(m_sampleCount);
        for (uint32_t &size : m_sizes)
            size = reader.u32();
    }
    return !reader.failed();
}

void StszBox::writeFullPayload(ByteWriter &writer) const
{
    writer.u32(m_fixedSize);
    writer.u32(m_sampleCount);
    if (m_fixedSize == 0) {
        for (uint32_t size : m_sizes)
            writer.u32(size);
    }
}

uint64_t StszBox::fullPayloadSize() const
{
    // The 8 bytes are the fixed size and the count; three separate sizes give 8 + 12 = 20.
    return 8 + (m_fixedSize == 0 ? 4 * uint64_t(m_sizes.size()) : 0);
}

void StszBox::setSizes(std::vector<uint32_t> sizes)
{
    m_sampleCount = uint32_t(sizes.size());
    bool same = !sizes.empty();
    for (uint32_t size : sizes)
        same = same && size == sizes.front();
    // Sizes {5, 5, 5} become fixed size 5 with no table. {0, 0} stays a table, because a fixed
    // size of 0 already means that a table follows. An empty list has same == false, so front() is
    // not reached.
    if (same && sizes.front() != 0) {
        m_fixedSize = sizes.front();
        m_sizes.clear();
    } else {
        m_fixedSize = 0;
        m_sizes = std::move(sizes);
    }
}

bool StszBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "sampleSize")) {
        *value = PropertyValue::fromInteger(m_fixedSize);
        return true;
    }
    if (propertyNameEquals(name, "sampleCount")) {
        *value = PropertyValue::fromInteger(m_sampleCount);
        return true;
    }
    static const QRegularExpression pattern(QStringLiteral("^entries(?:\\[(\\d+)\\])?\\.entrySize$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (match.hasMatch()) {
        // Without an index the capture is empty and converts to 0, so "entries.entrySize" reads
        // the first sample.
        const uint64_t index = match.captured(1).toULongLong();
        if (index >= m_sampleCount)
            return false;
        *value = PropertyValue::fromInteger(sampleSize(uint32_t(index)));
        return true;
    }
    return FullBox::getProperty(name, value);
}

bool StszBox::setProperty(const QString &name, const PropertyValue &value)
{
    return FullBox::setProperty(name, value);
}

QStringList StszBox::propertyNames() const
{
    return FullBox::propertyNames() << QStringLiteral("sampleSize") << QStringLiteral("sampleCount");
}

} // namespace vl::mp4
