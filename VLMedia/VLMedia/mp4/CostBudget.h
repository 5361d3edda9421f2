#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vl::mp4 {

// What opening, checking, reading the tags of and updating one file may
// cost: a fixed multiple of the bytes really in the file plus a fixed
// allowance. Every reader of the file's bytes charges the same budget as it
// works (boxes visited, bytes copied out of the file, table entries, damage
// entries with their log lines, pixels its pictures decode to, XML nodes and
// text), before it allocates; once the budget is spent every charge fails
// and the file is refused with refusal(). Sizes and counts the file
// declares are charged as the memory or work they cause, never trusted.
//
// Shared by everything that reads one opened file; charges may come from
// any thread.
class CostBudget {
public:
    enum class Item {
        Box,         // a box parsed or visited
        DamageEntry, // a damage entry and the line it logs
        Bytes,       // bytes copied out of the file or allocated for what it declares
        Pixel,       // a pixel a picture decodes to
        XmlNode,     // an element of an XML document
        XmlText,     // a character of XML text, with the copies reading it takes
    };

    // The budget of a file of `fileBytes` bytes.
    static constexpr int64_t costPerFileByte = 4;
    static constexpr int64_t allowance = int64_t(64) << 20;

    explicit CostBudget(int64_t fileBytes);
    static std::shared_ptr<CostBudget> forFile(int64_t fileBytes) { return std::make_shared<CostBudget>(fileBytes); }

    // The cost of one item, in bytes of memory or work.
    static int64_t costOf(Item item);

    // Charges `count` items; false, from then on for every charge, once the
    // budget is spent.
    bool charge(Item item, int64_t count = 1);
    bool isSpent() const { return m_spent.load(std::memory_order_relaxed); }
    // Why the file is refused; empty while the budget holds.
    QString refusal() const;
    int64_t limit() const { return m_limit; }
    int64_t used() const { return m_used.load(std::memory_order_relaxed); }

private:
    const int64_t m_fileBytes;
    const int64_t m_limit;
    std::atomic<int64_t> m_used{0};
    std::atomic<bool> m_spent{false};
    mutable std::mutex m_mutex;
    QString m_refusal;
};

} // namespace vl::mp4
