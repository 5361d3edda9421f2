// libFuzzer target that opens its input through FFmpeg as a movie's opening
// does (VLMovie::openInputs): in the file's cost scope, the structure check
// (VLMP4InputCheck), then, for what it accepts, VLFormatInput's open and
// probe with the movie's options. Built twice from this source:
//
// movie_open_fuzzer, with the sanitizers, for the faults they find. Their
// allocator takes the place of the programs' own, so nothing holds the
// budget there; the target counts through the sanitizer's allocation hooks
// what FFmpeg's opening holds, and tells (a log line, not a finding) a file
// the check accepted on which it holds more than the budget.
//
// movie_open_budget_fuzzer (VL_FUZZ_BUDGET_ORACLE), under the programs'
// allocator, which fails the allocations of the scope past the file's
// budget. Its oracle is what the whole process holds resident while the file
// opens, every thread and mapping included, measured by the kernel and not
// by the ledger: a finding when it exceeds the file's budget plus a fixed
// slack, that is spending that escapes the scope (a thread that does not
// carry it, memory mapped rather than allocated), and when an opening
// leaves bytes charged to the file's ledger once all it made is closed, a
// second opening of the same file too.
#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Log.h>
#include <VLMedia/reading/VLFormatInput.h>
#include <VLMedia/reading/VLMP4InputCheck.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include "../FuzzInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifdef VL_FUZZ_BUDGET_ORACLE
#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLLogRecord.h>

#include <jemalloc/jemalloc.h>
#else
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// A line on the standard error, written without allocating.
__attribute__((format(printf, 1, 2))) void tell(const char *format, ...)
{
    char line[200];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, std::min(size_t(length), sizeof line - 1));
}

#ifdef VL_FUZZ_BUDGET_ORACLE

// What the process may hold besides the budget while a file opens: code
// pages of FFmpeg's libraries met for the first time, the stacks of the
// threads FFmpeg makes, the allocator's bookkeeping and the blocks its
// thread caches keep.
constexpr int64_t residentSlack = int64_t(16) << 20;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when unread.
int64_t statusBytes(const char *field)
{
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const size_t fieldLength = strlen(field);
    for (const char *line = text; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : nullptr) {
        if (strncmp(line, field, fieldLength) == 0 && line[fieldLength] == ':')
            return int64_t(strtoll(line + fieldLength + 1, nullptr, 10)) * 1024;
    }
    return -1;
}

// The pages the allocator keeps for later given back, and the peak resident
// size started again from what is resident now: what the opening then holds
// shows as the peak's growth. Answers what is resident, or -1 when the peak
// could not be started again.
int64_t settleResidentMemory()
{
    (void)!mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    static_assert(MALLCTL_ARENAS_ALL == 4096);
    (void)!mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool reset = write(fd, "5", 1) == 1;
    close(fd);
    return reset ? statusBytes("VmRSS") : -1;
}

// Memory of `bytes` written to, so that it is resident, then freed.
void holdResident(size_t bytes, int64_t *peakGrowthFrom)
{
    char *block = static_cast<char *>(malloc(bytes));
    if (!block)
        return;
    memset(block, 1, bytes);
    __asm__ volatile("" : : "r"(block) : "memory");
    if (peakGrowthFrom)
        *peakGrowthFrom = statusBytes("VmHWM") - *peakGrowthFrom;
    free(block);
}

// Whether the oracle sees what the process holds here: a peak from before
// the settling is forgotten, and memory held after it shows.
bool residentMemoryIsMeasured()
{
    constexpr size_t probe = size_t(32) << 20;
    holdResident(3 * probe, nullptr);
    int64_t grown = settleResidentMemory();
    if (grown < 0)
        return false;
    holdResident(probe, &grown);
    return grown >= int64_t(probe) && grown < 2 * int64_t(probe);
}

#else

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
// The file's budget, which grows once its headers declare its streams.
const vl::mp4::CostBudget *g_budget = nullptr;

void countAllocation(const volatile void *, size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const int64_t held = g_held.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    // As the programs' allocator holds it: all but the file's own bytes of
    // it, for what reading them makes.
    const int64_t limit = g_budget->limit() - g_budget->fileBytes();
    if (held > limit) {
        g_counting = false;
        tell("movie_open_fuzzer: the opening holds %lld bytes, more than the %lld of its budget\n", static_cast<long long>(held),
             static_cast<long long>(limit));
    }
}

void countRelease(const volatile void *p)
{
    if (g_counting.load(std::memory_order_relaxed) && p)
        g_held.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void *>(p))), std::memory_order_relaxed);
}

#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
#ifdef VL_FUZZ_BUDGET_ORACLE
    if (!vl::mp4::CostScope::countsAllocations()) {
        tell("movie_open_budget_fuzzer: built without the programs' allocator; no budget is held\n");
        exit(1);
    }
    // FFmpeg's and the MP4 library's lines go through the framework's log
    // callbacks as in the programs: they run outside the file's scope, so
    // what they keep is seen by the oracle alone. The lines end here.
    VLMedia::sharedMedia()->setLogCallback([](const VLLogRecord &) {});
    if (!residentMemoryIsMeasured()) {
        tell("movie_open_budget_fuzzer: the peak resident size (/proc/self/clear_refs, VmHWM) does not show what "
             "the process holds; the oracle would see nothing\n");
        exit(1);
    }
#else
    __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
#endif
    return 0;
}

namespace {

// The opening of `path` in the scope of its budget, as the movie's.
void openAsAMovie(const QString &path, const std::shared_ptr<VLOpenedFile> &opened)
{
    AVDictionary *options = VLFormatInput::movieOptions(path);
    vl::mp4::CostScope::run(opened->budget(), [&] {
        VLMP4InputCheck::Outcome check = VLMP4InputCheck::check({path}, {opened});
        if (check.refused || (check.file && check.file->trackCount() > uint32_t(VLFormatInput::MaximumStreams)))
            return;
        VLFormatInput format;
#ifndef VL_FUZZ_BUDGET_ORACLE
        // What the check keeps (the parsed file) counts for nothing here.
        g_held = 0;
        g_counting = true;
#endif
        if (format.open({path}, &options, check.readableLength, {opened}) >= 0)
            format.findStreamInfo();
        format.close();
#ifndef VL_FUZZ_BUDGET_ORACLE
        g_counting = false;
#endif
    });
    av_dict_free(&options);
}

#ifdef VL_FUZZ_BUDGET_ORACLE

// What an opening under the oracle left: the bytes still charged to the
// file's budget once it is closed, and whether the budget refused the file.
struct Remains {
    int64_t charged = 0;
    bool refused = false;
};

// Opens the file once under the oracle.
Remains openUnderTheOracle(const QString &path)
{
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    if (!opened)
        return {};
    const std::shared_ptr<vl::mp4::CostBudget> budget = opened->budget();
    const int64_t heldBefore = budget->heldBytes();
    const int64_t residentBefore = settleResidentMemory();
    if (residentBefore < 0) {
        tell("movie_open_budget_fuzzer: the peak resident size could not be started again (%lld)\n",
             static_cast<long long>(residentBefore));
        abort();
    }
    openAsAMovie(path, opened);
    const int64_t grown = statusBytes("VmHWM") - residentBefore;
    if (grown > budget->limit() + residentSlack) {
        tell("movie_open_budget_fuzzer: the process held %lld bytes more while the file opened, past its budget of "
             "%lld and the slack\n",
             static_cast<long long>(grown), static_cast<long long>(budget->limit()));
        abort();
    }
    return {budget->heldBytes() - heldBefore, budget->isSpent()};
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
#ifndef VL_FUZZ_BUDGET_ORACLE
    vl::mp4::Log::setLevel(vl::mp4::Log::None);
    av_log_set_level(AV_LOG_QUIET);
#endif
    const FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    const QString path = input.path();
#ifdef VL_FUZZ_BUDGET_ORACLE
    // What a library sets up once for the whole process (a table, a cache)
    // stays charged to the file whose opening first needed it: a second
    // opening of the same file finds it made, and must leave nothing.
    if (openUnderTheOracle(path).charged > 0) {
        const Remains again = openUnderTheOracle(path);
        // FFmpeg 5.1's MOV demuxer leaves a block it grew with av_realloc
        // unfreed when the budget refuses the file partway: what stays
        // charged to a refused file can be FFmpeg's leak, and it is told.
        // It was taken within the budget and stays charged to the file.
        if (again.charged > 0 && again.refused)
            tell("movie_open_budget_fuzzer: %lld bytes stay charged to the file its budget refused\n",
                 static_cast<long long>(again.charged));
        else if (again.charged > 0) {
            tell("movie_open_budget_fuzzer: %lld bytes stay charged to the file once its opening is closed, at "
                 "each opening\n",
                 static_cast<long long>(again.charged));
            abort();
        }
    }
#else
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    if (!opened)
        return 0;
    g_budget = opened->budget().get();
    openAsAMovie(path, opened);
    g_budget = nullptr;
#endif
    return 0;
}
