#pragma once

#include "../FullBox.h"

#include <QByteArray>

namespace vl::mp4 {

// A full box holding one text without terminator: "mean" and "name" of a
// freeform ("----") item. The text is the property "value".
class StringFullBox : public FullBox {
public:
    using FullBox::FullBox;

    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override { return FullBox::propertyNames() << QStringLiteral("value"); }

    QByteArray text;

protected:
    bool parseFullPayload(ByteReader &reader, ParseContext &context) override;
    void writeFullPayload(ByteWriter &writer) const override;
    uint64_t fullPayloadSize() const override { return uint64_t(text.size()); }
};

} // namespace vl::mp4
