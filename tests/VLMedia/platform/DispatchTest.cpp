#include "TestSupport.h"

#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(PlatformDispatchTest, SemaphoreBlocksWhenPermitsAreUsedUp)
{
    VLSemaphore semaphore(10);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(20)); // the eleventh waiter times out

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        semaphore.wait();
        acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    semaphore.signal();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(semaphore.value(), 0);
}

TEST(PlatformDispatchTest, SemaphoreWaiterResumesOnceEnoughPermitsAreBack)
{
    VLSemaphore semaphore(4, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(semaphore.tryWait());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        semaphore.wait();
        acquired = true;
    });
    // Asleep first: a waiter that comes when a permit is there takes it.
    while (semaphore.waiters() == 0)
        std::this_thread::yield();
    semaphore.signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired); // one permit back is not enough to wake it
    semaphore.signal();
    waiter.join();
    EXPECT_EQ(semaphore.value(), 1);

    // A permit that is there is taken at once, and a timed wait takes a
    // single one when its time is up. The permit comes once the wait sleeps;
    // the time leaves a busy machine room to run the thread that brings it.
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
    std::thread late([&] {
        while (semaphore.waiters() == 0)
            std::this_thread::yield();
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.waitFor(1000));
    late.join();
    EXPECT_EQ(semaphore.value(), 0);
}

TEST(PlatformDispatchTest, SerialQueueRunsInOrderAndSyncOnItselfDoesNotDeadlock)
{
    auto queue = VLDispatchQueue::createSerial(QStringLiteral("test serial queue"));
    std::vector<int> seen;
    std::atomic<int> concurrent{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (++concurrent > 1)
                overlapped = true;
            seen.push_back(i);
            --concurrent;
        });
    }
    bool ranInline = false;
    queue->sync([&] {
        queue->sync([&] { ranInline = queue->isCurrent(); });
    });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(ranInline);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(PlatformDispatchTest, BlockedBlocksDoNotStarveTheQueues)
{
    // Twenty serial queues each block until the last one runs: the pool must
    // grow instead of waiting for a free thread.
    constexpr int stages = 20;
    VLSemaphore release(0);
    VLDispatchGroup group;
    std::vector<std::shared_ptr<VLDispatchQueue>> queues;
    for (int i = 0; i < stages; ++i)
        queues.push_back(VLDispatchQueue::createSerial(QStringLiteral("stage %1").arg(i)));
    for (int i = 0; i < stages - 1; ++i)
        queues[size_t(i)]->async(group, [&] { release.wait(); });
    queues.back()->async(group, [&] {
        for (int i = 0; i < stages - 1; ++i)
            release.signal();
    });
    EXPECT_TRUE(group.wait(vltest::remainingMs()));
}

TEST(PlatformDispatchTest, GroupNotifiesOnceWhenTheCountReturnsToZero)
{
    VLDispatchGroup group;
    VLSemaphore fired(0);
    std::atomic<int> notifications{0};
    group.enter();
    group.notify(VLDispatchQueue::global(), [&] {
        ++notifications;
        fired.signal();
    });
    group.enter();
    group.leave();
    EXPECT_FALSE(fired.waitFor(30)); // one enter is still open
    group.leave();
    EXPECT_TRUE(fired.waitFor(vltest::remainingMs()));
    group.leave(); // unbalanced: ignored
    EXPECT_EQ(group.count(), 0);
    EXPECT_FALSE(fired.waitFor(30));
    EXPECT_EQ(notifications, 1);

    // Registered on an empty group, a notification runs at once.
    group.notify(VLDispatchQueue::global(), [&] { fired.signal(); });
    EXPECT_TRUE(fired.waitFor(vltest::remainingMs()));
}

TEST(PlatformDispatchTest, SerialQueueTakesBlocksArrivingAsItsDrainGoesIdle)
{
    // Blocks sent from two threads with pauses around the time an idle drain
    // keeps its thread: each must run once, in its sender's order, never two
    // at a time, whether the drain is still there or gone.
    auto queue = VLDispatchQueue::createSerial(QStringLiteral("test gaps"));
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> seen[2];
    const int gapsUs[] = {0, 5, 50, 300, 600, 2000};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 2; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < 60; ++i) {
                queue->async([&, sender, i] {
                    if (++concurrent > 1)
                        overlapped = true;
                    seen[sender].push_back(i);
                    --concurrent;
                });
                std::this_thread::sleep_for(std::chrono::microseconds(gapsUs[(i + sender) % 6]));
            }
        });
    }
    for (auto &sender : senders)
        sender.join();
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    for (const auto &s : seen) {
        ASSERT_EQ(s.size(), 60u);
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(s[size_t(i)], i);
    }
}

TEST(PlatformDispatchTest, BlocksQueuedWithDeferredWakesStillRun)
{
    auto queue = VLDispatchQueue::createSerial(QStringLiteral("test deferred wakes"));
    std::vector<int> seen;
    VLSemaphore done(0);
    {
        const VLDispatchQueue::DeferredWakes deferred;
        for (int i = 0; i < 5; ++i)
            queue->async([&, i] { seen.push_back(i); });
        // Waiting on a semaphore wakes what this thread queued first.
        queue->async([&] { done.signal(); });
        EXPECT_TRUE(done.waitFor(vltest::remainingMs()));

        // A queue whose wake-up is held back finds its block by itself.
        std::atomic<bool> ran{false};
        queue->sync([] {}); // let the drain go idle
        queue->async([&] { ran = true; });
        // Plain sleeps: a semaphore's wait would wake the held-back queue.
        const QDeadlineTimer deadline = vltest::testDeadline();
        while (!ran && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ran);

        queue->async([&] { seen.push_back(5); });
    }
    queue->sync([] {});
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A wake held back in a DeferredWakes scope runs when the thread is about
// to block or when the outermost scope ends; outside a scope it cannot be
// held back.
TEST(PlatformDispatchTest, DeferredWakesRunBeforeBlockingAndAtTheScopesEnd)
{
    int runs = 0;
    VLSemaphore never(0);
    {
        const VLDispatchQueue::DeferredWakes outer;
        EXPECT_TRUE(VLDispatchQueue::deferWake([&] { ++runs; }));
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(never.waitFor(1));
        EXPECT_EQ(runs, 1);

        EXPECT_TRUE(VLDispatchQueue::deferWake([&] { ++runs; }));
        {
            const VLDispatchQueue::DeferredWakes inner;
        }
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(VLDispatchQueue::deferWake([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}
