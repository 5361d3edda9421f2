#pragma once

#include "../Box.h"

#include <QByteArray>

namespace vl::mp4 {

// The value of an iTunes-style item: a 32-bit type indicator (well-known
// type in the low 24 bits: 0 implicit, 1 UTF-8, 13 JPEG, 14 PNG, 21 signed
// integer...), a 32-bit locale and the value bytes.
class DataBox : public Box {
public:
    DataBox() : Box(fourCC("data")) {}

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override { return 8 + uint64_t(value.size()); }
    bool getProperty(const QString &name, PropertyValue *value) const override;
    QStringList propertyNames() const override
    {
        return {QStringLiteral("typeCode"), QStringLiteral("locale"), QStringLiteral("metadata")};
    }

    uint32_t typeIndicator = 1;
    uint32_t locale = 0;
    QByteArray value;
};

} // namespace vl::mp4
