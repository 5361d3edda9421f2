#pragma once

#include <atomic>
#include <cstdint>

// The memory that allocations made on behalf of one opened file hold, kept by
// the programs' allocator (VLMedia/allocator), which every allocation of the
// process goes through: FFmpeg's, Qt's and ours alike. A thread that works on
// the file carries the ledger as its allocation scope; each block allocated
// in the scope is charged here until it is freed, on whatever thread, and an
// allocation that would take the ledger past its limit fails (malloc answers
// null, operator new throws std::bad_alloc). From the first refusal on every
// allocation in the scope fails, so that whatever reads the file gives up at
// once; the file is then refused with its reason (CostBudget::refusal).
//
// The ledger lives while its owner (the file's CostBudget) or any block
// charged to it does. Programs built without the allocator (the sanitizer
// and fuzzing builds, the test binaries) count nothing: the functions below
// are then absent, and the framework sees null for them.
struct VLAllocationLedger {
    enum Refusal : int {
        NotRefused = 0,
        OverMemory, // an allocation would have held more than `limit`
        OverTime,   // the scope's processor time ran out
    };

    explicit VLAllocationLedger(int64_t limitBytes) : limit(limitBytes) {}

    // Raised (never lowered) by the owner once the file declares what it
    // holds (CostBudget::allowDeclared).
    std::atomic<int64_t> limit;
    // Bytes held by blocks charged here, and the most ever held at once.
    // `held` also counts a byte for the owner and for each thread that
    // FFmpeg made in a scope of the ledger: the ledger goes when it reaches
    // 0 (one counter for both, which every charge changes anyway).
    std::atomic<int64_t> held{1};
    std::atomic<int64_t> peak{1};
    std::atomic<int> refusal{NotRefused};
    // The size asked for by the first allocation refused.
    std::atomic<int64_t> refusedRequest{0};
};

// What a thread charges its allocations to: its ledger (null: nothing) and
// the processor time of the thread (CLOCK_THREAD_CPUTIME_ID, nanoseconds)
// after which allocations in the scope fail (0: none).
struct VLAllocationScope {
    VLAllocationLedger *ledger;
    int64_t cpuDeadlineNs;
};

extern "C" {
// A new ledger of `limitBytes`, itself allocated outside any scope.
VLAllocationLedger *vl_allocation_ledger_create(int64_t limitBytes);
// Lets go of the owner's reference.
void vl_allocation_ledger_release(VLAllocationLedger *ledger);
// Makes `scope` this thread's allocation scope; answers the one it replaces.
VLAllocationScope vl_allocation_scope_exchange(VLAllocationScope scope);
}
