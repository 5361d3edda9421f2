#include <VLMedia/reading/VLReadAheadBudget.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr int64_t MiB = 1024 * 1024;
}

TEST(ReadAheadBudget, TheReaderWaitsUntilHeldBytesAreGivenBack)
{
    const auto budget = VLReadAheadBudget::create(8 * MiB, 60000);
    auto first = budget->take(5 * MiB);
    auto second = budget->take(5 * MiB);
    EXPECT_EQ(budget->held(), 10 * MiB);

    std::atomic<bool> through{false};
    std::thread reader([&] {
        EXPECT_FALSE(budget->waitForRoom([] { return true; }));
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(through.load());
    // A copy of a token holds the bytes as long as the original does.
    auto copy = second;
    second.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(through.load());
    copy.reset();
    reader.join();
    EXPECT_TRUE(through.load());
    EXPECT_EQ(budget->held(), 5 * MiB);
    EXPECT_EQ(budget->limit(), 8 * MiB);
}

TEST(ReadAheadBudget, AStallRaisesTheLimitAndAStopEndsTheWait)
{
    // Nothing is ever given back: the limit doubles until the reader has room.
    const auto budget = VLReadAheadBudget::create(4 * MiB, 40);
    const auto held = budget->take(9 * MiB);
    EXPECT_TRUE(budget->waitForRoom([] { return true; }));
    EXPECT_EQ(budget->limit(), 16 * MiB);

    // A reader told to stop (cancel, end of the pass) leaves the wait at once.
    const auto slow = VLReadAheadBudget::create(4 * MiB, 60000);
    const auto heldSlow = slow->take(5 * MiB);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow->waitForRoom([] { return false; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(slow->limit(), 4 * MiB);
}

TEST(ReadAheadBudget, TokensOutliveTheBudgetsOwner)
{
    std::shared_ptr<const void> token;
    {
        const auto budget = VLReadAheadBudget::create(MiB);
        token = budget->take(100);
    }
    token.reset(); // gives the bytes back to a budget only the token kept alive
    SUCCEED();
}
