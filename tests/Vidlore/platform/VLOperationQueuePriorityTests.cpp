/*
 * Pins down the order in which a serial queue starts its waiting operations. The helper keeps the
 * queue suspended while it adds them, lets the caller alter them, then resumes the queue and
 * waits, so one worker picks from a full list and the recorded indexes show its choices. Higher
 * priorities run first, ties run in the order added, and values are clamped to -8 to 8.
 */
#include "base/platform/VLOperationQueue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Adds operations named by their index to a suspended serial queue, resumes
// it and answers the order they ran in.
std::vector<int> runOrder(const std::vector<int> &priorities, const std::function<void(const QList<std::shared_ptr<VLOperation>> &)> &beforeResume = {})
{
    VLOperationQueue queue(QStringLiteral("priorities"), 1);
    queue.setSuspended(true);
    std::mutex mutex;
    std::vector<int> order;
    QList<std::shared_ptr<VLOperation>> operations;
    for (size_t i = 0; i < priorities.size(); ++i) {
        // The index is copied because the loop variable is gone by the time the block runs; mutex
        // and order are captured by reference and stay valid because the queue is waited for
        // below.
        auto operation = std::make_shared<VLOperation>([&, i](VLOperation &) {
            std::lock_guard lock(mutex);
            order.push_back(int(i));
        });
        operation->setQueuePriority(priorities[i]);
        operations.append(operation);
        queue.addOperation(operation);
    }
    if (beforeResume)
        beforeResume(operations);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    return order;
}

TEST(OperationQueuePriority, WaitingOperationsRunByPriorityThenInTheOrderAdded)
{
    //                    0  1   2  3  4  5   6  7  8
    EXPECT_EQ(runOrder({0, -4, 8, 0, 4, -8, 8, 0, -4}), (std::vector<int>{2, 6, 4, 0, 3, 7, 1, 8, 5}));
    // Values beyond the range count as its ends: 42 ties with 8, -42 with -8.
    EXPECT_EQ(runOrder({42, 8, -8, -42}), (std::vector<int>{0, 1, 2, 3}));
}

TEST(OperationQueuePriority, APriorityChangedWhileWaitingTakesEffect)
{
    const std::vector<int> order = runOrder({0, 0, 0}, [](const QList<std::shared_ptr<VLOperation>> &operations) {
        operations.at(2)->setQueuePriority(4);
        operations.at(0)->setQueuePriority(-4);
    });
    // With the changed priorities -4, 0 and 4 the last one added runs first; a queue that sorted
    // only on adding would answer 0, 1, 2.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

TEST(OperationQueuePriority, PriorityClampsToTheNamedRange)
{
    VLOperation operation;
    EXPECT_EQ(operation.queuePriority(), 0);
    for (const auto &[given, kept] : {std::pair{-9, -8}, std::pair{-8, -8}, std::pair{4, 4}, std::pair{100, 8}}) {
        operation.setQueuePriority(given);
        EXPECT_EQ(operation.queuePriority(), kept) << given;
    }
}

} // namespace
