// Files whose moov holds a chain of nested udta boxes, a few levels below the
// nesting cap and far past it: every command that reads or rewrites MP4
// files ends promptly, the library reads the file below the cap and reports
// damage past it. (FFmpeg itself refuses nesting this deep.)
#include "../job/UpdateTestSupport.h"
#include "Mp4TestUtil.h"

#include <VLMedia/mp4/DamageReport.h>
#include <VLMedia/mp4/File.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vl::mp4;

namespace {

// A source movie with moov last, whose moov gets `depth` nested empty udta boxes appended.
bool makeNestedMovie(const QString &source, const QString &path, int depth)
{
    QByteArray bytes = mp4test::readFile(source);
    const qint64 moov = updatetest::topLevelBoxOffset(source, "moov");
    if (moov < 0)
        return false;
    const uint32_t moovSize = (uint32_t(uchar(bytes[moov])) << 24) | (uint32_t(uchar(bytes[moov + 1])) << 16)
        | (uint32_t(uchar(bytes[moov + 2])) << 8) | uint32_t(uchar(bytes[moov + 3]));
    if (moov + moovSize != bytes.size())
        return false;
    QByteArray chain;
    chain.reserve(qsizetype(depth) * 8);
    for (int i = 0; i < depth; ++i)
        chain += mp4test::be32(uint32_t(8 * (depth - i))) + "udta";
    bytes.replace(moov, 4, mp4test::be32(moovSize + uint32_t(chain.size())));
    return mp4test::writeFile(path, bytes + chain);
}

TEST(Mp4NestingTest, EveryCommandEndsOnNestedBoxesAndRefusesThosePastTheCap)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(source));
    const QStringList commands[] = {
        {QStringLiteral("mp4"), QStringLiteral("dump")},
        {QStringLiteral("probe")},
        {QStringLiteral("tags")},
        {QStringLiteral("write-tags"), QStringLiteral("@"), QStringLiteral(R"({"name":"Nested"})")},
        {QStringLiteral("mp4"), QStringLiteral("optimise")},
        {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"),
         QStringLiteral("Nested")},
    };
    for (const int depth : {24, 32, 100, 100000}) {
        SCOPED_TRACE(depth);
        const QString nested = dir.path(QStringLiteral("nested-%1.mp4").arg(depth));
        ASSERT_TRUE(makeNestedMovie(source, nested, depth));
        const bool pastCap = depth >= 32;
        const DamageReport report = File::checkDamage(nested);
        EXPECT_EQ(report.has(DamageReport::NestingTooDeep), pastCap);
        Result result;
        EXPECT_EQ(File::read(nested, &result) == nullptr, pastCap);
        if (pastCap) {
            EXPECT_EQ(result.code(), Result::Damaged);
        }

        for (const QStringList &command : commands) {
            SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
            const QString copy = dir.path(QStringLiteral("copy.mp4"));
            QFile::remove(copy);
            ASSERT_TRUE(QFile::copy(nested, copy));
            // The file goes in place of "@", or last.
            QStringList arguments{QStringLiteral("--no-sink")};
            arguments += command;
            if (const qsizetype at = arguments.indexOf(QStringLiteral("@")); at >= 0)
                arguments[at] = copy;
            else
                arguments += copy;
            // The limit only guards against a hang.
            const vltest::ProcessResult run = vltest::run(QStringLiteral(VLMEDIA_TOOL_PATH), arguments);
            ASSERT_NE(run.exitCode, -1) << "crashed or hung";
            if (command.first() == QLatin1String("mp4")) {
                EXPECT_EQ(run.exitCode != 0, pastCap) << run.err.toStdString();
                if (pastCap) {
                    EXPECT_TRUE(run.err.contains("nested deeper")) << run.err.toStdString();
                }
            }
            if (!pastCap && command.last() == QLatin1String("optimise")) {
                // Below the cap the nested boxes are kept whole.
                EXPECT_EQ(File::checkDamage(copy).isDamaged(), false);
            }
        }
    }
}

} // namespace
