// The bound on the end: once armed, the process ends in time with the status
// set last, whatever its threads wait in, and names the files left behind.
#include "core/application/VLQuitDeadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

// A thread that never returns: a read nobody answers, as a drive that
// stopped answering holds one; the main thread waits for it.
[[noreturn]] void waitForAThreadThatNeverEnds()
{
    int ends[2];
    if (::pipe(ends) != 0)
        std::_Exit(3);
    std::thread([read = ends[0]] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(read, &byte, 1);
    }).join();
    std::_Exit(4);
}

} // namespace

TEST(VLQuitDeadlineDeathTest, TheProcessEndsAtTheBoundNamingWhatItLeftBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int status;
        QStringList leftBehind;
        const char *told;
    };
    const Case cases[] = {
        {0, {QStringLiteral("/media/share/stalled.mkv"), QStringLiteral("/media/usb/b.mkv")},
         "still opening.*/media/share/stalled.mkv, /media/usb/b.mkv"},
        // The list was not saved: a failed end, with nothing left behind.
        {1, {}, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                VLQuitDeadline::setExitStatus(c.status);
                VLQuitDeadline::setLeftBehind([files = c.leftBehind] { return files; });
                VLQuitDeadline::arm(std::chrono::milliseconds(100));
                waitForAThreadThatNeverEnds();
            },
            testing::ExitedWithCode(c.status), c.told);
    }
}

// A write that still moves gets more time; the bound then still holds. A line
// written well after the first bound (and well before the postponed one) is
// there only when the postponement held the end back.
TEST(VLQuitDeadlineDeathTest, APostponedBoundStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto armed = std::chrono::steady_clock::now();
            VLQuitDeadline::setExitStatus(0);
            VLQuitDeadline::arm(std::chrono::milliseconds(100));
            VLQuitDeadline::postpone(armed + std::chrono::milliseconds(1500));
            std::thread([armed] {
                std::this_thread::sleep_until(armed + std::chrono::milliseconds(400));
                std::fprintf(stderr, "still running past the first bound\n");
                std::fflush(stderr);
            }).detach();
            waitForAThreadThatNeverEnds();
        },
        testing::ExitedWithCode(0), "still running past the first bound");
}

// What the process holds outside itself is let go of at the bound, before
// it ends: a thread left in a call cannot keep it. The bus name, taken
// first, goes last: a launch waiting for it then finds the folder free.
TEST(VLQuitDeadlineDeathTest, TheBoundReleasesWhatTheProcessHolds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VLQuitDeadline::setExitStatus(0);
            VLQuitDeadline::addRelease([](bool) { std::fprintf(stderr, "released the bus name\n"); });
            VLQuitDeadline::addRelease([](bool) { std::fprintf(stderr, "released the state folder\n"); });
            VLQuitDeadline::arm(std::chrono::milliseconds(100));
            waitForAThreadThatNeverEnds();
        },
        testing::ExitedWithCode(0), "released the state folder\nreleased the bus name\n");
}
