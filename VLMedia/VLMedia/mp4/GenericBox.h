#pragma once

#include "Box.h"

#include <QByteArray>

namespace vl::mp4 {

// A box kept byte for byte: an unknown type, a typed box whose bytes did not
// parse, or a large top-level box (mdat) that stays in the source file as a
// range and is copied when the file is rewritten. Its payload is the
// property "content".
class GenericBox : public Box {
public:
    using Box::Box;

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override { return {QStringLiteral("content")}; }

    const QByteArray &content() const { return m_content; }
    void setContent(const QByteArray &content)
    {
        m_content = content;
        m_rangeSize = -1;
    }
    // Keeps the payload in the source file at [offset, offset + size).
    void setSourceRange(int64_t payloadOffset, int64_t payloadSize)
    {
        m_rangeOffset = payloadOffset;
        m_rangeSize = payloadSize;
        m_content.clear();
    }
    bool isSourceRange() const { return m_rangeSize >= 0; }
    int64_t rangeOffset() const { return m_rangeOffset; }
    int64_t rangeSize() const { return m_rangeSize; }

private:
    QByteArray m_content;
    int64_t m_rangeOffset = -1;
    int64_t m_rangeSize = -1;
};

} // namespace vl::mp4
