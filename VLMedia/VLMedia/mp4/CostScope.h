#pragma once

#include "CostBudget.h"

#include <cstdint>
#include <memory>
#include <new>

namespace vl::mp4 {

// While it lives, the calling thread works on one file: every allocation it
// makes (FFmpeg's, Qt's and ours) is charged to the file's budget, and fails
// once the budget would be exceeded or the budget's processor time has run
// out (see CostBudget). Entered around everything that reads a file's bytes:
// the opening and the probe, the tag and cover readers, chapter pictures,
// the job's reading loop, optimising, and the readers of subtitle, chapter
// and picture files and service replies.
//
// What runs in a scope must expect allocations to fail: FFmpeg answers
// ENOMEM; operator new throws std::bad_alloc, which the code that entered
// the scope catches (run() does) and turns into the budget's refusal. Code
// that C libraries call back (log and I/O callbacks) must not throw through
// their frames: it runs in a Suspension, which charges nothing.
//
// Scopes nest; each one restores the scope it found. A scope of a null
// budget charges nothing. Thread: the one that made it, only.
class CostScope {
public:
    explicit CostScope(std::shared_ptr<CostBudget> budget);
    ~CostScope();
    CostScope(const CostScope &) = delete;
    CostScope &operator=(const CostScope &) = delete;

    // Runs `work` in a scope of `budget`; false when it threw std::bad_alloc
    // (the budget is then spent, and says why).
    template <typename Work> static bool run(const std::shared_ptr<CostBudget> &budget, Work &&work);

    // Whether the thread's scope must stop reading: its budget is spent,
    // or its processor time has run out (which spends it). For the readers'
    // callbacks (FFmpeg's interrupt and I/O callbacks), which give up when it
    // answers true.
    static bool mustStop();
    // The budget of the thread's scope, or null.
    static CostBudget *current();
    // Whether the program counts allocations (its allocator is linked).
    static bool countsAllocations();

    // Charges no allocation while it lives and stops nothing for the
    // budget's time. The thread's processor time meanwhile still counts
    // towards the scope's deadline, which is on the thread's clock:
    // reading that clock at each suspension would take a system call, two
    // for every packet read.
    class Suspension {
    public:
        Suspension();
        ~Suspension();
        Suspension(const Suspension &) = delete;
        Suspension &operator=(const Suspension &) = delete;

        // Runs `work` in the suspended scope again (charged, and stopped by
        // mustStop()); for a loop whose own work is bounded otherwise, around
        // the calls that read the file.
        template <typename Work> auto resumed(Work &&work);

    private:
        void exchange();

        CostScope *m_suspended;
        int64_t m_cpuDeadlineNs;
        void *m_ledger;
    };

private:
    void markBadAlloc();

    std::shared_ptr<CostBudget> m_budget;
    CostScope *m_previous = nullptr;
    int64_t m_startCpuNs = 0;
    int64_t m_cpuDeadlineNs = 0;
    void *m_previousLedger = nullptr;
    int64_t m_previousCpuDeadlineNs = 0;
};

template <typename Work> auto CostScope::Suspension::resumed(Work &&work)
{
    exchange();
    struct Again {
        Suspension *suspension;
        ~Again() { suspension->exchange(); }
    } again{this};
    return work();
}

template <typename Work> bool CostScope::run(const std::shared_ptr<CostBudget> &budget, Work &&work)
{
    CostScope scope(budget);
    try {
        work();
        return true;
    } catch (const std::bad_alloc &) {
        scope.markBadAlloc();
        return false;
    }
}

} // namespace vl::mp4
