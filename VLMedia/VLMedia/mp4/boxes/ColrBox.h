#pragma once

#include "../Box.h"

#include <QByteArray>

namespace vl::mp4 {

// Colour information: "colorParameterType" nclc or nclx with the three
// indices (nclx adds "full_range_flag"), or an ICC profile (prof, rICC) kept
// as bytes.
class ColrBox : public Box {
public:
    ColrBox() : Box(fourCC("colr")) {}

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    FourCC colorParameterType = fourCC("nclx");
    uint16_t primariesIndex = 1;
    uint16_t transferFunctionIndex = 1;
    uint16_t matrixIndex = 1;
    bool fullRange = false;
    uint8_t nclxReservedBits = 0;
    QByteArray otherData; // the profile of prof/rICC, or bytes after the fields
};

} // namespace vl::mp4
