// The lifecycle of the program's work: nothing begins once it is closed, the
// stoppers run once, at the close, and the quit's wait ends when the last
// work begun before it gives its token back, or at the deadline naming it.
#include "core/application/VLWorkLifecycle.h"

#include <gtest/gtest.h>

#include <thread>

TEST(VLWorkLifecycleTest, NothingBeginsOnceClosedAndTheWaitEndsWithTheWorkBegunBefore)
{
    VLWorkLifecycle lifecycle;
    int stops = 0;
    lifecycle.addStopper([&] { ++stops; });
    VLWorkLifecycle::Token conversion = lifecycle.begin(QStringLiteral("the conversion of a.mkv"));
    VLWorkLifecycle::Token lookup = lifecycle.begin(QStringLiteral("lookup for b.mkv"));
    ASSERT_TRUE(conversion && lookup);

    EXPECT_TRUE(lifecycle.close());
    EXPECT_FALSE(lifecycle.close());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(lifecycle.begin(QStringLiteral("the conversion of c.mkv")));
    EXPECT_FALSE(lifecycle.isOpen());

    lookup.reset();
    EXPECT_FALSE(lifecycle.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    EXPECT_EQ(lifecycle.runningWork(), QStringList{QStringLiteral("the conversion of a.mkv")});

    std::thread ending([&conversion] { conversion.reset(); });
    EXPECT_TRUE(lifecycle.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    ending.join();
    EXPECT_TRUE(lifecycle.runningWork().isEmpty());
}
