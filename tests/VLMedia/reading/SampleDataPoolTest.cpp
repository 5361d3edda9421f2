#include <VLMedia/reading/VLSampleDataPool.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

TEST(SampleDataPool, ReleasedBlocksAreHandedOutAgainUpToTheIdleLimit)
{
    constexpr qsizetype MiB = 1024 * 1024;
    const auto pool = VLSampleDataPool::create(4 * MiB);
    EXPECT_EQ(pool->allocate(0), nullptr);

    // From 2 MiB on, blocks are whole huge pages, aligned to one.
    std::shared_ptr<char> first = pool->allocate(3 * MiB);
    ASSERT_TRUE(first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.get()) % (2 * MiB), 0u);
    first.get()[4 * MiB - 1] = 'x';
    const char *address = first.get();
    first.reset();
    EXPECT_EQ(pool->idleBytes(), 4 * MiB);
    // A block fits a slightly smaller request, not one far smaller.
    const std::shared_ptr<char> small = pool->allocate(MiB / 2);
    EXPECT_NE(small.get(), address);
    std::shared_ptr<char> again = pool->allocate(3 * MiB - 100);
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(pool->idleBytes(), 0);

    // Beyond the idle limit blocks go back to the system.
    std::shared_ptr<char> second = pool->allocate(3 * MiB);
    again.reset();
    second.reset();
    EXPECT_EQ(pool->idleBytes(), 4 * MiB);
}

TEST(SampleDataPool, CapacitiesFollowThePoolsGranule)
{
    constexpr qsizetype KiB = 1024;
    const auto pool = VLSampleDataPool::create(1024 * KiB, 64 * KiB);
    std::shared_ptr<char> block = pool->allocate(100);
    ASSERT_TRUE(block);
    const char *address = block.get();
    block.reset();
    EXPECT_EQ(pool->idleBytes(), 64 * KiB);
    // A request up to the granule gets the same block back, all of it usable.
    block = pool->allocate(64 * KiB);
    EXPECT_EQ(block.get(), address);
    block.get()[64 * KiB - 1] = 'x';
}

namespace {
constexpr char kMark = char(0xA5);

// Whether the marks written at both ends of a block are still mapped there.
// Once the pool unmaps a block, another thread (a test's leftover worker,
// the sanitizer's allocator) may map something of its own there at once,
// so "nothing is mapped" cannot be asked; a new mapping never holds the
// marks. The bytes go through a pipe: the kernel answers a hole with EFAULT
// where reading it would fault.
bool holdsTheMark(const char *address, size_t size)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    bool marked = true;
    for (const char *at : {address, address + size - 1}) {
        char byte = 0;
        marked = marked && write(ends[1], at, 1) == 1 && read(ends[0], &byte, 1) == 1 && byte == kMark;
    }
    close(ends[0]);
    close(ends[1]);
    return marked;
}
} // namespace

TEST(SampleDataPool, DestroyingThePoolUnmapsItsIdleBlocksAndNothingBetweenThem)
{
    constexpr size_t KiB = 1024;
    auto pool = VLSampleDataPool::create(4096 * KiB, 64 * KiB);
    // Blocks mapped one after the other, with a mapping that is not the
    // pool's among them: it must outlive the pool, however the pool joins
    // its neighbouring blocks when it unmaps them.
    std::shared_ptr<char> first = pool->allocate(64 * KiB);
    void *foreign = mmap(nullptr, 64 * KiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(foreign, MAP_FAILED);
    std::shared_ptr<char> second = pool->allocate(128 * KiB);
    std::shared_ptr<char> third = pool->allocate(64 * KiB);
    std::shared_ptr<char> fourth = pool->allocate(192 * KiB);
    ASSERT_TRUE(first && second && third && fourth);
    const std::vector<std::pair<const char *, size_t>> blocks{
        {first.get(), 64 * KiB}, {second.get(), 128 * KiB}, {third.get(), 64 * KiB}, {fourth.get(), 192 * KiB}};
    for (const auto &[address, size] : blocks)
        const_cast<char *>(address)[0] = const_cast<char *>(address)[size - 1] = kMark;
    static_cast<char *>(foreign)[0] = static_cast<char *>(foreign)[64 * KiB - 1] = kMark;
    first.reset();
    second.reset();
    third.reset();
    fourth.reset();
    EXPECT_EQ(pool->idleBytes(), int64_t(448 * KiB));
    for (const auto &[address, size] : blocks)
        EXPECT_TRUE(holdsTheMark(address, size));

    pool.reset();
    for (const auto &[address, size] : blocks)
        EXPECT_FALSE(holdsTheMark(address, size));
    EXPECT_TRUE(holdsTheMark(static_cast<const char *>(foreign), 64 * KiB));
    munmap(foreign, 64 * KiB);
}
