#pragma once

#include "../Box.h"

#include <span>
#include <vector>

namespace vl::mp4 {

// A box that is a table of fixed-width entries: stts, ctts, stsc, stco,
// co64, stss, elst, sdtp and the track reference types under tref. Entries
// are addressed as "entries.field" (entry 0) or "entries[n].field", and
// "entryCount" gives their number. Counts read from the file are checked
// against the bytes left before anything is allocated.
class TableBox : public Box {
public:
    struct Column {
        const char *name;
        uint8_t width; // bytes: 1, 2, 4 or 8
        bool isSigned;
    };

    explicit TableBox(FourCC type, FourCC parentType = 0);
    static bool handles(FourCC parentType, FourCC type);

    bool parsePayload(ByteReader &reader, ParseContext &context) override;
    void writePayload(ByteWriter &writer) const override;
    uint64_t payloadSize() const override;
    bool getProperty(const QString &name, PropertyValue *value) const override;
    bool setProperty(const QString &name, const PropertyValue &value) override;
    QStringList propertyNames() const override;

    // A track reference list (under tref): one track id a column, whatever
    // the box's type, without version, flags or count.
    bool isReferenceList() const { return !m_full; }
    uint8_t version() const { return m_version; }
    // elst and ctts: version 1 widens or signs the columns.
    void setVersion(uint8_t version);
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }

    size_t entryCount() const { return m_columns.empty() ? 0 : m_values.size() / m_columns.size(); }
    size_t columnCount() const { return m_columns.size(); }
    int64_t value(size_t entry, size_t column) const { return m_values[entry * m_columns.size() + column]; }
    void setValue(size_t entry, size_t column, int64_t value) { m_values[entry * m_columns.size() + column] = value; }
    // Appends one entry; `values` has one value per column.
    void append(std::initializer_list<int64_t> values);
    void clear() { m_values.clear(); }
    void reserve(size_t entries) { m_values.reserve(entries * m_columns.size()); }
    std::vector<int64_t> &rawValues() { return m_values; }

private:
    bool parseSelector(const QString &name, size_t *entry, size_t *column) const;
    void chooseColumns();

    bool m_full = true;
    bool m_counted = true;
    uint8_t m_version = 0;
    uint32_t m_flags = 0;
    std::span<const Column> m_columns;
    std::vector<int64_t> m_values;
};

} // namespace vl::mp4
