#include "TestSupport.h"

#include <VLMedia/VLJob.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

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

    // Both are waiting before the run ends.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("both waiters"), [&] { return job.endWaiters() == 2; }));
    job.cancel();
    EXPECT_EQ(job.status(), VLJobStatusCancelled);
    // A cancelled job's start only signals the end of its run.
    EXPECT_FALSE(job.start());

    ASSERT_EQ(untimed.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
    ASSERT_EQ(timed.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
    EXPECT_FALSE(untimed.get());
    const auto [finished, late] = timed.get();
    EXPECT_FALSE(finished);
    EXPECT_FALSE(late);

    // Those waiters took this end; a later wait waits for another.
    EXPECT_FALSE(job.waitUntilFinished(0, &timedOut));
    EXPECT_TRUE(timedOut);
}
