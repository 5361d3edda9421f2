#pragma once

#include "CostBudget.h"
#include "FourCC.h"
#include "PropertyValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace vl::mp4 {

class ByteReader;
class ByteWriter;
class ContainerBox;
class DamageReport;

// What a parser needs besides the bytes: where damage goes and how deep it is.
struct ParseContext {
    DamageReport *damage = nullptr;
    int depth = 0;
    static constexpr int maxDepth = 32;

    // Charges the file's budget (through the damage report); false once it
    // is spent, when the parser stops.
    bool charge(CostBudget::Item item, int64_t count = 1) const;
    bool allocate(uint64_t bytes) const;
};

// One box of the tree. The header form it was read with and its source
// offset are kept for dumps and for in-place writing; the size is always
// computed from the fields when writing, never stored.
class Box {
public:
    enum class HeaderForm { Compact, Large, ToEnd };

    explicit Box(FourCC type) : m_type(type) {}
    virtual ~Box() = default;
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    FourCC type() const { return m_type; }
    void setType(FourCC type) { m_type = type; }
    HeaderForm headerForm() const { return m_headerForm; }
    void setHeaderForm(HeaderForm form) { m_headerForm = form; }
    int64_t sourceOffset() const { return m_sourceOffset; }
    void setSourceOffset(int64_t offset) { m_sourceOffset = offset; }
    // The size the box had in the file it was read from (0 for new boxes).
    uint64_t sourceSize() const { return m_sourceSize; }
    void setSourceSize(uint64_t size) { m_sourceSize = size; }
    ContainerBox *parent() const { return m_parent; }
    void setParent(ContainerBox *parent) { m_parent = parent; }

    // Reads the payload; false when the bytes do not fit this box's layout
    // (the caller then keeps the box as a GenericBox).
    virtual bool parsePayload(ByteReader &reader, ParseContext &context) = 0;
    virtual void writePayload(ByteWriter &writer) const = 0;
    virtual uint64_t payloadSize() const = 0;

    // Header plus payload; 16-byte header when read so or when it must be.
    uint64_t size() const;
    uint64_t headerSize() const;
    // Writes header and payload; false (and an error log) when the bytes
    // written differ from the size declared in the header.
    bool write(ByteWriter &writer) const;

    // Fields by name, case-insensitively. `name` may be a table path such
    // as "entries[2].trackId". False when the box has no such field.
    virtual bool getProperty(const QString &name, PropertyValue *value) const;
    virtual bool setProperty(const QString &name, const PropertyValue &value);
    virtual QStringList propertyNames() const { return {}; }

    virtual ContainerBox *asContainer() { return nullptr; }
    virtual const ContainerBox *asContainer() const { return nullptr; }

    // "moov.trak[1].mdia" from the file's root.
    QString path() const;

private:
    uint64_t headerSizeFor(uint64_t payload) const;

    FourCC m_type;
    HeaderForm m_headerForm = HeaderForm::Compact;
    int64_t m_sourceOffset = -1;
    uint64_t m_sourceSize = 0;
    ContainerBox *m_parent = nullptr;
};

bool propertyNameEquals(const QString &a, const char *b);

} // namespace vl::mp4
