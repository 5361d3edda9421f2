/*
 * Reads, writes and edits several table boxes with one piece of code, driven by a list of column
 * descriptions. The type, the parent and, for two types, the version select the columns; after
 * that each method walks the same list. Values lie entry by entry in one flat vector of 64-bit
 * integers, so entry e, column c is at e * columns + c and the vector's length must stay a
 * multiple of the column count. Widths and signs matter only where bytes are read or written.
 */
#include "TableBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

#include <QRegularExpression>

namespace vl::mp4 {

namespace {

constexpr TableBox::Column stts[] = {{"sampleCount", 4, false}, {"sampleDelta", 4, false}};
constexpr TableBox::Column ctts0[] = {{"sampleCount", 4, false}, {"sampleOffset", 4, false}};
// Same columns as ctts0, but the offset is signed, so the bytes FF FF FF FF read as -1 instead of
// 4294967295.
constexpr TableBox::Column ctts1[] = {{"sampleCount", 4, false}, {"sampleOffset", 4, true}};
constexpr TableBox::Column stsc[] = {{"firstChunk", 4, false}, {"samplesPerChunk", 4, false}, {"sampleDescriptionIndex", 4, false}};
constexpr TableBox::Column stco[] = {{"chunkOffset", 4, false}};
constexpr TableBox::Column co64[] = {{"chunkOffset", 8, false}};
constexpr TableBox::Column stss[] = {{"sampleNumber", 4, false}};
constexpr TableBox::Column elst0[] = {{"segmentDuration", 4, false}, {"mediaTime", 4, true}, {"mediaRate", 2, true}, {"reserved", 2, true}};
// Both edit list versions have four columns and differ only in width: an entry takes 20 bytes here
// and 12 in elst0.
constexpr TableBox::Column elst1[] = {{"segmentDuration", 8, false}, {"mediaTime", 8, true}, {"mediaRate", 2, true}, {"reserved", 2, true}};
constexpr TableBox::Column sdtp[] = {{"sampleDependencyFlags", 1, false}};
constexpr TableBox::Column tref[] = {{"trackId", 4, false}};

int64_t readColumn(ByteReader &reader, const TableBox::Column &column)
{
    switch (column.width) {
    case 1:
        return column.isSigned ? int8_t(reader.u8()) : reader.u8();
    case 2:
        return column.isSigned ? int16_t(reader.u16()) : reader.u16();
    case 4:
        // The unsigned branch is widened explicitly. With int32_t and uint32_t as the two branches
        // the common type would be unsigned, and a signed -1 would come out as 4294967295. The
        // narrower widths promote to int and need no cast.
        return column.isSigned ? int32_t(reader.u32()) : int64_t(reader.u32());
    default:
        return int64_t(reader.u64());
    }
}

// Keeps the low bits of the value, which is right for signed and unsigned columns alike: -1 in a
// 2-byte column is written as FF FF. A value too large for its column loses its high bits without
// an error.
void writeColumn(ByteWriter &writer, const TableBox::Column &column, int64_t value)
{
    switch (column.width) {
    case 1:
        writer.u8(uint8_t(value));
        break;
    case 2:
        writer.u16(uint16_t(value));
        break;
    case 4:
        writer.u32(uint32_t(value));
        break;
    default:
        writer.u64(uint64_t(value));
        break;
    }
}

} // namespace

TableBox::TableBox(FourCC type, FourCC parentType) : Box(type)
{
    // Under tref the payload is bare track ids. sdtp has version and flags but no count, so its
    // number of entries comes from the payload length.
    if (parentType == fourCC("tref")) {
        m_full = false;
        m_counted = false;
    } else if (type == fourCC("sdtp")) {
        m_counted = false;
    }
    chooseColumns();
}

// The parent is tested first because a reference list is recognised by where it stands, whatever
// its own type is.
bool TableBox::handles(FourCC parentType, FourCC type)
{
    if (parentType == fourCC("tref"))
        return true;
    static const FourCC types[] = {fourCC("stts"), fourCC("ctts"), fourCC("stsc"), fourCC("stco"),
                                   fourCC("co64"), fourCC("stss"), fourCC("elst"), fourCC("sdtp")};
    for (FourCC t : types) {
        if (t == type)
            return true;
    }
    return false;
}

// Has to run again whenever m_version changes, since ctts and elst depend on it. A type outside
// this list leaves m_columns empty, which parsePayload then refuses.
void TableBox::chooseColumns()
{
    if (!m_full) {
        m_columns = tref;
        return;
    }
    const FourCC t = type();
    if (t == fourCC("stts"))
        m_columns = stts;
    else if (t == fourCC("ctts"))
        m_columns = m_version ? std::span<const Column>(ctts1) : std::span<const Column>(ctts0);
    else if (t == fourCC("stsc"))
        m_columns = stsc;
    else if (t == fourCC("stco"))
        m_columns = stco;
    else if (t == fourCC("co64"))
        m_columns = co64;
    else if (t == fourCC("stss"))
        m_columns = stss;
    else if (t == fourCC("elst"))
        m_columns = m_version ? std::span<const Column>(elst1) : std::span<const Column>(elst0);
    else if (t == fourCC("sdtp"))
        m_columns = sdtp;
}

// Stored values stay as they are: both versions of a table have the same number of columns, so
// indices remain valid and only the written width or sign changes.
void TableBox::setVersion(uint8_t version)
{
    m_version = version;
    chooseColumns();
}

bool TableBox::parsePayload(ByteReader &reader, ParseContext &context)
{
    if (m_full) {
        m_version = reader.u8();
        m_flags = reader.u24();
        // The column tables cover versions 0 and 1 only; with a later version the entry width
        // would be a guess.
        if (m_version > 1)
            return false;
        chooseColumns();
    }
    if (m_columns.empty())
        return false;
    // The width of one entry in the file, for example 4 + 4 + 4 = 12 for stsc. It is nonzero here
    // because the empty column list has been turned away, so the divisions below are valid.
    uint64_t entryBytes = 0;
    for (const Column &column : m_columns)
        entryBytes += column.width;
    uint64_t count;
    if (m_counted) {
        count = reader.u32();
        if (reader.failed() || !reader.canRead(count, entryBytes))
            return false;
    } else {
        // A partial entry at the end fails the box: 8 bytes of track ids are two entries, 7 bytes
        // are an error.
        if (reader.remaining() % entryBytes)
            return false;
        count = reader.remaining() / entryBytes;
    }
    // Entries are held wider than the file holds them.
    if (!context.allocate(count * m_columns.size() * sizeof(int64_t)))
        return false;
    m_values.resize(size_t(count) * m_columns.size());
    size_t i = 0;
    for (uint64_t entry = 0; entry < count; ++entry) {
        for (const Column &column : m_columns)
            m_values[i++] = readColumn(reader, column);
    }
    return !reader.failed();
}

void TableBox::writePayload(ByteWriter &writer) const
{
    if (m_full) {
        writer.u8(m_version);
        writer.u24(m_flags);
    }
    if (m_counted)
        writer.u32(uint32_t(entryCount()));
    size_t i = 0;
    const size_t count = entryCount();
    for (size_t entry = 0; entry < count; ++entry) {
        for (const Column &column : m_columns)
            writeColumn(writer, column, m_values[i++]);
    }
}

uint64_t TableBox::payloadSize() const
{
    uint64_t entryBytes = 0;
    for (const Column &column : m_columns)
        entryBytes += column.width;
    // Must agree with writePayload byte for byte. An stsc with two entries takes 4 + 4 + 12 * 2 =
    // 32.
    return (m_full ? 4 : 0) + (m_counted ? 4 : 0) + entryBytes * entryCount();
}

// Surplus values are dropped and absent ones become 0, so exactly one whole entry is added: for
// stsc, {1, 30} is stored as 1, 30, 0. This keeps the flat vector aligned to entries.
void TableBox::append(std::initializer_list<int64_t> values)
{
    size_t column = 0;
    for (int64_t value : values) {
        if (column++ < m_columns.size())
            m_values.push_back(value);
    }
    for (; column < m_columns.size(); ++column)
        m_values.push_back(0);
}

// Turns "entries[3].mediaTime" into entry 3, column 1, and "entries.mediaTime" into entry 0. An
// unknown column or an entry past the end gives false, which is what lets value() and setValue()
// index without a check of their own.
bool TableBox::parseSelector(const QString &name, size_t *entry, size_t *column) const
{
    static const QRegularExpression pattern(QStringLiteral("^entries(?:\\[(\\d+)\\])?\\.(\\w+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    *entry = match.captured(1).isEmpty() ? 0 : match.captured(1).toULongLong();
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (propertyNameEquals(match.captured(2), m_columns[c].name)) {
            *column = c;
            return *entry < entryCount();
        }
    }
    return false;
}

bool TableBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (m_full && propertyNameEquals(name, "version")) {
        *value = PropertyValue::fromInteger(m_version);
        return true;
    }
    if (m_full && propertyNameEquals(name, "flags")) {
        *value = PropertyValue::fromInteger(m_flags);
        return true;
    }
    if (propertyNameEquals(name, "entryCount")) {
        *value = PropertyValue::fromInteger(int64_t(entryCount()));
        return true;
    }
    size_t entry = 0;
    size_t column = 0;
    if (!parseSelector(name, &entry, &column))
        return false;
    *value = PropertyValue::fromInteger(this->value(entry, column));
    return true;
}

// Only existing cells can be set. "version", "flags" and "entryCount" do not match the selector
// and give false; setVersion, setFlags and append change those.
bool TableBox::setProperty(const QString &name, const PropertyValue &value)
{
    size_t entry = 0;
    size_t column = 0;
    if (!parseSelector(name, &entry, &column))
        return false;
    setValue(entry, column, value.integer);
    return true;
}

QStringList TableBox::propertyNames() const
{
    QStringList names;
    if (m_full)
        names << QStringLiteral("version") << QStringLiteral("flags");
    names << QStringLiteral("entryCount");
    for (const Column &column : m_columns) {
        // Reserved columns are left out of the listing, yet they can still be addressed by name
        // and are written back with the rest.
        if (QByteArray(column.name) != "reserved")
            names << QStringLiteral("entries.%1").arg(QLatin1String(column.name));
    }
    return names;
}

} // namespace vl::mp4
