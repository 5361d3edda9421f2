/*
 * Serves many simple box types with one class driven by tables. The type picks a Layout, the
 * version picks one of its two field lists, and m_fields does the parsing, writing and lookup by
 * name. This class adds the version and flags header for full boxes and keeps the bytes behind the
 * fields in m_rest. Changing the version means moving the values into a new layout, which
 * setVersion does.
 */
#include "FieldBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

namespace {

using K = FieldKind;

// The order of entries is the byte order in the box, and names beginning with "reserved" are left
// out of the property list. This table describes 96 bytes; the version 1 table describes 108, as
// three fields grow from four to eight bytes.
constexpr FieldSpec mvhd0[] = {
    {"creationTime", K::U32}, {"modificationTime", K::U32}, {"timeScale", K::U32}, {"duration", K::U32},
    {"rate", K::Fixed16_16}, {"volume", K::Fixed8_8}, {"reserved", K::Bytes, 10}, {"matrix", K::Matrix},
    {"reserved2", K::Bytes, 24}, {"nextTrackId", K::U32},
};
constexpr FieldSpec mvhd1[] = {
    {"creationTime", K::U64}, {"modificationTime", K::U64}, {"timeScale", K::U32}, {"duration", K::U64},
    {"rate", K::Fixed16_16}, {"volume", K::Fixed8_8}, {"reserved", K::Bytes, 10}, {"matrix", K::Matrix},
    {"reserved2", K::Bytes, 24}, {"nextTrackId", K::U32},
};
// The fields take 80 bytes here and 92 in version 1. Shared fields must have the same name in both
// tables, since setVersion carries values over by name.
constexpr FieldSpec tkhd0[] = {
    {"creationTime", K::U32}, {"modificationTime", K::U32}, {"trackId", K::U32}, {"reserved1", K::U32},
    {"duration", K::U32}, {"reserved2", K::Bytes, 8}, {"layer", K::I16}, {"alternate_group", K::I16},
    {"volume", K::Fixed8_8}, {"reserved3", K::U16}, {"matrix", K::Matrix}, {"width", K::Fixed16_16},
    {"height", K::Fixed16_16},
};
constexpr FieldSpec tkhd1[] = {
    {"creationTime", K::U64}, {"modificationTime", K::U64}, {"trackId", K::U32}, {"reserved1", K::U32},
    {"duration", K::U64}, {"reserved2", K::Bytes, 8}, {"layer", K::I16}, {"alternate_group", K::I16},
    {"volume", K::Fixed8_8}, {"reserved3", K::U16}, {"matrix", K::Matrix}, {"width", K::Fixed16_16},
    {"height", K::Fixed16_16},
};
constexpr FieldSpec mdhd0[] = {
    {"creationTime", K::U32}, {"modificationTime", K::U32}, {"timeScale", K::U32}, {"duration", K::U32},
    {"language", K::U16}, {"quality", K::U16},
};
constexpr FieldSpec mdhd1[] = {
    {"creationTime", K::U64}, {"modificationTime", K::U64}, {"timeScale", K::U32}, {"duration", K::U64},
    {"language", K::U16}, {"quality", K::U16},
};
constexpr FieldSpec hdlr[] = {
    {"componentType", K::U32}, {"handlerType", K::FourCC}, {"reserved", K::Bytes, 12},
};
constexpr FieldSpec vmhd[] = {{"graphicsMode", K::U16}, {"opColor", K::Bytes, 6}};
constexpr FieldSpec smhd[] = {{"balance", K::I16}, {"reserved", K::U16}};
constexpr FieldSpec pasp[] = {{"hSpacing", K::U32}, {"vSpacing", K::U32}};
constexpr FieldSpec btrt[] = {{"bufferSizeDB", K::U32}, {"maxBitrate", K::U32}, {"avgBitrate", K::U32}};
constexpr FieldSpec gmin[] = {
    {"graphicsMode", K::U16}, {"opColor", K::Bytes, 6}, {"balance", K::I16}, {"reserved", K::U16},
};

// Ties a box type to its field tables. A type whose fields don't depend on the version lists the
// same table twice.
struct Layout {
    FourCC type;
    // True when the payload starts with a version byte and 24 bits of flags.
    bool full;
    std::span<const FieldSpec> v0;
    std::span<const FieldSpec> v1;
    // Property name under which the bytes after the fields are offered, or null when they are only
    // preserved.
    const char *restName;
};

const Layout layouts[] = {
    {fourCC("mvhd"), true, mvhd0, mvhd1, nullptr},
    {fourCC("tkhd"), true, tkhd0, tkhd1, nullptr},
    {fourCC("mdhd"), true, mdhd0, mdhd1, nullptr},
    {fourCC("hdlr"), true, hdlr, hdlr, "name"},
    {fourCC("vmhd"), true, vmhd, vmhd, nullptr},
    {fourCC("smhd"), true, smhd, smhd, nullptr},
    {fourCC("nmhd"), true, {}, {}, nullptr},
    {fourCC("pasp"), false, pasp, pasp, nullptr},
    {fourCC("btrt"), false, btrt, btrt, nullptr},
    {fourCC("gmin"), true, gmin, gmin, nullptr},
    {fourCC("url "), true, {}, {}, "location"},
};

const Layout *layoutFor(FourCC type)
{
    for (const Layout &layout : layouts) {
        if (layout.type == type)
            return &layout;
    }
    return nullptr;
}

} // namespace

// A new box starts with the version 0 layout and zeroed fields. A type that isn't in the table
// gets no fields, and parsePayload later refuses it.
FieldBox::FieldBox(FourCC type) : Box(type)
{
    if (const Layout *layout = layoutFor(type)) {
        m_full = layout->full;
        m_fields.setLayout(layout->v0);
    }
}

bool FieldBox::handles(FourCC type)
{
    return layoutFor(type) != nullptr;
}

void FieldBox::setVersion(uint8_t version)
{
    const Layout *layout = layoutFor(type());
    if (!layout || version > 1 || version == m_version)
        return;
    // A copy is needed because setLayout resets every value.
    const FieldSet old = m_fields;
    m_fields.setLayout(version ? layout->v1 : layout->v0);
    // names() omits the reserved fields, so this loop does not carry them.
    for (const QString &name : m_fields.names()) {
        PropertyValue value;
        if (old.get(name, &value))
            m_fields.set(name, value);
    }
    // Durations and times change width: copy the raw integers, not the values
    // that a narrower field would have masked.
    for (const char *name : {"creationTime", "modificationTime", "duration"})
        m_fields.setInteger(name, old.integer(name));
    // Byte fields are copied whole. Setting the matrix through set() would leave its u, v and w
    // words at the zeros of the new layout. A name that the layout lacks is ignored.
    for (const char *name : {"matrix", "reserved", "reserved2"})
        m_fields.setBytes(name, old.bytes(name));
    m_version = version;
}

bool FieldBox::parsePayload(ByteReader &reader, ParseContext &)
{
    const Layout *layout = layoutFor(type());
    if (!layout)
        return false;
    // The version must be known before the fields are read, since it decides their widths.
    // Versions above 1 have no table and fail the parse.
    if (m_full) {
        m_version = reader.u8();
        m_flags = reader.u24();
        if (m_version > 1)
            return false;
        m_fields.setLayout(m_version ? layout->v1 : layout->v0);
    }
    if (!m_fields.parse(reader))
        return false;
    // What the table doesn't cover is kept, so that writePayload can put it back after the fields.
    m_rest = reader.rest();
    return true;
}

void FieldBox::writePayload(ByteWriter &writer) const
{
    if (m_full) {
        writer.u8(m_version);
        writer.u24(m_flags);
    }
    m_fields.write(writer);
    writer.bytes(m_rest);
}

uint64_t FieldBox::payloadSize() const
{
    // An mdhd without trailing bytes takes 4 + 20 = 24 bytes in version 0 and 4 + 32 = 36 in
    // version 1.
    return (m_full ? 4 : 0) + m_fields.size() + uint64_t(m_rest.size());
}

bool FieldBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (m_full && propertyNameEquals(name, "version")) {
        *value = PropertyValue::fromInteger(m_version);
        return true;
    }
    if (m_full && propertyNameEquals(name, "flags")) {
        *value = PropertyValue::fromInteger(m_flags);
        return true;
    }
    const Layout *layout = layoutFor(type());
    // The trailing bytes are returned exactly as stored, including a terminator if there is one.
    if (layout && layout->restName && propertyNameEquals(name, layout->restName)) {
        *value = PropertyValue::fromString(m_rest);
        return true;
    }
    return m_fields.get(name, value);
}

bool FieldBox::setProperty(const QString &name, const PropertyValue &value)
{
    // Flags are cut to 24 bits by setFlags. The version has no branch here, so setting it by name
    // returns false; setVersion is the way to change it.
    if (m_full && propertyNameEquals(name, "flags")) {
        setFlags(uint32_t(value.integer));
        return true;
    }
    const Layout *layout = layoutFor(type());
    if (layout && layout->restName && propertyNameEquals(name, layout->restName)) {
        m_rest = value.bytes;
        return true;
    }
    // A 64-bit duration in a version 0 box would be cut: widen the box first.
    if (m_full && m_version == 0 && propertyNameEquals(name, "duration") && value.kind == PropertyValue::Integer
        && uint64_t(value.integer) > 0xFFFFFFFFull && (type() == fourCC("tkhd") || type() == fourCC("mdhd") || type() == fourCC("mvhd")))
        setVersion(1);
    return m_fields.set(name, value);
}

QStringList FieldBox::propertyNames() const
{
    QStringList names;
    if (m_full)
        names << QStringLiteral("version") << QStringLiteral("flags");
    names << m_fields.names();
    const Layout *layout = layoutFor(type());
    if (layout && layout->restName)
        names << QString::fromLatin1(layout->restName);
    return names;
}

} // namespace vl::mp4
