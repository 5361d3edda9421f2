// The launch's look for a claim on the state folder that waits out another
// program's: it ends as soon as the claim answers or is found waiting, so an
// opening held beside it is never held for the whole patience.
#include "core/application/VLApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(VLApplicationClaimWaitTest, TheLookEndsWhenTheClaimAnswersOrIsFoundWaiting)
{
    // A patience no test outlives: only an answer or a wait ends the look.
    constexpr auto aDay = std::chrono::hours(24);
    std::atomic<bool> answered = false;
    std::atomic<bool> waits = false;
    const auto isAnswered = [&] { return answered.load(); };
    const auto waiting = [&] { return waits ? QStringLiteral("another computer's program holds it") : QString(); };

    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answered = true;
    });
    EXPECT_FALSE(VLApplication::claimWaitsOutAnother(isAnswered, waiting, aDay)) << "answered: nothing to tell";
    answer.join();

    answered = false;
    std::thread wait([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waits = true;
    });
    EXPECT_TRUE(VLApplication::claimWaitsOutAnother(isAnswered, waiting, aDay)) << "waiting: told from the records";
    wait.join();

    waits = false;
    EXPECT_FALSE(VLApplication::claimWaitsOutAnother(isAnswered, waiting, std::chrono::milliseconds(100)))
        << "neither within the patience";
}
