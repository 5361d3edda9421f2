#pragma once

#include "../Box.h"

#include <QByteArray>
#include <QList>

namespace vl::mp4 {

// The AVC decoder configuration record: profile, compatibility and level
// bytes, NAL length size, and the SPS and PPS lists. Bytes after the PPS list
// (the high-profile extension) are kept.
class AvcCBox : public Box {
public:
    AvcCBox() : Box(fourCC("avcC")) {}

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    uint8_t configurationVersion = 1;
    uint8_t profile = 0;
    uint8_t profileCompatibility = 0;
    uint8_t level = 0;
    uint8_t lengthSizeByte = 0xFF; // written as is: 0xFC | (length size - 1)
    QList<QByteArray> sequenceParameterSets;
    QList<QByteArray> pictureParameterSets;
    QByteArray extension;
};

} // namespace vl::mp4
