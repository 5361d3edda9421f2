#pragma once

#include "../FullBox.h"

#include <vector>

namespace vl::mp4 {

// Sample sizes: one size for every sample ("sampleSize") or one per sample
// ("entries[n].entrySize"), and "sampleCount".
class StszBox : public FullBox {
public:
    StszBox() : FullBox(fourCC("stsz")) {}

    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    uint32_t sampleCount() const { return m_sampleCount; }
    bool isFixed() const { return m_fixedSize != 0; }
    uint32_t sampleSize(uint32_t index) const { return m_fixedSize ? m_fixedSize : m_sizes[index]; }
    // Sets the table; a single fixed size is chosen when all sizes are equal.
    void setSizes(std::vector<uint32_t> sizes);

protected:
    bool parseFullPayload(ByteReader &reader, ParseContext &context) override;
    void writeFullPayload(ByteWriter &writer) const override;
    uint64_t fullPayloadSize() const override;

private:
    uint32_t m_fixedSize = 0;
    uint32_t m_sampleCount = 0;
    std::vector<uint32_t> m_sizes;
};

} // namespace vl::mp4
