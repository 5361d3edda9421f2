#pragma once

#include "CostBudget.h"

#include <QString>

#include <cstdint>
#include <memory>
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
        OverBudget,     // reading the file would cost more than its budget (CostBudget)
    };
    struct Entry {
        Kind kind;
        QString boxPath;
        int64_t offset = -1;
        QString message;
    };

    bool isDamaged() const { return !m_entries.empty(); }
    const std::vector<Entry> &entries() const { return m_entries; }
    // Records an entry, charged to the budget; false (and nothing recorded,
    // nothing to log) once the budget is spent.
    bool add(Kind kind, const QString &boxPath, int64_t offset, const QString &message)
    {
        if (!charge(CostBudget::Item::DamageEntry))
            return false;
        m_entries.push_back({kind, boxPath, offset, message});
        return true;
    }

    // The budget of the file this report is about; every parse of the file
    // charges it through charge().
    const std::shared_ptr<CostBudget> &budget() const { return m_budget; }
    void setBudget(std::shared_ptr<CostBudget> budget) { m_budget = std::move(budget); }
    // Charges the budget; once it is spent, records why (one OverBudget
    // entry) and answers false. True without a budget.
    bool charge(CostBudget::Item item, int64_t count = 1)
    {
        if (!m_budget || m_budget->charge(item, count))
            return true;
        noteSpentBudget();
        return false;
    }
    // Records the OverBudget entry when the budget was spent by another reader.
    void noteSpentBudget()
    {
        if (m_budget && m_budget->isSpent() && !has(OverBudget))
            m_entries.push_back({OverBudget, {}, -1, m_budget->refusal()});
    }
    bool isOverBudget() const { return m_budget && m_budget->isSpent(); }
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
    std::shared_ptr<CostBudget> m_budget;
    int64_t m_intactLength = -1;
    uint64_t m_intactSampleCount = 0;
};

} // namespace vl::mp4
