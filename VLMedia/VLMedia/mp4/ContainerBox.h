#pragma once

#include "Box.h"

#include <QByteArray>

#include <vector>

namespace vl::mp4 {

// A box that owns child boxes, optionally after a prefix: a full-box header
// (meta), a full-box header and an entry count (stsd, dref), or the fixed
// fields of a sample entry (subclasses). Bytes after the last child that do
// not form a box are kept as trailing bytes and written back unchanged.
class ContainerBox : public Box {
public:
    enum class Prefix { None, Full, FullCounted };

    explicit ContainerBox(FourCC type, Prefix prefix = Prefix::None) : Box(type), m_prefix(prefix) {}

    Prefix prefix() const { return m_prefix; }
    void setPrefix(Prefix prefix) { m_prefix = prefix; }
    uint8_t version() const { return m_version; }
    uint32_t flags() const { return m_flags; }
    void setVersionAndFlags(uint8_t version, uint32_t flags)
    {
        m_version = version;
        m_flags = flags & 0xFFFFFF;
    }

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    ContainerBox *asContainer() override { return this; }
    const ContainerBox *asContainer() const override { return this; }

    const std::vector<std::unique_ptr<Box>> &children() const { return m_children; }
    // The index-th child of that type (0 = any type), or null.
    Box *child(FourCC type, int index = 0) const;
    ContainerBox *childContainer(FourCC type, int index = 0) const;
    int childCount(FourCC type) const;
    Box *addChild(std::unique_ptr<Box> box);
    Box *insertChild(size_t position, std::unique_ptr<Box> box);
    // Removes and returns the child; null when it is not a child.
    std::unique_ptr<Box> takeChild(Box *box);
    void removeChildren(FourCC type);
    // Replaces `old` by `box` in the same position (appends when old is null).
    Box *replaceChild(Box *old, std::unique_ptr<Box> box);
    const QByteArray &trailingBytes() const { return m_trailing; }

    // Parses child boxes from the reader into this container, recording
    // damage in the context; used for the payload and for the root.
    void parseChildren(ByteReader &reader, ParseContext &context);

protected:
    virtual bool parsePrefix(ByteReader &reader);
    virtual void writePrefix(ByteWriter &writer) const;
    virtual uint64_t prefixSize() const;

private:
    Prefix m_prefix;
    uint8_t m_version = 0;
    uint32_t m_flags = 0;
    std::vector<std::unique_ptr<Box>> m_children;
    QByteArray m_trailing;
};

} // namespace vl::mp4
