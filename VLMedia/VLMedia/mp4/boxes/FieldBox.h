#pragma once

#include "../Box.h"
#include "FieldSet.h"

namespace vl::mp4 {

// A box made of fixed fields only (mvhd, tkhd, mdhd, hdlr, vmhd, smhd, nmhd,
// pasp, btrt, gmin, url), laid out by a table chosen by type and version.
// Bytes after the fields are kept; for hdlr they are the "name" property.
class FieldBox : public Box {
public:
    explicit FieldBox(FourCC type);
    static bool handles(FourCC type);

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    uint8_t version() const { return m_version; }
    // Switches layout (tkhd, mvhd, mdhd: version 1 has 64-bit times), keeping
    // the values of fields that both layouts have.
    void setVersion(uint8_t version);
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags & 0xFFFFFF; }
    FieldSet &fields() { return m_fields; }
    const FieldSet &fields() const { return m_fields; }
    const QByteArray &rest() const { return m_rest; }
    void setRest(const QByteArray &rest) { m_rest = rest; }

private:
    bool m_full = false;
    uint8_t m_version = 0;
    uint32_t m_flags = 0;
    FieldSet m_fields;
    QByteArray m_rest;
};

} // namespace vl::mp4
