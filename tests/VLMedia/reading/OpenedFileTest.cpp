// A movie's file is opened once: every reader reads that descriptor, so none
// reads another file put at its name, nor bytes written into it after it
// was opened; and the budget they all charge is a fixed multiple of the
// file's bytes.
#include "TestSupport.h"

#include <VLMedia/mp4/CostBudget.h>
#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/reading/VLFormatInput.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <utime.h>

namespace {

bool writeOpenedFileFixture(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(OpenedFile, ReadersNeverSeeAnotherFileOrBytesWrittenAfterTheOpening)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mp4"));
    const QString movie = dir.path(QStringLiteral("real.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), movie}));
    char first[8] = {};

    // Untouched: FFmpeg reads the movie through the descriptor.
    ASSERT_TRUE(QFile::copy(movie, path));
    std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->read(0, first, sizeof first), int64_t(sizeof first));
    {
        VLFormatInput input;
        EXPECT_GE(input.open({path}, nullptr, -1, opened), 0);
    }

    // Another file put at its name is never read, by FFmpeg either.
    ASSERT_TRUE(writeOpenedFileFixture(dir.path(QStringLiteral("other")), QByteArray(4096, 'x')));
    ASSERT_EQ(::rename(QFile::encodeName(dir.path(QStringLiteral("other"))).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(opened->read(0, first, sizeof first), -1);
    EXPECT_TRUE(opened->hasChanged());
    {
        VLFormatInput input;
        EXPECT_LT(input.open({path}, nullptr, -1, opened), 0);
    }

    // Written in place after the opening, its size kept: no more reads.
    ASSERT_TRUE(QFile::remove(path) && QFile::copy(movie, path));
    opened = VLOpenedFile::open(path);
    ASSERT_TRUE(opened);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(100) && file.write("rewritten") == 9);
    }
    utimbuf later{0, 1000000000}; // the modification time moves, whatever the clock's resolution
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &later), 0);
    EXPECT_EQ(opened->read(0, first, sizeof first), -1);
    EXPECT_EQ(errno, EIO);
}

// The budget of a file: a fixed multiple of its bytes and a fixed allowance;
// once spent it stays spent and says what spent it.
TEST(OpenedFile, BudgetIsAMultipleOfTheFileAndStaysSpent)
{
    using vl::mp4::CostBudget;
    CostBudget budget(1000);
    EXPECT_EQ(budget.limit(), 1000 * CostBudget::costPerFileByte + CostBudget::allowance);
    EXPECT_TRUE(budget.charge(CostBudget::Item::Bytes, CostBudget::allowance));
    EXPECT_TRUE(budget.refusal().isEmpty());
    EXPECT_FALSE(budget.charge(CostBudget::Item::Pixel, 1001));
    EXPECT_TRUE(budget.isSpent());
    EXPECT_TRUE(budget.refusal().contains(QStringLiteral("pictures"))) << budget.refusal().toStdString();
    EXPECT_FALSE(budget.charge(CostBudget::Item::Bytes, 1));
    // Declared counts never overflow the charge.
    CostBudget huge(std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(huge.charge(CostBudget::Item::DamageEntry, std::numeric_limits<int64_t>::max()));
    // Nor does the time it allows, or a scope's deadline.
    const std::shared_ptr<CostBudget> endless = CostBudget::forFile(std::numeric_limits<int64_t>::max());
    EXPECT_GT(endless->cpuLimitNs(), CostBudget::cpuAllowanceNs);
    const vl::mp4::CostScope scope(endless);
    EXPECT_FALSE(endless->isSpent());
}
