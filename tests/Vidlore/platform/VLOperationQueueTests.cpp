/*
 * Checks an operation queue that runs blocks on worker threads: how many run at once, suspending,
 * removing, cancelling, completion blocks, the count signal and what happens at destruction. The
 * test thread adds operations, steers when they may end with a Gate, a sleep or a deadline loop,
 * and then waits on the queue or the operation before it reads results. The blocks capture locals
 * by reference, so that wait also keeps the locals alive for them.
 */
#include "base/platform/VLOperationQueue.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate that blocks operations until it is opened.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        // Wakes all waiters, as one gate can hold many operations.
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a gate opened before anyone waits. The gate
        // does not close again, so later calls pass straight through.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(OperationQueue, RunsAtMostTheMaximumAtOnceAndASerialQueueInOrder)
{
    for (int maximum : {1, 3}) {
        SCOPED_TRACE(maximum);
        VLOperationQueue queue(QStringLiteral("bounded"), maximum);
        std::atomic<int> running = 0;
        std::atomic<int> highest = 0;
        std::mutex orderMutex;
        std::vector<int> order;
        for (int i = 0; i < 12; ++i) {
            queue.addOperationWithBlock([&, i] {
                const int now = ++running;
                int seen = highest;
                // Raises highest to now unless another thread stored more. A failed exchange
                // reloads seen: with now 2 and a 3 stored meanwhile, 2 > 3 is false and ends the
                // loop.
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
                // Keeps the operation busy long enough for others to overlap it; empty blocks
                // could finish one by one and fail the check for the wider queue.
                std::this_thread::sleep_for(5ms);
                {
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                }
                --running;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(queue.operationCount(), 0);
        EXPECT_EQ(order.size(), 12u);
        EXPECT_LE(highest.load(), maximum);
        if (maximum == 1) {
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(order[size_t(i)], i);
        } else {
            EXPECT_GT(highest.load(), 1) << "operations of a wider queue overlap";
        }
    }
}

TEST(OperationQueue, SuspendedQueueHoldsItsOperationsUntilResumed)
{
    VLOperationQueue queue(QStringLiteral("suspended"), 1);
    queue.setSuspended(true);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i)
        queue.addOperationWithBlock([&] { ++ran; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue.operationCount(), 3);
    EXPECT_TRUE(queue.isSuspended());

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 3);
}

TEST(OperationQueue, RemovingAWaitingOperationMeansItNeverRuns)
{
    VLOperationQueue queue(QStringLiteral("removal"), 1);
    Gate gate;
    std::atomic<bool> removedRan = false;
    std::atomic<bool> removedCompleted = false;
    auto running = queue.addOperationWithBlock([&] { gate.pass(); });
    auto waiting = std::make_shared<VLOperation>([&](VLOperation &) { removedRan = true; });
    waiting->setCompletionBlock([&] { removedCompleted = true; });
    queue.addOperation(waiting);
    // Until the first operation executes it still counts as waiting, and removing it below could
    // succeed.
    while (!running->isExecuting())
        std::this_thread::sleep_for(1ms);

    EXPECT_FALSE(queue.removeOperation(running)) << "a running operation stays";
    EXPECT_TRUE(queue.removeOperation(waiting));
    EXPECT_FALSE(queue.removeOperation(waiting));
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_TRUE(waiting->isFinished());
    waiting->waitUntilFinished(); // returns at once
    EXPECT_EQ(queue.operationCount(), 1);

    queue.addOperation(waiting); // a removed operation cannot come back
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(removedRan);
    // Removal skips the completion block too, whereas cancelling, tested below, still runs it.
    EXPECT_FALSE(removedCompleted);
}

TEST(OperationQueue, CompletionRunsAfterMainOnTheWorkerBeforeWaitersWake)
{
    VLOperationQueue queue(QStringLiteral("completion"), 1);
    std::thread::id bodyThread;
    std::thread::id completionThread;
    std::atomic<bool> completed = false;
    // Starts as true so that the check passes only if the completion block really stored false.
    bool finishedDuringCompletion = true;
    auto operation = std::make_shared<VLOperation>([&](VLOperation &self) {
        bodyThread = std::this_thread::get_id();
        EXPECT_TRUE(self.isExecuting());
    });
    operation->setCompletionBlock([&] {
        completionThread = std::this_thread::get_id();
        finishedDuringCompletion = operation->isFinished();
        completed = true;
    });
    queue.addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(finishedDuringCompletion);
    EXPECT_EQ(bodyThread, completionThread);
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    EXPECT_FALSE(operation->isExecuting());

    // Cancelled before it starts: no body, but the completion still runs.
    queue.setSuspended(true);
    std::atomic<bool> bodyRan = false;
    std::atomic<bool> cancelledCompleted = false;
    auto cancelled = std::make_shared<VLOperation>([&](VLOperation &) { bodyRan = true; });
    cancelled->setCompletionBlock([&] { cancelledCompleted = true; });
    // The queue is suspended here, so the operation is sure to be still waiting when it is
    // cancelled.
    queue.addOperation(cancelled);
    queue.cancelAllOperations();
    queue.setSuspended(false);
    cancelled->waitUntilFinished();
    EXPECT_FALSE(bodyRan);
    EXPECT_TRUE(cancelledCompleted);
}

TEST(OperationQueue, CountSignalEndsWithTheCurrentCount)
{
    // Declared before the queue and so destroyed after it, because the direct connection runs the
    // slot on the emitting thread, which may be a worker.
    std::mutex mutex;
    std::vector<int> counts;
    VLOperationQueue queue(QStringLiteral("counted"), 2);
    QObject::connect(&queue, &VLOperationQueue::operationCountChanged, &queue,
                     [&](int count) {
                         std::lock_guard lock(mutex);
                         counts.push_back(count);
                     },
                     Qt::DirectConnection);
    for (int i = 0; i < 20; ++i)
        queue.addOperationWithBlock([] { std::this_thread::sleep_for(1ms); });
    queue.waitUntilAllOperationsAreFinished();
    // The last worker may still be announcing its change.
    for (int i = 0; i < 1000; ++i) {
        {
            // Locked within this block only, so that a worker can append during the sleep.
            std::lock_guard lock(mutex);
            if (counts.size() == 40)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex);
    // Twenty additions and twenty ends make 40 emissions.
    ASSERT_EQ(counts.size(), 40u) << "one emission per addition and per end";
    EXPECT_EQ(counts.back(), 0);
}

TEST(OperationQueue, BlockedOperationsElsewhereNeverStarveAQueue)
{
    // Every thread of another queue is blocked, more of them than cores.
    Gate gate;
    // On 8 cores this blocks 10 threads; a pool shared between queues and sized by the cores would
    // have none left for the second queue.
    const int blocked = QThread::idealThreadCount() + 2;
    VLOperationQueue busy(QStringLiteral("busy"), blocked);
    for (int i = 0; i < blocked; ++i)
        busy.addOperationWithBlock([&] { gate.pass(); });

    VLOperationQueue idle(QStringLiteral("idle"), 1);
    auto operation = idle.addOperationWithBlock([] {});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!operation->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(operation->isFinished());
    // Reached even if the expectation above fails, because EXPECT does not return; otherwise the
    // blocked operations would hold up the end of their queue for good.
    gate.open();
    busy.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueue, DestroyingDropsWaitingOperationsAndWaitsForTheRunningOne)
{
    // Held outside the block so that both operations can be inspected after the queue is gone.
    std::shared_ptr<VLOperation> running;
    std::shared_ptr<VLOperation> waiting;
    std::atomic<bool> runningEnded = false;
    std::atomic<bool> waitingRan = false;
    std::atomic<VLOperation *> waitingOperation = nullptr;
    {
        VLOperationQueue queue(QStringLiteral("closing"), 1);
        // The running operation lasts until the closing queue has dropped the
        // waiting one, however late the test thread gets there.
        running = queue.addOperationWithBlock([&] {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                // Null until the test thread has added the second operation, so the loop has to go
                // on in that case.
                const VLOperation *operation = waitingOperation;
                if (operation && operation->isFinished())
                    break;
                std::this_thread::sleep_for(1ms);
            }
            runningEnded = true;
        });
        waiting = queue.addOperationWithBlock([&] { waitingRan = true; });
        waitingOperation = waiting.get();
        // If the queue closed before the first operation had started, that one would be dropped as
        // waiting and runningEnded would stay false.
        while (!running->isExecuting() && !running->isFinished())
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(runningEnded);
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_FALSE(waitingRan);
}

} // namespace
