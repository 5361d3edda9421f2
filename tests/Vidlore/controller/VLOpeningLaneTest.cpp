// The lane files open in: one at a time, in order, and an opening that waits
// in a call on a file for the stall limit set aside; time spent waiting for a
// lock does not count, and stop() waits for nothing.
#include "core/controller/VLOpeningLane.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A read that does not answer until released: a real read() of a pipe, as
// a drive that stopped answering holds one.
struct BlockedRead {
    int ends[2] = {-1, -1};
    BlockedRead() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~BlockedRead()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void wait()
    {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(ends[0], &byte, 1);
    }
    void release()
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t put = ::write(ends[1], &byte, 1);
    }
};

// A wait for a lock or another thread: no call on a file.
struct LockWait {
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

TEST(VLOpeningLaneTest, OpeningsRunInOrderAndOneStalledInAReadIsSetAside)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    auto read = std::make_shared<BlockedRead>();
    auto order = std::make_shared<QList<int>>();
    auto orderMutex = std::make_shared<std::mutex>();
    const auto note = [order, orderMutex](int step) {
        std::lock_guard lock(*orderMutex);
        order->append(step);
    };

    // Waits for its own opening even once it is set aside.
    auto blocked = std::async(std::launch::async, [&] {
        return lane.run(QStringLiteral("/stalled.mkv"), [read, note] { read->wait(); note(1); }, false);
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the stalled opening to be set aside"), [&] {
        return lane.setAsideCount() == 1;
    }));
    EXPECT_EQ(lane.unfinishedFiles(), QStringList{QStringLiteral("/stalled.mkv")});
    EXPECT_EQ(lane.run(QStringLiteral("/b.mkv"), [note] { note(2); }, false), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(lane.run(QStringLiteral("/c.mkv"), [note] { note(3); }, true), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Answered, it ends as it would have.
    read->release();
    EXPECT_EQ(blocked.get(), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(lane.setAsideCount(), 0);
    EXPECT_TRUE(lane.unfinishedFiles().isEmpty());
    std::lock_guard lock(*orderMutex);
    EXPECT_EQ(*order, (QList<int>{2, 3, 1}));
}

// An opening that waits for a lock (the main thread, another opening's
// listing) longer than the limit is not stalled: the next waits behind it.
TEST(VLOpeningLaneTest, AnOpeningWaitingForALockIsNotSetAside)
{
    VLOpeningLane lane(std::chrono::milliseconds(200));
    auto gate = std::make_shared<LockWait>();
    auto waits = std::make_shared<std::atomic<bool>>(false);
    auto waiting = std::async(std::launch::async, [&] {
        return lane.run(QStringLiteral("/a.mkv"), [gate, waits] { waits->store(true); gate->wait(); }, true);
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the opening to wait"), [&] { return waits->load(); }));
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto next = std::async(std::launch::async, [&] {
        return lane.run(QStringLiteral("/b.mkv"), [started] { started->store(true); }, false);
    });
    // Several times the limit.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1000)), std::future_status::timeout);
    EXPECT_FALSE(started->load());
    EXPECT_EQ(lane.setAsideCount(), 0);
    gate->release();
    EXPECT_EQ(waiting.get(), VLOpeningLane::Outcome::Finished);
    EXPECT_EQ(next.get(), VLOpeningLane::Outcome::Finished);
    EXPECT_TRUE(started->load());
}

// stop() ends every wait: for openings not begun, which never begin, for
// one set aside, and for one that keeps the processor busy, which goes on
// alone and is named among the unfinished, as a look noted is.
TEST(VLOpeningLaneTest, StopEndsEveryWaitAndNamesWhatGoesOn)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    auto read = std::make_shared<BlockedRead>();
    EXPECT_EQ(lane.run(QStringLiteral("/stalled.mkv"), [read] { read->wait(); }, true),
              VLOpeningLane::Outcome::SetAside);
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::async(std::launch::async, [&] {
        return lane.run(QStringLiteral("/busy.mkv"), [running, started] {
            started->store(true);
            while (running->load())
                ;
        }, false);
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the busy opening to start"), [&] { return started->load(); }));
    auto notBegun = std::async(std::launch::async, [&] { return lane.run(QStringLiteral("/later.mkv"), [] {}, false); });
    std::shared_ptr<void> look = lane.noteLook(QStringLiteral("/looked-at.mkv"));
    lane.stop();
    EXPECT_EQ(notBegun.get(), VLOpeningLane::Outcome::Stopped);
    EXPECT_EQ(busy.get(), VLOpeningLane::Outcome::Stopped);
    std::atomic<bool> ran = false;
    EXPECT_EQ(lane.run(QStringLiteral("/after.mkv"), [&ran] { ran = true; }, false), VLOpeningLane::Outcome::Stopped);
    EXPECT_FALSE(ran);
    QStringList unfinished = lane.unfinishedFiles();
    unfinished.sort();
    EXPECT_EQ(unfinished, (QStringList{QStringLiteral("/busy.mkv"), QStringLiteral("/looked-at.mkv"),
                                       QStringLiteral("/stalled.mkv")}));
    look.reset();
    running->store(false);
    read->release();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the openings left to end"), [&] { return lane.unfinishedFiles().isEmpty(); }));
}

// Openings one after another share one thread, so that a folder of many
// files does not start and end a thread per file; one set aside keeps its
// thread, the next openings run on another, and the set-aside one's thread
// serves again once its opening ends.
TEST(VLOpeningLaneTest, OpeningsShareAThreadAndOneSetAsideKeepsItsOwn)
{
    VLOpeningLane lane(std::chrono::milliseconds(300));
    const auto threadOfNext = [&](bool setAside = false, const std::shared_ptr<BlockedRead> &read = nullptr) {
        auto thread = std::make_shared<std::atomic<pid_t>>(0);
        const VLOpeningLane::Outcome outcome = lane.run(QStringLiteral("/film.mkv"), [thread, read] {
            thread->store(pid_t(::gettid()));
            if (read)
                read->wait();
        }, true);
        EXPECT_EQ(outcome, setAside ? VLOpeningLane::Outcome::SetAside : VLOpeningLane::Outcome::Finished);
        return thread->load();
    };
    const pid_t first = threadOfNext();
    for (int opening = 0; opening < 20; ++opening)
        ASSERT_EQ(threadOfNext(), first);

    auto read = std::make_shared<BlockedRead>();
    EXPECT_EQ(threadOfNext(true, read), first);
    const pid_t next = threadOfNext();
    EXPECT_NE(next, first);
    EXPECT_EQ(threadOfNext(), next);
    read->release();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the set-aside opening to end"), [&] { return lane.setAsideCount() == 0; }));
    // Both threads wait for work now; the next opening takes one of them.
    const pid_t after = threadOfNext();
    EXPECT_TRUE(after == first || after == next) << after;
}
