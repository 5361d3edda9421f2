#pragma once

#include "../ContainerBox.h"
#include "FieldSet.h"

namespace vl::mp4 {

// A sample description entry under stsd: the fixed fields of its kind
// (visual, audio, 3GPP timed text, QuickTime text) as properties, then child
// boxes (avcC, hvcC, esds, dac3, dec3, pasp, colr, btrt, ftab...). QuickTime
// sound descriptions of version 1 and 2 keep their extension bytes, and the
// QuickTime text entry keeps the bytes after its fields (the font name).
class SampleEntryBox : public ContainerBox {
public:
    enum class Kind { Visual, Audio, TimedText, QuickTimeText };

    explicit SampleEntryBox(FourCC type);
    // The kind of a sample entry type, or false for a type kept generic.
    static bool kindOf(FourCC type, Kind *kind);

    Kind kind() const { return m_kind; }
    FieldSet &fields() { return m_fields; }
    const FieldSet &fields() const { return m_fields; }
    // Sound description extension, or the QuickTime text entry's font name.
    void setExtension(const QByteArray &bytes) { m_extension = bytes; }

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

protected:
    bool parsePrefix(ByteReader &reader) override;
    void writePrefix(ByteWriter &writer) const override;
    uint64_t prefixSize() const override;

private:
    Kind m_kind = Kind::Visual;
    FieldSet m_fields;
    QByteArray m_extension;
};

} // namespace vl::mp4
