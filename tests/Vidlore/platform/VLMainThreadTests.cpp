#include "base/platform/VLMainThread.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Lets the main thread serve queued blocks until `done` holds.
template<typename Predicate>
bool serveMainThreadUntil(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(MainThread, RunSyncIsInlineOnTheMainThreadAndHopsFromOthers)
{
    ASSERT_TRUE(VLMainThread::isMainThread());
    // Inline: no event loop is running, yet the block has run when runSync returns.
    bool ran = false;
    VLMainThread::runSync([&] { ran = true; });
    EXPECT_TRUE(ran);

    // From a worker: the block runs on the main thread and the worker waits for it.
    std::atomic<bool> workerDone = false;
    bool blockOnMain = false;
    bool workerOnMain = true;
    int value = 0;
    std::thread worker([&] {
        workerOnMain = VLMainThread::isMainThread();
        VLMainThread::runSync([&] {
            blockOnMain = VLMainThread::isMainThread();
            value = 42;
        });
        EXPECT_EQ(value, 42);
        workerDone = true;
    });
    EXPECT_TRUE(serveMainThreadUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_FALSE(workerOnMain);
    EXPECT_TRUE(blockOnMain);
}

TEST(MainThread, RunAsyncRunsLaterOnTheMainThread)
{
    std::atomic<int> runs = 0;
    std::atomic<bool> onMain = false;
    std::thread worker([&] {
        VLMainThread::runAsync([&] {
            onMain = VLMainThread::isMainThread();
            ++runs;
        });
    });
    worker.join();
    EXPECT_EQ(runs.load(), 0) << "queued, not run on the worker";
    EXPECT_TRUE(serveMainThreadUntil([&] { return runs.load() == 1; }));
    EXPECT_TRUE(onMain);
}

// A worker that ends after the program quit (a read held by a slow drive)
// must not run main-thread work beside the exit.
TEST(MainThreadDeathTest, BlocksHandedToTheMainThreadAfterTheApplicationIsGoneAreDropped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QCoreApplication::instance()->~QCoreApplication();
            std::atomic<bool> ran = false;
            std::thread worker([&] {
                VLMainThread::runAsync([&] { ran = true; });
                // Nor does a wait for the main thread run the block here, or wait for good.
                VLMainThread::runSync([&] { ran = true; });
            });
            worker.join();
            std::_Exit(ran ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
