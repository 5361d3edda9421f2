#include "Mp4TestUtil.h"
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/ByteWriter.h>
#include <VLMedia/mp4/ContainerBox.h>
#include <VLMedia/mp4/File.h>

#include <gtest/gtest.h>

using namespace vl::mp4;
using mp4test::box;

namespace {

QByteArray movieBytes(const File &file, const QByteArray &source)
{
    Box *moov = file.root()->child(fourCC("moov"));
    if (!moov)
        return {};
    return source.mid(moov->sourceOffset(), qsizetype(moov->size()));
}

// Every typed box of what FFmpeg writes (tkhd, mdhd, hdlr, avcC, pasp, esds,
// tables, ilst items, data) reads and writes back byte for byte.
TEST(Mp4BoxTest, ParsedMovieWritesBackByteForByte)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("fx.m4v"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-f", "lavfi", "-i", "testsrc=size=64x48:duration=1", "-map", "0",
                                "-map", "1", "-map", "2", "-c:v:0", "libx264", "-pix_fmt:v:0", "yuv420p", "-c:a", "aac",
                                "-c:v:1", "png", "-disposition:v:1", "attached_pic", "-filter:v:0", "setsar=4/3",
                                "-metadata", "title=Round trip", path}));
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->damage().isDamaged());
    const QByteArray source = mp4test::readFile(path);
    QByteArray written;
    ByteWriter writer(written);
    ASSERT_TRUE(file->root()->child(fourCC("moov"))->write(writer));
    EXPECT_EQ(written.toHex(), movieBytes(*file, source).toHex());
}

struct MalformedCase {
    const char *name;
    QByteArray bytes;
    bool damaged;
    DamageReport::Kind kind;
};

QByteArray minimalMovie(const QByteArray &extra = {})
{
    return box("ftyp", QByteArray("isom") + mp4test::be32(0) + "isom") + box("moov", box("mvhd", QByteArray(100, '\0')) + extra);
}

QByteArray nested(int depth)
{
    QByteArray inner = box("free", {});
    for (int i = 0; i < depth; ++i)
        inner = box("udta", inner);
    return inner;
}

TEST(Mp4BoxTest, MalformedInputsGiveDamageNotCrashes)
{
    const QByteArray movie = minimalMovie();
    QByteArray sizeBelowHeader = movie + mp4test::be32(4) + "free";
    QByteArray pastParent = minimalMovie(mp4test::be32(0x100) + "udta" + QByteArray(8, '\0'));
    // The box after moov claims more than the file holds.
    QByteArray pastFile = movie + mp4test::be32(0xFFFFFF00) + "mdat" + QByteArray(16, 'x');
    QByteArray truncatedHeader = movie + QByteArray("\x00\x00\x00", 3);
    QByteArray sizeZeroLast = movie + mp4test::be32(0) + "mdat" + QByteArray(20, 'x');
    QByteArray largeSize = movie + mp4test::be32(1) + "mdat" + QByteArray("\0\0\0\0\0\0\0\x18", 8) + QByteArray(8, 'x');
    QByteArray largeSizeTooBig = movie + mp4test::be32(1) + "mdat" + QByteArray("\0\0\0\x01\0\0\0\x18", 8) + QByteArray(8, 'x');
    // stsz claiming 2^30 entries in a few bytes, stco claiming 2^32-1.
    QByteArray countOverflow = minimalMovie(box("trak", box("mdia", box("minf", box("stbl",
        box("stsz", QByteArray(4, '\0') + mp4test::be32(0) + mp4test::be32(0x40000000))
        + box("stco", QByteArray(4, '\0') + mp4test::be32(0xFFFFFFFF)))))));
    QByteArray tooDeep = minimalMovie(nested(40));
    QByteArray suspect = minimalMovie(box(QByteArray("\0\0\0\0", 4).constData(), QByteArray(4, 'x')));
    QByteArray noMovie = box("ftyp", QByteArray("isom") + mp4test::be32(0)) + box("mdat", "xx");

    const MalformedCase cases[] = {
        {"intact", movie, false, DamageReport::InvalidSize},
        {"size below header", sizeBelowHeader, true, DamageReport::InvalidSize},
        {"size past parent", pastParent, true, DamageReport::InvalidSize},
        {"size past file end", pastFile, true, DamageReport::InvalidSize},
        {"truncated header", truncatedHeader, true, DamageReport::InvalidSize},
        {"size 0 on last box", sizeZeroLast, false, DamageReport::InvalidSize},
        {"64-bit size", largeSize, false, DamageReport::InvalidSize},
        {"64-bit size past file end", largeSizeTooBig, true, DamageReport::InvalidSize},
        {"count overflow", countOverflow, true, DamageReport::InvalidCount},
        {"nesting too deep", tooDeep, true, DamageReport::NestingTooDeep},
        {"suspect type", suspect, true, DamageReport::SuspectType},
        {"no moov", noMovie, true, DamageReport::NoMovie},
    };
    vltest::TempDir dir;
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("case.mp4"));
        ASSERT_TRUE(mp4test::writeFile(path, c.bytes));
        const DamageReport report = File::checkDamage(path);
        EXPECT_EQ(report.isDamaged(), c.damaged);
        if (c.damaged) {
            EXPECT_TRUE(report.has(c.kind));
        }
        // Opening never crashes; tables that lie are read as empty.
        if (std::unique_ptr<File> file = File::read(path)) {
            for (uint32_t i = 0; i < file->trackCount(); ++i)
                file->trackSampleCount(file->findTrackId(uint16_t(i)));
        }
    }
}

// A track run: `count` samples claimed, `sizes` sample-size fields present
// (flags 0x200), or none at all (flags 0).
QByteArray trackRun(uint32_t count, uint32_t sizes, bool sizeFields = true)
{
    QByteArray run = mp4test::be32(sizeFields ? 0x200 : 0) + mp4test::be32(count);
    for (uint32_t i = 0; i < sizes; ++i)
        run += mp4test::be32(16);
    return box("trun", run);
}

// A movie fragment with these track runs (`extra` after them in the fragment).
QByteArray fragmentWithRuns(const QByteArray &runs, const QByteArray &extra = {})
{
    return box("moof", box("mfhd", mp4test::be32(0) + mp4test::be32(1))
                           + box("traf", box("tfhd", mp4test::be32(0) + mp4test::be32(1)) + runs) + extra)
        + box("mdat", QByteArray(64, 'x'));
}

QByteArray fragmentWithTrackRun(uint32_t count, uint32_t sizes, bool sizeFields = true)
{
    return fragmentWithRuns(trackRun(count, sizes, sizeFields));
}

// Readers size their sample index by a track run's count before reading a
// sample: a count that its box or the file cannot hold is damage, and what
// comes before the first damaged fragment is the intact part. Damage outside
// the fragments (a cut media box) leaves the whole file to its readers.
TEST(Mp4BoxTest, DamagedFragmentsEndTheIntactPartOfTheFile)
{
    const QByteArray head = minimalMovie(box("mvex", box("trex", QByteArray(24, '\0'))));
    const QByteArray sound = fragmentWithTrackRun(4, 4);
    QByteArray runPastTraf = fragmentWithTrackRun(4, 4);
    runPastTraf[runPastTraf.indexOf("trun") - 1] = char(0x7F);
    const struct {
        const char *name;
        QByteArray second;
        DamageReport::Kind kind;
        bool damaged;
    } cases[] = {
        {"sound fragments", sound, DamageReport::InvalidCount, false},
        {"count past the run's box", fragmentWithTrackRun(0x04000000, 4), DamageReport::InvalidCount, true},
        {"count past the file without sample fields", fragmentWithTrackRun(0x04000000, 0, false), DamageReport::InvalidCount, true},
        {"run's size past its parent", runPastTraf, DamageReport::InvalidSize, true},
        {"fragment's size past the file end", mp4test::be32(0x7FFFFFF0) + "moof" + QByteArray(40, '\0'),
         DamageReport::InvalidSize, true},
        // Each run fits the media data, all of them together do not.
        {"runs together past the media data", fragmentWithRuns(trackRun(100, 0, false).repeated(8)),
         DamageReport::InvalidCount, true},
        // A fragment over a megabyte is walked in the file, not parsed; the
        // free space inside it holds no sample.
        {"count that only the fragment's own padding could hold",
         fragmentWithRuns(trackRun(1 << 20, 0, false), box("free", QByteArray(1200 << 10, '\0'))),
         DamageReport::InvalidCount, true},
    };
    vltest::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("fragments.mp4"));
        ASSERT_TRUE(mp4test::writeFile(path, head + sound + c.second + sound));
        const DamageReport report = File::checkDamage(path);
        EXPECT_EQ(report.isDamaged(), c.damaged);
        EXPECT_EQ(report.has(c.kind), c.damaged);
        EXPECT_EQ(report.intactLength(), c.damaged ? head.size() + sound.size() : -1);
        EXPECT_EQ(report.intactSampleCount(), c.damaged ? 4u : 12u);
    }

    // FFmpeg follows a fragment inside the movie's user data too: the movie
    // box is where the damage starts, and nothing before it holds a sample.
    const QString inMovie = dir.path(QStringLiteral("in-movie.mp4"));
    ASSERT_TRUE(mp4test::writeFile(inMovie, minimalMovie(box("udta", fragmentWithTrackRun(0x04000000, 0, false))) + sound));
    const DamageReport report = File::checkDamage(inMovie);
    EXPECT_TRUE(report.has(DamageReport::InvalidCount));
    EXPECT_EQ(report.intactLength(), head.indexOf("moov") - 4);
    EXPECT_EQ(report.intactSampleCount(), 0u);

    const QString cut = dir.path(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(mp4test::writeFile(cut, minimalMovie() + mp4test::be32(0x1000) + "mdat" + QByteArray(16, 'x')));
    EXPECT_TRUE(File::checkDamage(cut).isDamaged());
    EXPECT_EQ(File::checkDamage(cut).intactLength(), -1);
}

TEST(Mp4BoxTest, DamageIsLoggedWithTheLibraryMessages)
{
    vltest::TempDir dir;
    vltest::LogCapture capture;
    const QString sizePath = dir.path(QStringLiteral("size.mp4"));
    ASSERT_TRUE(mp4test::writeFile(sizePath, minimalMovie() + mp4test::be32(4) + "free"));
    const QString typePath = dir.path(QStringLiteral("type.mp4"));
    ASSERT_TRUE(mp4test::writeFile(typePath, minimalMovie(box(QByteArray("\0\0\0\0", 4).constData(), {}))));
    EXPECT_TRUE(VLMedia::checkMP4FileForCorruption(sizePath));
    EXPECT_TRUE(VLMedia::checkMP4FileForCorruption(typePath));
    EXPECT_TRUE(VLMedia::checkMP4FileForCorruption(dir.path(QStringLiteral("missing.mp4"))));
    EXPECT_TRUE(capture.contains(QStringLiteral("invalid atom size")));
    EXPECT_TRUE(capture.contains(QStringLiteral("is suspect")));
}

} // namespace
