/*
 * Stores box fields as described by a table, without knowing any particular box. setLayout gives
 * each field one slot in m_values and one in m_bytes at the same index; Bytes and Matrix fields
 * use the second, the others the first. Numbers are held as unsigned raw bits, and get and set
 * convert them to and from signed, fixed-point or text properties. setLayout has to come before
 * parse, since the table decides how much is read.
 */
#include "FieldSet.h"

#include "../Box.h"
#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

namespace {

// Width of a field in the file, in bytes. Reading, writing and size() all rely on it, which keeps
// them in step; only Bytes takes its width from the table entry.
uint64_t fieldSize(const FieldSpec &spec)
{
    switch (spec.kind) {
    case FieldKind::U8:
    case FieldKind::I8:
        return 1;
    case FieldKind::U16:
    case FieldKind::I16:
    case FieldKind::Fixed8_8:
        return 2;
    case FieldKind::U24:
        return 3;
    case FieldKind::U32:
    case FieldKind::I32:
    case FieldKind::Fixed16_16:
    case FieldKind::FourCC:
        return 4;
    case FieldKind::U64:
    case FieldKind::I64:
        return 8;
    case FieldKind::Bytes:
        return spec.length;
    case FieldKind::Matrix:
        return 36;
    }
    return 0;
}

bool isByteField(FieldKind kind)
{
    return kind == FieldKind::Bytes || kind == FieldKind::Matrix;
}

// Turns raw bits into a signed number at the field's own width: 0xFFFF in an I16 field becomes -1,
// while in a U16 field it stays 65535.
int64_t signExtend(uint64_t value, FieldKind kind)
{
    switch (kind) {
    case FieldKind::I8:
        return int8_t(value);
    case FieldKind::I16:
    case FieldKind::Fixed8_8:
        return int16_t(value);
    case FieldKind::I32:
        return int32_t(value);
    default:
        return int64_t(value);
    }
}

// Cuts a value to the field's width, so 70000 in a 16-bit field becomes 4464, and -1 becomes
// 0xFFFF.
uint64_t mask(uint64_t value, FieldKind kind)
{
    switch (fieldSize({"", kind})) {
    case 1:
        return value & 0xFF;
    case 2:
        return value & 0xFFFF;
    case 3:
        return value & 0xFFFFFF;
    case 4:
        return value & 0xFFFFFFFF;
    default:
        return value;
    }
}

} // namespace

// Discards all current values. Only a span is kept, so the table must outlive this object and its
// copies.
void FieldSet::setLayout(std::span<const FieldSpec> layout)
{
    m_layout = layout;
    m_values.assign(layout.size(), 0);
    m_bytes.assign(layout.size(), QByteArray());
    for (size_t i = 0; i < layout.size(); ++i) {
        // Byte fields start at full width, filled with zeros, so a set that never parsed anything
        // still writes the right number of bytes.
        if (isByteField(layout[i].kind))
            m_bytes[i] = QByteArray(qsizetype(fieldSize(layout[i])), '\0');
    }
}

bool FieldSet::parse(ByteReader &reader)
{
    for (size_t i = 0; i < m_layout.size(); ++i) {
        const FieldSpec &spec = m_layout[i];
        if (isByteField(spec.kind)) {
            m_bytes[i] = reader.bytes(fieldSize(spec));
            continue;
        }
        switch (fieldSize(spec)) {
        case 1:
            m_values[i] = reader.u8();
            break;
        case 2:
            m_values[i] = reader.u16();
            break;
        case 3:
            m_values[i] = reader.u24();
            break;
        case 4:
            m_values[i] = reader.u32();
            break;
        case 8:
            m_values[i] = reader.u64();
            break;
        default:
            break;
        }
    }
    // Failure is checked once at the end, so a short payload may leave some fields already
    // overwritten when false is returned.
    return !reader.failed();
}

void FieldSet::write(ByteWriter &writer) const
{
    for (size_t i = 0; i < m_layout.size(); ++i) {
        const FieldSpec &spec = m_layout[i];
        if (isByteField(spec.kind)) {
            // Padding or cutting a copy to the table's width keeps the output equal to size(),
            // whatever length is stored.
            QByteArray value = m_bytes[i];
            value.resize(qsizetype(fieldSize(spec)), '\0');
            writer.bytes(value);
            continue;
        }
        switch (fieldSize(spec)) {
        case 1:
            writer.u8(uint8_t(m_values[i]));
            break;
        case 2:
            writer.u16(uint16_t(m_values[i]));
            break;
        case 3:
            writer.u24(uint32_t(m_values[i]));
            break;
        case 4:
            writer.u32(uint32_t(m_values[i]));
            break;
        case 8:
            writer.u64(m_values[i]);
            break;
        default:
            break;
        }
    }
}

uint64_t FieldSet::size() const
{
    uint64_t total = 0;
    for (const FieldSpec &spec : m_layout)
        total += fieldSize(spec);
    return total;
}

// Returns the position of the first match in the layout, or -1. The position is valid for
// m_layout, m_values and m_bytes alike.
int FieldSet::indexOf(const QString &name) const
{
    for (size_t i = 0; i < m_layout.size(); ++i) {
        if (propertyNameEquals(name, m_layout[i].name))
            return int(i);
    }
    return -1;
}

bool FieldSet::get(const QString &name, PropertyValue *value) const
{
    const int i = indexOf(name);
    if (i < 0)
        return false;
    const FieldSpec &spec = m_layout[size_t(i)];
    switch (spec.kind) {
    case FieldKind::Fixed16_16:
        *value = PropertyValue::fromFloat(double(uint32_t(m_values[size_t(i)])) / 65536.0);
        break;
    case FieldKind::Fixed8_8:
        *value = PropertyValue::fromFloat(double(int16_t(m_values[size_t(i)])) / 256.0);
        break;
    case FieldKind::FourCC: {
        const uint32_t v = uint32_t(m_values[size_t(i)]);
        // The highest byte comes first, which matches the order in which set packs the four
        // characters.
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        *value = PropertyValue::fromString(QByteArray(b, 4));
        break;
    }
    case FieldKind::Bytes:
    case FieldKind::Matrix:
        *value = PropertyValue::fromBytes(m_bytes[size_t(i)]);
        break;
    default:
        *value = PropertyValue::fromInteger(signExtend(m_values[size_t(i)], spec.kind));
        break;
    }
    return true;
}

// Returns false, with the field unchanged, for an unknown name, a fixed-point value out of range
// or a byte value of the wrong length. Plain integers are cut to width instead.
bool FieldSet::set(const QString &name, const PropertyValue &value)
{
    const int i = indexOf(name);
    if (i < 0)
        return false;
    const FieldSpec &spec = m_layout[size_t(i)];
    uint64_t &slot = m_values[size_t(i)];
    switch (spec.kind) {
    case FieldKind::Fixed16_16: {
        const double real = value.kind == PropertyValue::Float ? value.real : double(value.integer);
        if (real < 0 || real >= 65536.0)
            return false;
        // Adding 0.5 rounds to the nearest step: 1.5 is stored as 98304, and get divides by 65536
        // to return 1.5.
        slot = uint64_t(real * 65536.0 + 0.5);
        return true;
    }
    case FieldKind::Fixed8_8: {
        const double real = value.kind == PropertyValue::Float ? value.real : double(value.integer);
        if (real < -128.0 || real >= 128.0)
            return false;
        // The half step follows the sign because the cast cuts towards zero: -0.5 gives -128.5,
        // then -128, stored as 0xFF80.
        slot = uint16_t(int16_t(real * 256.0 + (real < 0 ? -0.5 : 0.5)));
        return true;
    }
    case FieldKind::FourCC:
        if (value.bytes.size() != 4)
            return false;
        slot = (uint32_t(uint8_t(value.bytes[0])) << 24) | (uint32_t(uint8_t(value.bytes[1])) << 16)
            | (uint32_t(uint8_t(value.bytes[2])) << 8) | uint8_t(value.bytes[3]);
        return true;
    case FieldKind::Bytes:
        if (value.bytes.size() != qsizetype(spec.length))
            return false;
        m_bytes[size_t(i)] = value.bytes;
        return true;
    case FieldKind::Matrix: {
        if (value.bytes.size() != 36)
            return false;
        // Only a, b, c, d, tx and ty are taken; u, v and w keep their 2.30 values.
        QByteArray &matrix = m_bytes[size_t(i)];
        // The matrix is nine 4-byte words; the skipped words 2, 5 and 8 are u, v and w.
        for (int word : {0, 1, 3, 4, 6, 7})
            matrix.replace(word * 4, 4, value.bytes.mid(word * 4, 4));
        return true;
    }
    default:
        slot = mask(uint64_t(value.kind == PropertyValue::Float ? int64_t(value.real) : value.integer), spec.kind);
        return true;
    }
}

QStringList FieldSet::names() const
{
    QStringList names;
    for (const FieldSpec &spec : m_layout) {
        // Reserved fields are hidden from the list only; get and set still find them by name.
        if (QByteArray(spec.name).startsWith("reserved"))
            continue;
        names << QString::fromLatin1(spec.name);
    }
    return names;
}

// Gives the raw bits without sign extension or scaling, and 0 for an unknown name, which can't be
// told from a stored 0.
uint64_t FieldSet::integer(const char *name) const
{
    const int i = indexOf(QString::fromLatin1(name));
    return i < 0 ? 0 : m_values[size_t(i)];
}

void FieldSet::setInteger(const char *name, uint64_t value)
{
    const int i = indexOf(QString::fromLatin1(name));
    // Going to a narrower field keeps just the low bits: 0x100000005 becomes 5 in a U32 field.
    if (i >= 0)
        m_values[size_t(i)] = mask(value, m_layout[size_t(i)].kind);
}

QByteArray FieldSet::bytes(const char *name) const
{
    const int i = indexOf(QString::fromLatin1(name));
    return i < 0 ? QByteArray() : m_bytes[size_t(i)];
}

// Replaces the field whole, matrix included, padding with zeros or cutting to its width; an
// unknown name does nothing.
void FieldSet::setBytes(const char *name, const QByteArray &value)
{
    const int i = indexOf(QString::fromLatin1(name));
    if (i >= 0) {
        QByteArray sized = value;
        sized.resize(qsizetype(fieldSize(m_layout[size_t(i)])), '\0');
        m_bytes[size_t(i)] = sized;
    }
}

} // namespace vl::mp4
