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
        InvalidCount,   // a sample count that its box, or the file with all other counts, cannot hold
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
    // The bytes before the first damaged movie fragment (moof), or before
    // the top-level box holding a sample count the file cannot hold, which a
    // reader can take as intact; -1 when nothing there is damaged.
    int64_t intactLength() const { return m_intactLength; }
    // The samples the intact part claims (of every track, in its tables and
    // runs); the whole file's when nothing there is damaged.
    uint64_t intactSampleCount() const { return m_intactSampleCount; }
    void setIntactLength(int64_t length, uint64_t sampleCount)
    {
        m_intactLength = length;
        m_intactSampleCount = sampleCount;
    }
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
    uint64_t m_intactSampleCount = 0;
};

} // namespace vl::mp4
