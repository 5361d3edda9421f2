// What FFmpeg spends on a file is held to the file's budget where it spends
// it: vlmedia-tool links the programs' allocator, which fails FFmpeg's
// allocations past the budget. Files the structure check accepts, and on
// which FFmpeg's opening spends many times their budget (ffprobe takes 116 MB
// for the first, 212 MB for the second, 791 MB for the third), are refused
// with the reason, not as damaged, within a gigabyte of address space. The sanitizer builds
// keep their own allocator and hold no budget: the test is skipped there.
#include "TestSupport.h"

#include <VLMedia/platform/VLSanitizerBuild.h>

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(BudgetHeldWhereSpent, FilesOnWhichFFmpegSpendsPastTheBudgetAreRefusedWithTheReason)
{
#if defined(VL_ADDRESS_SANITIZER) || defined(VL_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizer builds' programs hold no budget";
#endif
    const vltest::TempDir dir;
    const struct {
        const char *name;
        QStringList making;
    } cases[] = {
        // 839 bytes of chapters for every two bytes of an empty title.
        {"chapter-track.mp4", {QStringLiteral("chapter-track"), QStringLiteral("200000")}},
        // 5 million samples of one byte in one track run, in a hole.
        {"large-run.mp4", {QStringLiteral("large-run"), QStringLiteral("5000000")}},
        // A sample for every byte of a 30 MiB hole, indexed one by one.
        {"sparse-samples.mp4", {QStringLiteral("sparse-samples"), QStringLiteral("30")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString::fromLatin1(c.name));
        QStringList arguments{QStringLiteral(VL_TEST_SOURCE_DIR "/support/make-hostile-files.py"), c.making.first(), path};
        arguments += c.making.mid(1);
        ASSERT_EQ(vltest::run(QStringLiteral("python3"), arguments).exitCode, 0);
        const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), path}, 1ll << 30, 20);
        EXPECT_EQ(tags.exitCode, 1) << tags.err.right(2000).toStdString();
        const int64_t size = QFileInfo(path).size();
        // Refused for what it would cost, which says nothing of damage.
        const QString refusal = QStringLiteral("The file \u201c%1\u201d is refused: reading it would take more than the %2 MiB "
                                               "a file of %3 bytes may cost.")
                                    .arg(path)
                                    .arg((4 * size + (int64_t(64) << 20)) >> 20)
                                    .arg(size);
        EXPECT_TRUE(tags.err.contains(refusal.toUtf8())) << tags.err.right(2000).toStdString();
        EXPECT_FALSE(tags.err.contains("damaged")) << tags.err.right(2000).toStdString();
    }
}
