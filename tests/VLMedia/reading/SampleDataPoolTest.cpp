#include <VLMedia/reading/VLSampleDataPool.h>

#include <gtest/gtest.h>

TEST(SampleDataPool, ReleasedBlocksAreHandedOutAgainUpToTheIdleLimit)
{
    constexpr qsizetype MiB = 1024 * 1024;
    const auto pool = VLSampleDataPool::create(4 * MiB);
    EXPECT_EQ(pool->allocate(0), nullptr);

    std::shared_ptr<char> first = pool->allocate(3 * MiB);
    ASSERT_TRUE(first);
    first.get()[3 * MiB - 1] = 'x';
    const char *address = first.get();
    first.reset();
    EXPECT_EQ(pool->idleBytes(), 3 * MiB);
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
    EXPECT_EQ(pool->idleBytes(), 3 * MiB);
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
