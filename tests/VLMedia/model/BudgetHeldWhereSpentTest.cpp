// What FFmpeg spends on a file is held to the file's budget where it spends
// it: vlmedia-tool links the programs' allocator, which fails FFmpeg's
// allocations past the budget. Files the structure check accepts, and on
// which FFmpeg's opening spends many times their budget (ffprobe takes 116 MB
// for the first, 212 MB for the second, 791 MB for the third), are refused
// with the reason, not as damaged, within a gigabyte of address space. The sanitizer builds
// keep their own allocator and hold no budget: the test is skipped there.
#include "TestSupport.h"

#include <VLMedia/mp4/CostBudget.h>
#include <VLMedia/platform/VLSanitizerBuild.h>

#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

TEST(BudgetHeldWhereSpent, FilesOnWhichFFmpegSpendsPastTheBudgetAreRefusedWithTheReason)
{
#if defined(VL_ADDRESS_SANITIZER) || defined(VL_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizer builds' programs hold no budget";
#endif
    const vltest::TempDir dir;
    // `streams`: what the file declares once FFmpeg has read its headers,
    // which adds to its budget; 0 where it is refused before.
    const struct {
        const char *name;
        QStringList making;
        int streams;
        int64_t pixels;
    } cases[] = {
        // 839 bytes of chapters for every two bytes of an empty title.
        {"chapter-track.mp4", {QStringLiteral("chapter-track"), QStringLiteral("200000")}, 2, 0},
        // 5 million samples of one byte in one track run, in a hole.
        {"large-run.mp4", {QStringLiteral("large-run"), QStringLiteral("5000000")}, 0, 0},
        // A sample for every byte of a 30 MiB hole, indexed one by one.
        {"sparse-samples.mp4", {QStringLiteral("sparse-samples"), QStringLiteral("30")}, 1, 0},
        // Sixty streams of one 4K picture (1.5 MB), which the budget grows
        // by: what ffprobe takes to decode a picture of each (1.3 GB) is
        // past what they declare.
        {"sixty-4k-streams.mkv", {}, 60, 3840 * 2160},
    };
    const QString fourK = dir.path(QStringLiteral("four-k.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("color=c=blue:size=3840x2160"), QStringLiteral("-frames:v"),
                                QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                QStringLiteral("-preset"), QStringLiteral("ultrafast"), fourK}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString::fromLatin1(c.name));
        if (c.making.isEmpty()) {
            QStringList copying{QStringLiteral("-i"), fourK};
            for (int i = 0; i < c.streams; ++i)
                copying << QStringLiteral("-map") << QStringLiteral("0:v");
            ASSERT_TRUE(vltest::ffmpeg(copying + QStringList{QStringLiteral("-c"), QStringLiteral("copy"), path}));
        } else {
            QStringList arguments{QStringLiteral(VL_TEST_SOURCE_DIR "/support/make-hostile-files.py"),
                                  c.making.first(), path};
            arguments += c.making.mid(1);
            ASSERT_EQ(vltest::run(QStringLiteral("python3"), arguments).exitCode, 0);
        }
        const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), path}, 1ll << 30, 20);
        EXPECT_EQ(tags.exitCode, 1) << tags.err.right(2000).toStdString();
        const int64_t size = QFileInfo(path).size();
        // Refused for what it would cost, which says nothing of damage.
        vl::mp4::CostBudget budget(size);
        EXPECT_EQ(budget.limit(), 4 * size + (int64_t(64) << 20));
        if (c.streams > 0)
            budget.allowDeclared(c.streams, c.pixels);
        const QString refusal =
            QStringLiteral("The file \u201c%1\u201d is refused: reading it would take more than %2.").arg(path, budget.memoryLimitText());
        EXPECT_TRUE(tags.err.contains(refusal.toUtf8())) << tags.err.right(2000).toStdString();
        EXPECT_FALSE(tags.err.contains("damaged")) << tags.err.right(2000).toStdString();
    }
}

// What a file's headers declare grows its budget, but a hostile header buys
// no more than the most streams FFmpeg opens and the largest picture a
// decoder accepts: 10,000 tracks earn what 256 do, a picture past 8K earns
// nothing, and declaring again (the second opening of a reading) adds
// nothing.
TEST(BudgetHeldWhereSpent, WhatHeadersDeclareBuysABoundedAllowance)
{
    using vl::mp4::CostBudget;
    constexpr int64_t mib = int64_t(1) << 20;
    constexpr int64_t eightK = int64_t(7680) * 4320;
    const struct {
        const char *name;
        int64_t streams;
        int64_t pixels;
        int64_t allowance;
    } cases[] = {
        {"100 sound tracks", 101, 320 * 240, 101 * mib + 13 * 320 * 240},
        {"an 8K clip", 1, eightK, mib + 13 * eightK},
        {"10,000 tracks", 10000, 0, 256 * mib},
        {"a picture 100,000 pixels wide and high", 1, int64_t(100000) * 100000, mib},
        {"a picture just past the largest", 1, CostBudget::largestAllowedPicture + 1, mib},
        {"everything declared at once", std::numeric_limits<int64_t>::max(), CostBudget::largestAllowedPicture,
         CostBudget::mostDeclaredAllowance},
        {"negative counts", -5, -1, 0},
    };
    EXPECT_LT(CostBudget::mostDeclaredAllowance, int64_t(720) * mib);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CostBudget budget(1000);
        const int64_t own = budget.limit();
        budget.allowDeclared(c.streams, c.pixels);
        EXPECT_EQ(budget.limit() - own, c.allowance);
        budget.allowDeclared(c.streams, c.pixels);
        budget.allowDeclared(0, 0);
        EXPECT_EQ(budget.limit() - own, c.allowance);
    }
}
