#include "LedgerArena.h"

#include "VLThreadCpuDeadline.h"

#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

namespace {

struct alignas(16) BlockHeader {
    VLAllocationLedger *ledger;
    uint32_t offset; // from the start of the block to the caller's bytes
    uint32_t usable; // the block's size as charged; 0 from 4 GiB on
};
constexpr size_t HeaderSize = sizeof(BlockHeader);
static_assert(HeaderSize == 16);

// The processor time of the scope is looked at once in this many charged
// allocations.
constexpr unsigned TimeCheckInterval = 64;

int g_flags = 0; // the arena
std::mutex g_rangeMutex;
uintptr_t g_top = 0;
uintptr_t g_end = 0;
pthread_key_t g_threadCacheKey;

__attribute__((tls_model("initial-exec"))) thread_local unsigned t_chargedSinceTimeCheck = 0;
// The thread's own cache of charged blocks (a jemalloc tcache made for it,
// index + 1; 0 before the thread's first charged block), used with this
// arena only: the thread's automatic cache would hand a charged block out
// again uncharged. Destroyed when the thread ends; a block freed after that
// goes back to the arena at once.
__attribute__((tls_model("initial-exec"))) thread_local unsigned t_threadCache = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_threadEnded = false;

void destroyThreadCache(void *value)
{
    unsigned index = unsigned(reinterpret_cast<uintptr_t>(value)) - 1;
    t_threadEnded = true;
    t_threadCache = 0;
    mallctl("tcache.destroy", nullptr, nullptr, &index, sizeof index);
}

int threadCacheFlag()
{
    if (t_threadCache)
        return int(MALLOCX_TCACHE(t_threadCache - 1));
    if (t_threadEnded)
        return int(MALLOCX_TCACHE_NONE);
    unsigned index = 0;
    size_t size = sizeof index;
    if (mallctl("tcache.create", &index, &size, nullptr, 0) != 0)
        return int(MALLOCX_TCACHE_NONE);
    t_threadCache = index + 1;
    pthread_setspecific(g_threadCacheKey, reinterpret_cast<void *>(uintptr_t(t_threadCache)));
    return int(MALLOCX_TCACHE(index));
}

// jemalloc asks for address space here for every extent of the arena, its
// own bookkeeping included; it is handed out from the reserved range in
// order and never given back (jemalloc keeps what it cannot give back and
// uses it again), only its pages are.
void *extentAlloc(extent_hooks_t *, void *wanted, size_t size, size_t alignment, bool *zero, bool *commit, unsigned)
{
    std::lock_guard lock(g_rangeMutex);
    const uintptr_t start = wanted ? reinterpret_cast<uintptr_t>(wanted) : (g_top + alignment - 1) & ~(alignment - 1);
    if (start < g_top || start > g_end || size > g_end - start)
        return nullptr;
    if (mprotect(reinterpret_cast<void *>(start), size, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    g_top = start + size;
    *zero = true;
    *commit = true;
    return reinterpret_cast<void *>(start);
}

bool extentKeep(extent_hooks_t *, void *, size_t, bool, unsigned)
{
    return true; // kept by jemalloc for later use
}

void extentDestroy(extent_hooks_t *, void *address, size_t size, bool, unsigned)
{
    madvise(address, size, MADV_DONTNEED);
}

bool extentCommit(extent_hooks_t *, void *address, size_t, size_t offset, size_t length, unsigned)
{
    return mprotect(static_cast<char *>(address) + offset, length, PROT_READ | PROT_WRITE) != 0;
}

bool extentDecommit(extent_hooks_t *, void *, size_t, size_t, size_t, unsigned)
{
    return true; // stays committed; its pages are purged instead
}

bool extentPurgeLazy(extent_hooks_t *, void *address, size_t, size_t offset, size_t length, unsigned)
{
    return madvise(static_cast<char *>(address) + offset, length, MADV_FREE) != 0;
}

bool extentPurgeForced(extent_hooks_t *, void *address, size_t, size_t offset, size_t length, unsigned)
{
    return madvise(static_cast<char *>(address) + offset, length, MADV_DONTNEED) != 0;
}

bool extentSplit(extent_hooks_t *, void *, size_t, size_t, size_t, bool, unsigned)
{
    return false; // one mapping: any piece of it stands alone
}

bool extentMerge(extent_hooks_t *, void *, size_t, void *, size_t, bool, unsigned)
{
    return false;
}

extent_hooks_t g_hooks = {extentAlloc,    extentKeep,      extentDestroy,     extentCommit, extentDecommit,
                          extentPurgeLazy, extentPurgeForced, extentSplit, extentMerge};

BlockHeader *headerOf(const void *p)
{
    return const_cast<BlockHeader *>(static_cast<const BlockHeader *>(p) - 1);
}

void refuse(VLAllocationLedger *ledger, VLAllocationLedger::Refusal refusal, size_t request)
{
    int none = VLAllocationLedger::NotRefused;
    if (ledger->refusal.compare_exchange_strong(none, refusal))
        ledger->refusedRequest.store(int64_t(std::min<size_t>(request, INT64_MAX)));
}

// Whether the scope may still allocate: nothing refused yet, and processor
// time left.
bool mayCharge(VLAllocationLedger *ledger, int64_t cpuDeadlineNs)
{
    if (ledger->refusal.load(std::memory_order_relaxed) != VLAllocationLedger::NotRefused)
        return false;
    if (cpuDeadlineNs > 0 && ++t_chargedSinceTimeCheck >= TimeCheckInterval) {
        t_chargedSinceTimeCheck = 0;
        if (vlThreadCpuDeadlinePassed(cpuDeadlineNs)) {
            refuse(ledger, VLAllocationLedger::OverTime, 0);
            return false;
        }
    }
    return true;
}

bool charge(VLAllocationLedger *ledger, size_t bytes, size_t request)
{
    const int64_t amount = int64_t(bytes);
    const int64_t held = ledger->held.fetch_add(amount, std::memory_order_relaxed) + amount;
    if (held > ledger->limit.load(std::memory_order_relaxed)) {
        ledger->held.fetch_sub(amount, std::memory_order_relaxed);
        refuse(ledger, VLAllocationLedger::OverMemory, request);
        return false;
    }
    int64_t peak = ledger->peak.load(std::memory_order_relaxed);
    while (held > peak && !ledger->peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return true;
}

// Gives back `bytes` of the ledger's; the last give-back frees it.
void giveBack(VLAllocationLedger *ledger, size_t bytes)
{
    if (ledger->held.fetch_sub(int64_t(bytes), std::memory_order_acq_rel) == int64_t(bytes)) {
        ledger->~VLAllocationLedger();
        dallocx(ledger, 0);
    }
}

} // namespace

void LedgerArena::prepare()
{
    if (s_size)
        return;
    // As much address space as can be had up to 256 GiB (only what is used
    // is backed by memory), and no more than a quarter of a process limit.
    size_t size = size_t(256) << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        size = std::min<size_t>(size, limit.rlim_cur / 4);
    void *range = MAP_FAILED;
    for (;; size /= 2) {
        if (size < (size_t(256) << 20))
            return;
        range = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range != MAP_FAILED)
            break;
    }
    g_top = reinterpret_cast<uintptr_t>(range);
    g_end = g_top + size;
    extent_hooks_t *hooks = &g_hooks;
    unsigned index = 0;
    size_t indexSize = sizeof index;
    if (mallctl("arenas.create", &index, &indexSize, &hooks, sizeof hooks) != 0) {
        munmap(range, size);
        return;
    }
    if (pthread_key_create(&g_threadCacheKey, destroyThreadCache) != 0) {
        munmap(range, size);
        return;
    }
    g_flags = int(MALLOCX_ARENA(index));
    s_begin = reinterpret_cast<uintptr_t>(range);
    s_size = size;
}

void *LedgerArena::allocate(VLAllocationLedger *ledger, size_t size, size_t alignment, bool zero, int64_t cpuDeadlineNs)
{
    if (!mayCharge(ledger, cpuDeadlineNs))
        return nullptr;
    const size_t offset = std::max(alignment, HeaderSize);
    if (offset > UINT32_MAX || size > (SIZE_MAX >> 1) - offset) {
        refuse(ledger, VLAllocationLedger::OverMemory, size);
        return nullptr;
    }
    const size_t total = size + offset;
    const int flags = g_flags | (zero ? int(MALLOCX_ZERO) : 0) | (alignment > HeaderSize ? int(MALLOCX_ALIGN(alignment)) : 0);
    const size_t usable = nallocx(total, flags);
    if (usable == 0 || !charge(ledger, usable, size))
        return nullptr;
    void *base = mallocx(total, flags | threadCacheFlag());
    if (!base) {
        giveBack(ledger, usable);
        refuse(ledger, VLAllocationLedger::OverMemory, size);
        return nullptr;
    }
    char *p = static_cast<char *>(base) + offset;
    *headerOf(p) = {ledger, uint32_t(offset), usable <= UINT32_MAX ? uint32_t(usable) : 0};
    return p;
}

void LedgerArena::release(void *p)
{
    const BlockHeader header = *headerOf(p);
    void *base = static_cast<char *>(p) - header.offset;
    const size_t usable = header.usable ? header.usable : sallocx(base, 0);
    dallocx(base, threadCacheFlag());
    giveBack(header.ledger, usable);
}

void *LedgerArena::resize(void *p, size_t size, int64_t cpuDeadlineNs)
{
    BlockHeader *header = headerOf(p);
    VLAllocationLedger *ledger = header->ledger;
    if (header->offset != HeaderSize || !mayCharge(ledger, cpuDeadlineNs) || size > (SIZE_MAX >> 1) - HeaderSize)
        return nullptr;
    void *base = static_cast<char *>(p) - HeaderSize;
    const size_t before = sallocx(base, 0);
    const size_t after = nallocx(size + HeaderSize, g_flags);
    if (after == 0 || (after > before && !charge(ledger, after - before, size)))
        return nullptr;
    void *moved = rallocx(base, size + HeaderSize, g_flags | threadCacheFlag());
    if (!moved) {
        if (after > before)
            giveBack(ledger, after - before);
        return nullptr;
    }
    if (after < before)
        giveBack(ledger, before - after);
    headerOf(static_cast<char *>(moved) + HeaderSize)->usable = after <= UINT32_MAX ? uint32_t(after) : 0;
    return static_cast<char *>(moved) + HeaderSize;
}

VLAllocationLedger *LedgerArena::ledgerOf(const void *p)
{
    return headerOf(p)->ledger;
}

size_t LedgerArena::usableSize(const void *p)
{
    const size_t offset = headerOf(p)->offset;
    return sallocx(static_cast<const char *>(p) - offset, 0) - offset;
}

void LedgerArena::releaseLedger(VLAllocationLedger *ledger)
{
    giveBack(ledger, 1);
}

void LedgerArena::holdLedger(VLAllocationLedger *ledger)
{
    ledger->held.fetch_add(1, std::memory_order_relaxed);
}
