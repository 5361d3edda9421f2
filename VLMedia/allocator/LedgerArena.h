#pragma once

#include "VLAllocationLedger.h"

#include <cstddef>
#include <cstdint>

// Where blocks charged to a ledger come from: a jemalloc arena of its own
// over one range of address space reserved for it when the program starts,
// so that free() tells a charged block by its address alone, without
// reading memory it does not own. Each charged block begins with a header
// naming its ledger and where the block starts; the caller gets the bytes
// after it. Blocks of this arena pass through thread caches of their own
// only: a thread's automatic cache would hand them out again uncharged.
//
// Threads: any. Nothing here allocates through malloc.
class LedgerArena {
public:
    // Whether `p` lies in the arena's range: a charged block.
    static bool contains(const void *p)
    {
        const auto address = reinterpret_cast<uintptr_t>(p);
        return address - s_begin < s_size;
    }
    // Whether charged blocks can be made (the range is reserved).
    static bool isAvailable() { return s_size != 0; }

    // A block of `size` bytes aligned to `alignment` (a power of two),
    // charged to `ledger`; null when the ledger refuses it, or when the
    // thread's processor time in the scope has run out.
    static void *allocate(VLAllocationLedger *ledger, size_t size, size_t alignment, bool zero, int64_t cpuDeadlineNs);
    // Frees a charged block and gives its bytes back to its ledger.
    static void release(void *p);
    // The block resized in place or moved within the same ledger; null (the
    // block untouched) when the ledger refuses it.
    static void *resize(void *p, size_t size, int64_t cpuDeadlineNs);
    static VLAllocationLedger *ledgerOf(const void *p);
    static size_t usableSize(const void *p);

    // Reserves the range and makes the arena; run once before threads start.
    static void prepare();
    // A reference to the ledger (its owner's, a thread's), and its release:
    // the ledger goes once no reference and no charged block is left.
    static void holdLedger(VLAllocationLedger *ledger);
    static void releaseLedger(VLAllocationLedger *ledger);

private:
    static inline uintptr_t s_begin = 0;
    static inline uintptr_t s_size = 0;
};
