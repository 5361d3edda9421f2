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

// A wait that returns when its opening is set aside, and stop() ending every
// wait: the one for a blocked opening and those not begun.
TEST(VLOpeningLaneTest, StopEndsEveryWait)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    auto gate = std::make_shared<BlockedRead>();
    EXPECT_EQ(lane.run([gate] { gate->wait(); }, true), VLOpeningLane::Outcome::SetAside);
    auto second = std::async(std::launch::async, [&] { return lane.run([gate] { gate->wait(); }, false); });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the second opening to be set aside"), [&] {
        return lane.setAsideCount() == 2;
    }));
    std::atomic<bool> ran = false;
    lane.stop();
    EXPECT_EQ(second.get(), VLOpeningLane::Outcome::Stopped);
    EXPECT_EQ(lane.run([&ran] { ran = true; }, false), VLOpeningLane::Outcome::Stopped);
    EXPECT_FALSE(ran);
    gate->release();
}
