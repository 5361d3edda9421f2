#include <VLMedia/VLJob.h>

#include <gtest/gtest.h>

#include <future>

// A quit waits for the running job with a time-out while the processing
// operation waits for it too: both must come back when the run ends.
TEST(JobWaitTest, TimedWaitTimesOutUntilTheRunEndsThenReleasesEveryWaiter)
{
    VLJob job;
    ASSERT_TRUE(job.queue());

    bool timedOut = false;
    EXPECT_FALSE(job.waitUntilFinished(50, &timedOut));
    EXPECT_TRUE(timedOut);

    auto untimed = std::async(std::launch::async, [&job] { return job.waitUntilFinished(); });
    auto timed = std::async(std::launch::async, [&job] {
        bool late = true;
        const bool finished = job.waitUntilFinished(10000, &late);
        return std::make_pair(finished, late);
    });

    job.cancel();
    EXPECT_EQ(job.status(), VLJobStatusCancelled);
    // A cancelled job's start only signals the end of its run.
    EXPECT_FALSE(job.start());

    ASSERT_EQ(untimed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(timed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(untimed.get());
    const auto [finished, late] = timed.get();
    EXPECT_FALSE(finished);
    EXPECT_FALSE(late);

    // A wait after the end returns at once.
    EXPECT_FALSE(job.waitUntilFinished(0, &timedOut));
    EXPECT_FALSE(timedOut);
}
