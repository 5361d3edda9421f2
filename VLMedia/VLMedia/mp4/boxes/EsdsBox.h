#pragma once

#include "../FullBox.h"

#include <QByteArray>

namespace vl::mp4 {

// The MPEG-4 elementary stream descriptor of mp4a: the decoder configuration
// ("decConfigDescr.objectTypeId", "streamType", "bufferSizeDB", "maxBitrate",
// "avgBitrate") and the decoder-specific info ("decConfigDescr.decSpecificInfo.info").
// A parsed box is written back byte for byte until a field changes; then the
// descriptors are rebuilt.
class EsdsBox : public FullBox {
public:
    EsdsBox() : FullBox(fourCC("esds")) {}

    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    uint16_t esId = 0;
    uint8_t objectTypeId = 0x40;
    uint8_t streamType = 5;
    uint32_t bufferSizeDB = 0;
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
    QByteArray decoderSpecificInfo;
    // Call after changing a field so that the descriptors are rebuilt.
    void markChanged() { m_original.clear(); m_keepOriginal = false; }

protected:
    bool parseFullPayload(ByteReader &reader, ParseContext &context) override;
    void writeFullPayload(ByteWriter &writer) const override;
    uint64_t fullPayloadSize() const override;

private:
    QByteArray build() const;

    QByteArray m_original;
    bool m_keepOriginal = false;
};

} // namespace vl::mp4
