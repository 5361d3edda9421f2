#pragma once

#include "../PropertyValue.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <span>
#include <vector>

namespace vl::mp4 {

class ByteReader;
class ByteWriter;

enum class FieldKind {
    U8, U16, U24, U32, U64,
    I8, I16, I32, I64,
    Fixed16_16,  // unsigned 16.16, a float property
    Fixed8_8,    // signed 8.8, a float property
    FourCC,      // a string property of four bytes
    Bytes,       // `length` raw bytes
    Matrix,      // 36 bytes; setting it keeps the u, v and w words
};

struct FieldSpec {
    const char *name;
    FieldKind kind;
    uint8_t length = 0;
};

// The fixed fields of a box described by a layout table: parsed, written
// and addressed by name (case-insensitively) in layout order.
class FieldSet {
public:
    void setLayout(std::span<const FieldSpec> layout);
    std::span<const FieldSpec> layout() const { return m_layout; }

    bool parse(ByteReader &reader);
    void write(ByteWriter &writer) const;
    uint64_t size() const;

    bool has(const QString &name) const { return indexOf(name) >= 0; }
    bool get(const QString &name, PropertyValue *value) const;
    bool set(const QString &name, const PropertyValue &value);
    QStringList names() const;

    uint64_t integer(const char *name) const;
    void setInteger(const char *name, uint64_t value);
    QByteArray bytes(const char *name) const;
    void setBytes(const char *name, const QByteArray &value);

private:
    int indexOf(const QString &name) const;

    std::span<const FieldSpec> m_layout;
    std::vector<uint64_t> m_values;
    std::vector<QByteArray> m_bytes;
};

} // namespace vl::mp4
