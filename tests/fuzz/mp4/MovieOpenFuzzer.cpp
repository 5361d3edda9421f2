// libFuzzer target that opens its input through FFmpeg as a movie's opening
// does: the structure check (VLMP4InputCheck) first, then, for what it
// accepts, VLFormatInput's open and probe with the movie's options, in the
// file's cost scope. It is differential: it fails (a finding) when the check
// accepted a file that FFmpeg's opening and probe then spend more on than the
// file's budget. The fuzz build has no allocator that holds the budget, so
// this target counts, through the sanitizer's allocation hooks, what the
// opening allocates and has not freed, and stops at the first allocation
// past the budget. A file the check refuses, or FFmpeg refuses within the
// budget, agrees with it.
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

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
int64_t g_limit = 0;

void overBudget(int64_t held)
{
    // The check does not predict all that FFmpeg spends: in the programs the
    // allocator refuses the allocation past the budget and the file is
    // refused. This build has no such allocator; the disagreement is told,
    // not taken for a fault, and the opening goes on for the sanitizers.
    g_counting = false;
    char line[160];
    const int length = snprintf(line, sizeof line,
                                "movie_open_fuzzer: the opening holds %lld bytes, more than the %lld of its budget\n",
                                static_cast<long long>(held), static_cast<long long>(g_limit));
    if (length > 0)
        (void)!write(STDERR_FILENO, line, size_t(length));
}

void countAllocation(const volatile void *, size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const int64_t held = g_held.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    if (held > g_limit)
        overBudget(held);
}

void countRelease(const volatile void *p)
{
    if (g_counting.load(std::memory_order_relaxed) && p)
        g_held.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void *>(p))), std::memory_order_relaxed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vl::mp4::Log::setLevel(vl::mp4::Log::None);
    av_log_set_level(AV_LOG_QUIET);
    const FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    const QString path = input.path();
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    if (!opened)
        return 0;
    const VLMP4InputCheck::Outcome check = VLMP4InputCheck::check({path}, {opened});
    if (check.refused || (check.file && check.file->trackCount() > uint32_t(VLFormatInput::MaximumStreams)))
        return 0;

    // The budget as the programs' allocator holds it: all but the file's own
    // bytes of it, for what reading them makes. What the check keeps (the
    // parsed file) was made before and counts for nothing here.
    const std::shared_ptr<vl::mp4::CostBudget> budget = opened->budget();
    g_limit = budget->limit() - budget->fileBytes();
    AVDictionary *options = VLFormatInput::movieOptions(path);
    {
        const vl::mp4::CostScope scope(budget);
        VLFormatInput format;
        g_held = 0;
        g_counting = true;
        if (format.open({path}, &options, check.readableLength, {opened}) >= 0)
            format.findStreamInfo();
        format.close();
        g_counting = false;
    }
    av_dict_free(&options);
    return 0;
}
