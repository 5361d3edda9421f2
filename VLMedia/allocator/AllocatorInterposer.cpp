// The allocation functions of the programs that link jemalloc: every block
// comes from jemalloc, and while a thread works on an opened file (an
// allocation scope, VLCostScope) its blocks come from the ledger arena and
// are charged to the file's ledger, which refuses what would take the file
// past its budget. This is where a file's cost is held: FFmpeg, Qt and the
// framework allocate through these functions alike, so nothing that reads a
// file can spend more than its budget, whatever the file declares.
//
// Defined in the program itself, these come before the C library's and
// jemalloc's own for every library of the process.
#include "LedgerArena.h"

#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

__attribute__((tls_model("initial-exec"))) thread_local VLAllocationScope t_scope{nullptr, 0};

// jemalloc's own functions, for blocks outside every scope: their fast
// paths are the ones the programs had before (mallocx and its kin take a
// slower one). Until they are found, mallocx and its kin stand in.
struct Jemalloc {
    void *(*malloc)(size_t) = nullptr;
    void *(*calloc)(size_t, size_t) = nullptr;
    void *(*realloc)(void *, size_t) = nullptr;
    void (*free)(void *) = nullptr;
    int (*posixMemalign)(void **, size_t, size_t) = nullptr;
};
Jemalloc g_jemalloc;

template <typename Function> Function jemallocFunction(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

__attribute__((constructor(101))) void prepareLedgerArena()
{
    LedgerArena::prepare();
    void *library = dlopen("libjemalloc.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    Jemalloc found;
    found.malloc = jemallocFunction<decltype(found.malloc)>(library, "malloc");
    found.calloc = jemallocFunction<decltype(found.calloc)>(library, "calloc");
    found.realloc = jemallocFunction<decltype(found.realloc)>(library, "realloc");
    found.free = jemallocFunction<decltype(found.free)>(library, "free");
    found.posixMemalign = jemallocFunction<decltype(found.posixMemalign)>(library, "posix_memalign");
    if (found.malloc && found.calloc && found.realloc && found.free && found.posixMemalign)
        g_jemalloc = found;
}

bool isPowerOfTwo(size_t value)
{
    return value && !(value & (value - 1));
}

void *allocateBlock(size_t size, size_t alignment, bool zero)
{
    if (VLAllocationLedger *ledger = t_scope.ledger; ledger && LedgerArena::isAvailable())
        return LedgerArena::allocate(ledger, size, alignment, zero, t_scope.cpuDeadlineNs);
    if (g_jemalloc.malloc && alignment <= 16)
        return zero ? g_jemalloc.calloc(1, size) : g_jemalloc.malloc(size);
    if (g_jemalloc.posixMemalign && !zero) {
        void *p = nullptr;
        return g_jemalloc.posixMemalign(&p, alignment, size) == 0 ? p : nullptr;
    }
    const int flags = (alignment > 16 ? int(MALLOCX_ALIGN(alignment)) : 0) | (zero ? int(MALLOCX_ZERO) : 0);
    return mallocx(size ? size : 1, flags);
}

void freeBlock(void *p)
{
    if (!p)
        return;
    if (LedgerArena::contains(p))
        LedgerArena::release(p);
    else if (g_jemalloc.free)
        g_jemalloc.free(p);
    else
        dallocx(p, 0);
}

size_t usableSizeOf(const void *p)
{
    if (!p)
        return 0;
    return LedgerArena::contains(p) ? LedgerArena::usableSize(p) : sallocx(p, 0);
}

void *reallocateBlock(void *p, size_t size)
{
    if (!p)
        return allocateBlock(size, 0, false);
    VLAllocationLedger *scope = LedgerArena::isAvailable() ? t_scope.ledger : nullptr;
    const bool charged = LedgerArena::contains(p);
    if (!charged && !scope)
        return g_jemalloc.realloc ? g_jemalloc.realloc(p, size) : rallocx(p, size ? size : 1, 0);
    if (charged && LedgerArena::ledgerOf(p) == scope) {
        if (void *resized = LedgerArena::resize(p, size, t_scope.cpuDeadlineNs))
            return resized;
        if (scope->refusal.load(std::memory_order_relaxed) != VLAllocationLedger::NotRefused)
            return nullptr;
    }
    // Into the scope the thread is in now (or none), the old block freed.
    void *moved = allocateBlock(size, 0, false);
    if (!moved)
        return nullptr;
    std::memcpy(moved, p, std::min(size, usableSizeOf(p)));
    freeBlock(p);
    return moved;
}

void *newBlock(size_t size, size_t alignment)
{
    for (;;) {
        if (void *p = allocateBlock(size, alignment, false))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// FFmpeg's decoders decode on threads of their own (frame and slice
// threads), which they make while they open and end when they close: a
// thread that FFmpeg's libraries make in a scope works in that scope too,
// with the processor time the scope had left.
bool isFFmpegCaller(void *address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return false;
    const char *name = std::strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    return std::strncmp(name, "libavcodec.so", 13) == 0 || std::strncmp(name, "libavutil.so", 12) == 0;
}

struct ThreadLaunch {
    void *(*start)(void *);
    void *argument;
    VLAllocationLedger *ledger;
    int64_t cpuLeftNs;
};

void *startInScope(void *opaque)
{
    const ThreadLaunch launch = *static_cast<ThreadLaunch *>(opaque);
    dallocx(opaque, 0);
    t_scope = {launch.ledger, launch.cpuLeftNs > 0 ? threadCpuNs() + launch.cpuLeftNs : 0};
    void *result = launch.start(launch.argument);
    t_scope = {nullptr, 0};
    LedgerArena::releaseLedger(launch.ledger);
    return result;
}

using ThreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

ThreadCreate nextThreadCreate()
{
    static const auto next = reinterpret_cast<ThreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

} // namespace

extern "C" {

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument) noexcept
{
    const ThreadCreate next = nextThreadCreate();
    if (!next)
        return EAGAIN;
    VLAllocationLedger *ledger = t_scope.ledger;
    if (!ledger || !isFFmpegCaller(__builtin_return_address(0)))
        return next(thread, attributes, start, argument);
    void *memory = mallocx(sizeof(ThreadLaunch), 0); // never charged
    if (!memory)
        return EAGAIN;
    const int64_t cpuLeftNs = t_scope.cpuDeadlineNs > 0 ? std::max<int64_t>(t_scope.cpuDeadlineNs - threadCpuNs(), 1) : 0;
    LedgerArena::holdLedger(ledger);
    auto *launch = new (memory) ThreadLaunch{start, argument, ledger, cpuLeftNs};
    const int created = next(thread, attributes, &startInScope, launch);
    if (created != 0) {
        dallocx(memory, 0);
        LedgerArena::releaseLedger(ledger);
    }
    return created;
}

VLAllocationLedger *vl_allocation_ledger_create(int64_t limitBytes)
{
    if (!LedgerArena::isAvailable())
        return nullptr;
    void *memory = mallocx(sizeof(VLAllocationLedger), 0); // never charged
    return memory ? new (memory) VLAllocationLedger(limitBytes) : nullptr;
}

void vl_allocation_ledger_release(VLAllocationLedger *ledger)
{
    if (ledger)
        LedgerArena::releaseLedger(ledger);
}

VLAllocationScope vl_allocation_scope_exchange(VLAllocationScope scope)
{
    const VLAllocationScope previous = t_scope;
    t_scope = scope;
    return previous;
}

void *malloc(size_t size) noexcept
{
    void *p = allocateBlock(size, 0, false);
    if (!p)
        errno = ENOMEM;
    return p;
}

void *calloc(size_t count, size_t size) noexcept
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = allocateBlock(total, 0, true);
    if (!p)
        errno = ENOMEM;
    return p;
}

void *realloc(void *p, size_t size) noexcept
{
    if (p && size == 0) {
        freeBlock(p);
        return nullptr;
    }
    void *resized = reallocateBlock(p, size);
    if (!resized)
        errno = ENOMEM;
    return resized;
}

void *reallocarray(void *p, size_t count, size_t size) noexcept
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}

void free(void *p) noexcept
{
    freeBlock(p);
}

int posix_memalign(void **result, size_t alignment, size_t size) noexcept
{
    if (!isPowerOfTwo(alignment) || alignment < sizeof(void *))
        return EINVAL;
    void *p = allocateBlock(size, alignment, false);
    if (!p)
        return ENOMEM;
    *result = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    if (!isPowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    void *p = allocateBlock(size, alignment, false);
    if (!p)
        errno = ENOMEM;
    return p;
}

void *memalign(size_t alignment, size_t size) noexcept
{
    return aligned_alloc(alignment, size);
}

void *valloc(size_t size) noexcept
{
    return aligned_alloc(size_t(sysconf(_SC_PAGESIZE)), size);
}

void *pvalloc(size_t size) noexcept
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return aligned_alloc(page, (size + page - 1) & ~(page - 1));
}

size_t malloc_usable_size(void *p) noexcept
{
    return usableSizeOf(p);
}

} // extern "C"

void *operator new(size_t size)
{
    return newBlock(size, 0);
}

void *operator new[](size_t size)
{
    return newBlock(size, 0);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return allocateBlock(size, 0, false);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return allocateBlock(size, 0, false);
}

void *operator new(size_t size, std::align_val_t alignment)
{
    return newBlock(size, size_t(alignment));
}

void *operator new[](size_t size, std::align_val_t alignment)
{
    return newBlock(size, size_t(alignment));
}

void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateBlock(size, size_t(alignment), false);
}

void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateBlock(size, size_t(alignment), false);
}

void operator delete(void *p) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p) noexcept
{
    freeBlock(p);
}

void operator delete(void *p, size_t) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p, size_t) noexcept
{
    freeBlock(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    freeBlock(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
    freeBlock(p);
}

void operator delete(void *p, size_t, std::align_val_t) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
    freeBlock(p);
}

void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    freeBlock(p);
}

void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    freeBlock(p);
}
