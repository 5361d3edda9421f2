#include "CostScope.h"

#include <allocator/VLAllocationLedger.h>
#include <allocator/VLThreadCpuDeadline.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <time.h>

// Present only in the programs that link the allocator.
#pragma weak vl_allocation_scope_exchange

namespace vl::mp4 {

namespace {

thread_local CostScope *t_scope = nullptr;

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

VLAllocationScope exchangeAllocationScope(VLAllocationLedger *ledger, int64_t cpuDeadlineNs)
{
    if (!vl_allocation_scope_exchange)
        return {nullptr, 0};
    return vl_allocation_scope_exchange({ledger, cpuDeadlineNs});
}

} // namespace

CostScope::CostScope(std::shared_ptr<CostBudget> budget) : m_budget(std::move(budget)), m_previous(t_scope)
{
    if (m_budget) {
        m_startCpuNs = threadCpuNs();
        // A scope inside one of the same budget runs on the outer one's time.
        const CostScope *outer = m_previous;
        while (outer && outer->m_budget != m_budget)
            outer = outer->m_previous;
        const int64_t left = std::max<int64_t>(m_budget->cpuLimitNs() - m_budget->cpuUsedNs(), 1);
        m_cpuDeadlineNs = outer ? outer->m_cpuDeadlineNs
                                : m_startCpuNs + std::min(left, std::numeric_limits<int64_t>::max() - m_startCpuNs);
        if (outer)
            m_startCpuNs = -1; // counted by the outer scope
    }
    const VLAllocationScope previous = exchangeAllocationScope(m_budget ? m_budget->ledger() : nullptr, m_cpuDeadlineNs);
    m_previousLedger = previous.ledger;
    m_previousCpuDeadlineNs = previous.cpuDeadlineNs;
    t_scope = this;
}

CostScope::~CostScope()
{
    exchangeAllocationScope(static_cast<VLAllocationLedger *>(m_previousLedger), m_previousCpuDeadlineNs);
    t_scope = m_previous;
    if (m_budget && m_startCpuNs >= 0)
        m_budget->addCpuNs(threadCpuNs() - m_startCpuNs);
}

void CostScope::markBadAlloc()
{
    // Thrown where an allocation was refused: the ledger knows why. Another
    // refusal (the machine's own) is told as the budget's.
    if (!m_budget || m_budget->isSpent())
        return;
    Suspension suspension;
    m_budget->charge(CostBudget::Item::Bytes, m_budget->limit());
}

bool CostScope::mustStop()
{
    CostScope *scope = t_scope;
    if (!scope || !scope->m_budget)
        return false;
    if (scope->m_budget->isSpent())
        return true;
    if (!vlThreadCpuDeadlinePassed(scope->m_cpuDeadlineNs))
        return false;
    Suspension suspension;
    scope->m_budget->refuseForTime();
    return true;
}

CostBudget *CostScope::current()
{
    return t_scope ? t_scope->m_budget.get() : nullptr;
}

bool CostScope::countsAllocations()
{
    return vl_allocation_scope_exchange != nullptr;
}

CostScope::Suspension::Suspension() : m_suspended(nullptr), m_cpuDeadlineNs(0), m_ledger(nullptr)
{
    exchange();
}

CostScope::Suspension::~Suspension()
{
    exchange();
}

void CostScope::Suspension::exchange()
{
    // Swaps the thread's scope with the one kept here: suspends it, and
    // (called again) restores it.
    const VLAllocationScope previous =
        exchangeAllocationScope(static_cast<VLAllocationLedger *>(m_ledger), m_cpuDeadlineNs);
    m_ledger = previous.ledger;
    m_cpuDeadlineNs = previous.cpuDeadlineNs;
    std::swap(m_suspended, t_scope);
}

} // namespace vl::mp4
