#pragma once

#include "../FullBox.h"

#include <QByteArray>

#include <vector>

namespace vl::mp4 {

// Nero chapter list (moov.udta.chpl): start times in 100 ns units and UTF-8
// titles of at most 255 bytes. Version 1 has four reserved bytes before the
// 8-bit count.
class ChplBox : public FullBox {
public:
    ChplBox() : FullBox(fourCC("chpl")) {}

    struct Entry {
        uint64_t start = 0;
        QByteArray title;
    };
    std::vector<Entry> entries;
    uint32_t reserved = 0;

    bool getProperty(const QString &name, PropertyValue *value) const override;

protected:
    bool parseFullPayload(ByteReader &reader, ParseContext &context) override;
    void writeFullPayload(ByteWriter &writer) const override;
    uint64_t fullPayloadSize() const override;
};

} // namespace vl::mp4
