#pragma once

#include "Box.h"

namespace vl::mp4 {

// A box whose payload starts with a version byte and 24 bits of flags,
// exposed as the properties "version" and "flags".
class FullBox : public Box {
public:
    using Box::Box;

    uint8_t version() const { return m_version; }
    void setVersion(uint8_t version) { m_version = version; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags & 0xFFFFFF; }

    bool parsePayload(ByteReader &reader, ParseContext &context) final;
    void writePayload(ByteWriter &writer) const final;
    uint64_t payloadSize() const final { return 4 + fullPayloadSize(); }

    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override { return {QStringLiteral("version"), QStringLiteral("flags")}; }

protected:
    virtual bool parseFullPayload(ByteReader &reader, ParseContext &context) = 0;
    virtual void writeFullPayload(ByteWriter &writer) const = 0;
    virtual uint64_t fullPayloadSize() const = 0;

private:
    uint8_t m_version = 0;
    uint32_t m_flags = 0;
};

} // namespace vl::mp4
