#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace vl::mp4 {

// The damage found while parsing one file. Damage is recorded, never repaired
// silently; the damaged parts are kept byte for byte where they can be.
class DamageReport {
public:
    enum Kind {
        InvalidSize,    // a size below the header, past its parent or past the file end
        SuspectType,    // a type byte that is not printable (0xA9 allowed)
        NestingTooDeep, // boxes nested deeper than the parser follows
        NoMovie,        // no moov box
        Unreadable,     // the file could not be opened or read
        InvalidCount,   // a fragment's sample count that its box or the file cannot hold
    };
    struct Entry {
        Kind kind;
        QString boxPath;
        int64_t offset = -1;
        QString message;
    };

    bool isDamaged() const { return !m_entries.empty(); }
    const std::vector<Entry> &entries() const { return m_entries; }
    void add(Kind kind, const QString &boxPath, int64_t offset, const QString &message)
    {
        m_entries.push_back({kind, boxPath, offset, message});
    }
    // The bytes before the first damaged movie fragment (moof), which a
    // reader can take as intact; -1 when no fragment is damaged.
    int64_t intactLength() const { return m_intactLength; }
    void setIntactLength(int64_t length) { m_intactLength = length; }
    bool has(Kind kind) const
    {
        for (const Entry &entry : m_entries) {
            if (entry.kind == kind)
                return true;
        }
        return false;
    }

private:
    std::vector<Entry> m_entries;
    int64_t m_intactLength = -1;
};

} // namespace vl::mp4
