/*
 * Turns a file's size into one ceiling for memory and one for processor time, and keeps what has
 * been used against them. Two counts of memory run side by side: charge() adds estimated costs to
 * m_used, while the ledger, where there is one, follows real allocations. Either one running out
 * makes isSpent() true. The counters are atomics, and the mutex serves the refusal text. Refusals
 * are worded inside a CostScope::Suspension, since building a string allocates and could fail in
 * the very scope being refused.
 */
#include "CostBudget.h"

#include "CostScope.h"

#include <allocator/VLAllocationLedger.h>
#include <VLMedia/platform/VLSanitizerBuild.h>

#include <algorithm>
#include <limits>

// Present only in the programs that link the allocator.
#pragma weak vl_allocation_ledger_create
#pragma weak vl_allocation_ledger_release

namespace vl::mp4 {

namespace {

// A negative size counts as 0, and the size is capped before multiplying so that the sum cannot
// overflow. A file of 1 MiB gets 4 + 64 = 68 MiB.
int64_t budgetLimitFor(int64_t fileBytes)
{
    const int64_t bytes = std::max<int64_t>(fileBytes, 0);
    constexpr int64_t most = (std::numeric_limits<int64_t>::max() - CostBudget::allowance) / CostBudget::costPerFileByte;
    return std::min(bytes, most) * CostBudget::costPerFileByte + CostBudget::allowance;
}

QString budgetItemName(CostBudget::Item item)
{
    switch (item) {
    case CostBudget::Item::Box: return QStringLiteral("boxes");
    case CostBudget::Item::DamageEntry: return QStringLiteral("damage");
    case CostBudget::Item::Bytes: return QStringLiteral("tables and payloads");
    case CostBudget::Item::Pixel: return QStringLiteral("pictures");
    case CostBudget::Item::XmlNode:
    case CostBudget::Item::XmlText: return QStringLiteral("XML text");
    }
    return {};
}

// Works in whole milliseconds of 16777 bytes each, so a file smaller than that adds nothing to the
// allowance. A 16 MiB file gets 1000 ms on top of the 10 s: 11 s before cpuTimeScale.
int64_t cpuLimitFor(int64_t fileBytes)
{
    const int64_t milliseconds = std::max<int64_t>(fileBytes, 0) / (CostBudget::fileBytesPerCpuSecond / 1000);
    constexpr int64_t most =
        (std::numeric_limits<int64_t>::max() / CostBudget::cpuTimeScale - CostBudget::cpuAllowanceNs) / 1000000;
    return (CostBudget::cpuAllowanceNs + std::min(milliseconds, most) * 1000000) * CostBudget::cpuTimeScale;
}

} // namespace

// Members are initialised in the order the header declares them, so m_fileBytes and m_fileLimit
// must stay ahead of m_ledger. A weak function that is not linked has a null address, which is why
// it is tested before the call.
CostBudget::CostBudget(int64_t fileBytes)
    : m_fileBytes(std::max<int64_t>(fileBytes, 0))
    , m_fileLimit(budgetLimitFor(fileBytes))
    , m_limit(m_fileLimit)
    , m_cpuLimitNs(cpuLimitFor(fileBytes))
    , m_ledger(vl_allocation_ledger_create ? vl_allocation_ledger_create(m_fileLimit - m_fileBytes) : nullptr)
{
}

// Too many streams are clamped to 256, but a picture that is too large counts as 0 pixels, not as
// the largest one. Two streams with a 1920 by 1080 picture add 2097152 + 26956800 = 29053952
// bytes.
int64_t CostBudget::declaredAllowance(int64_t streams, int64_t pixels)
{
    const int64_t counted = std::clamp<int64_t>(streams, 0, mostAllowedStreams);
    const int64_t picture = pixels > 0 && pixels <= largestAllowedPicture ? pixels : 0;
    return counted * allowancePerStream + picture * allowancePerPixel;
}

void CostBudget::allowDeclared(int64_t streams, int64_t pixels)
{
    const int64_t allowance = declaredAllowance(streams, pixels);
    const int64_t wanted = m_fileLimit > std::numeric_limits<int64_t>::max() - allowance
                               ? std::numeric_limits<int64_t>::max()
                               : m_fileLimit + allowance;
    // A failed exchange reloads `limit`, so the loop ends once this call has raised the limit or
    // another thread has set as much.
    int64_t limit = m_limit.load(std::memory_order_relaxed);
    while (wanted > limit && !m_limit.compare_exchange_weak(limit, wanted, std::memory_order_relaxed)) {
    }
    // A successful exchange leaves the old value in `limit`, so this is true only for a call that
    // raised it.
    if (wanted > limit)
        m_declaredStreams.store(streams, std::memory_order_relaxed);
    if (!m_ledger)
        return;
    int64_t ledgerLimit = m_ledger->limit.load(std::memory_order_relaxed);
    const int64_t ledgerWanted = wanted - m_fileBytes;
    while (ledgerWanted > ledgerLimit
           && !m_ledger->limit.compare_exchange_weak(ledgerLimit, ledgerWanted, std::memory_order_relaxed)) {
    }
}

CostBudget::~CostBudget()
{
    if (m_ledger)
        vl_allocation_ledger_release(m_ledger);
}

bool CostBudget::isSpent() const
{
    return m_spent.load(std::memory_order_relaxed)
        || (m_ledger && m_ledger->refusal.load(std::memory_order_relaxed) != VLAllocationLedger::NotRefused);
}

int64_t CostBudget::peakBytes() const
{
    return m_ledger ? m_ledger->peak.load(std::memory_order_relaxed) : -1;
}

int64_t CostBudget::heldBytes() const
{
    return m_ledger ? m_ledger->held.load(std::memory_order_relaxed) : -1;
}

void CostBudget::spend(const QString &refusal)
{
    CostScope::Suspension suspension;
    std::lock_guard lock(m_mutex);
    // The flag is set under the lock, so a thread that sees it and asks refusal() waits until the
    // text is stored. Only the first reason is kept.
    if (!m_spent.exchange(true) && m_refusal.isEmpty())
        m_refusal = refusal;
}

QString CostBudget::memoryLimitText() const
{
    const int64_t streams = m_declaredStreams.load(std::memory_order_relaxed);
    if (limit() > m_fileLimit && streams > 0)
        return QStringLiteral("the %1 MiB a file of %2 bytes and %3 %4 may cost")
            .arg(limit() >> 20)
            .arg(m_fileBytes)
            .arg(streams)
            .arg(streams == 1 ? QStringLiteral("stream") : QStringLiteral("streams"));
    return QStringLiteral("the %1 MiB a file of %2 bytes may cost").arg(limit() >> 20).arg(m_fileBytes);
}

void CostBudget::refuseForTime()
{
    CostScope::Suspension suspension;
    // The limit is shown in whole seconds, rounded down: 10312 ms reads as 10 s.
    spend(QStringLiteral("reading it would take more than the %1 s of processor time a file of %2 bytes may take")
              .arg(m_cpuLimitNs / 1000000000)
              .arg(m_fileBytes));
}

int64_t CostBudget::costOf(Item item)
{
    switch (item) {
    case Item::Box: return 128;          // the box object, its pointer and the allocator's share
    case Item::DamageEntry: return 4096; // the entry, its path and message, and the log line kept for it
    case Item::Bytes: return 1;
    case Item::Pixel: return 4;          // 32-bit pixels
    case Item::XmlNode: return 128;
    case Item::XmlText: return 6;        // UTF-16, decoded once and copied for the reader
    }
    return 1;
}

bool CostBudget::charge(Item item, int64_t count)
{
    if (isSpent())
        return false;
    if (count <= 0)
        return true;
    // Used as a divisor below, so costOf() must never answer 0.
    const int64_t unit = costOf(item);
    const int64_t cost = count > std::numeric_limits<int64_t>::max() / unit ? std::numeric_limits<int64_t>::max() : count * unit;
    int64_t used = m_used.load(std::memory_order_relaxed);
    for (;;) {
        // Subtracting avoids the overflow that used + cost could cause with a saturated cost. The
        // limit is read anew on each pass, so a raise by allowDeclared() counts at once. A refused
        // charge is not added to m_used.
        if (cost > limit() - used) {
            CostScope::Suspension suspension;
            spend(QStringLiteral("reading its %1 would take more than %2").arg(budgetItemName(item), memoryLimitText()));
            return false;
        }
        if (m_used.compare_exchange_weak(used, used + cost, std::memory_order_relaxed))
            return true;
    }
}

QString CostBudget::refusal() const
{
    // Asked while the budget is spent, perhaps in its own scope.
    CostScope::Suspension suspension;
    {
        std::lock_guard lock(m_mutex);
        if (!m_refusal.isEmpty())
            return m_refusal;
    }
    // Without a recorded text the ledger may still have refused an allocation; that reason is
    // worded only now, when asked for.
    switch (m_ledger ? m_ledger->refusal.load() : VLAllocationLedger::NotRefused) {
    case VLAllocationLedger::OverMemory:
        return QStringLiteral("reading it would take more than %1").arg(memoryLimitText());
    case VLAllocationLedger::OverTime:
        return QStringLiteral("reading it would take more than the %1 s of processor time a file of %2 bytes may take")
            .arg(m_cpuLimitNs / 1000000000)
            .arg(m_fileBytes);
    default: return {};
    }
}

} // namespace vl::mp4
