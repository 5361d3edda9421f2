/*
 * Writes one box and answers for its place in the tree. Writing asks the subclass for its payload
 * size, chooses an 8- or 16-byte header from it, emits the header and payload, then compares the
 * bytes written with the total declared. Paths are built by climbing the parent pointers, and a
 * parser's charges are passed on to its damage report.
 */
#include "Box.h"

#include "ByteWriter.h"
#include "ContainerBox.h"
#include "DamageReport.h"
#include "Log.h"

#include <algorithm>
#include <cstdint>

namespace vl::mp4 {

bool ParseContext::charge(CostBudget::Item item, int64_t count) const
{
    // With no damage report there is no budget, so the charge succeeds.
    return !damage || damage->charge(item, count);
}

bool ParseContext::allocate(uint64_t bytes) const
{
    // Clamped first, as a size above INT64_MAX would turn negative in the cast.
    return charge(CostBudget::Item::Bytes, int64_t(std::min<uint64_t>(bytes, uint64_t(INT64_MAX))));
}

bool propertyNameEquals(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

uint64_t Box::headerSizeFor(uint64_t payload) const
{
    // The compact total counts its own 8 bytes: a payload of 0xFFFFFFF7 still fits 32 bits,
    // 0xFFFFFFF8 does not.
    if (m_headerForm == HeaderForm::Large || payload + 8 > 0xFFFFFFFFull)
        return 16;
    return 8;
}

uint64_t Box::headerSize() const
{
    return headerSizeFor(payloadSize());
}

// A container's payload size walks its whole subtree: it is asked once per
// box here, so that sizing a tree stays linear in its boxes.
uint64_t Box::size() const
{
    const uint64_t payload = payloadSize();
    return headerSizeFor(payload) + payload;
}

bool Box::write(ByteWriter &writer) const
{
    const uint64_t start = writer.position();
    const uint64_t payload = payloadSize();
    const uint64_t header = headerSizeFor(payload);
    const uint64_t total = header + payload;
    if (header == 16) {
        // A 32-bit size of 1 tells readers that the real size follows the type as 64 bits.
        writer.u32(1);
        writer.u32(m_type);
        writer.u64(total);
    } else {
        writer.u32(uint32_t(total));
        writer.u32(m_type);
    }
    writePayload(writer);
    const uint64_t written = writer.position() - start;
    if (written != total) {
        Log::write(Log::Error, QStringLiteral("box %1 wrote %2 bytes, declared %3").arg(path()).arg(written).arg(total));
        return false;
    }
    return true;
}

bool Box::getProperty(const QString &, PropertyValue *) const
{
    return false;
}

bool Box::setProperty(const QString &, const PropertyValue &)
{
    return false;
}

QString Box::path() const
{
    QString own = fourCCToString(m_type).trimmed();
    if (m_parent) {
        int index = 0;
        int same = 0;
        // Counts siblings of the same type: the second of two traks becomes "trak[1]", a lone one
        // stays "trak".
        for (const auto &child : m_parent->children()) {
            if (child->type() == m_type) {
                if (child.get() == this)
                    index = same;
                ++same;
            }
        }
        if (same > 1)
            own += QStringLiteral("[%1]").arg(index);
        const QString parentPath = m_parent->path();
        if (!parentPath.isEmpty())
            return parentPath + QLatin1Char('.') + own;
    } else if (m_type == 0) {
        return QString();
    }
    return own;
}

} // namespace vl::mp4
