// The lane files open in: one at a time, in order, and an opening that blocks
// (uses no processor time) set aside after the quiet limit.
#include "core/controller/VLOpeningLane.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// A blocked read, as the lane sees it: a thread waiting without using the
// processor, until released.
struct BlockedRead {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

} // namespace

TEST(VLOpeningLaneTest, OpeningsRunInOrderAndABlockedOneIsSetAside)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    auto gate = std::make_shared<BlockedRead>();
    auto order = std::make_shared<QList<int>>();
    auto orderMutex = std::make_shared<std::mutex>();
    const auto note = [order, orderMutex](int step) {
        std::lock_guard lock(*orderMutex);
        order->append(step);
    };

    // Waits for its own opening even once it is set aside.
    auto blocked = std::async(std::launch::async, [&] { return lane.run([gate, note] { gate->wait(); note(1); }, false); });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the blocked opening to start"), [&] {
        return lane.setAsideCount() == 1;
    }));
    EXPECT_EQ(lane.run([note] { note(2); }, false), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(lane.run([note] { note(3); }, true), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Released, it ends as it would have.
    gate->release();
    EXPECT_EQ(blocked.get(), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(lane.setAsideCount(), 0);
    std::lock_guard lock(*orderMutex);
    EXPECT_EQ(*order, (QList<int>{2, 3, 1}));
}

// A wait that returns when its opening is set aside; stop() ends the waits for
// blocked openings and for those not begun, but an opening that runs (uses
// the processor) is waited for to its end: it uses the program's objects.
TEST(VLOpeningLaneTest, StopEndsTheWaitsForBlockedOpeningsOnly)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    auto blockedRead = std::make_shared<BlockedRead>();
    EXPECT_EQ(lane.run([blockedRead] { blockedRead->wait(); }, true), VLOpeningLane::Outcome::SetAside);
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::async(std::launch::async, [&] {
        return lane.run([running, started] {
            started->store(true);
            while (running->load())
                ;
        }, false);
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the running opening to start"), [&] { return started->load(); }));
    // Behind the running one, before or after the stop: it never begins.
    auto notBegun = std::async(std::launch::async, [&] { return lane.run([] {}, false); });
    lane.stop();
    EXPECT_EQ(notBegun.get(), VLOpeningLane::Outcome::Stopped);
    std::atomic<bool> ran = false;
    EXPECT_EQ(lane.run([&ran] { ran = true; }, false), VLOpeningLane::Outcome::Stopped);
    EXPECT_FALSE(ran);
    // Longer than the quiet limit: the running opening is not set aside.
    EXPECT_EQ(busy.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);
    running->store(false);
    EXPECT_EQ(busy.get(), VLOpeningLane::Outcome::Finished);
    blockedRead->release();
}
