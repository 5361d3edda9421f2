/*
 * Checks reading and editing of a file larger than 4 GiB without storing that much data. A
 * one-second encode is rebuilt by makeSparseCopy with its media behind an unwritten gap, and its
 * packets are compared with those of the small original before and after tags and chapters are
 * added in place. The small file therefore has to stay as it is throughout the test.
 */
#include "Mp4TestUtil.h"
#include "TestSupport.h"

#include <VLMedia/mp4/BoxPath.h>
#include <VLMedia/mp4/ByteWriter.h>
#include <VLMedia/mp4/ContainerBox.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>
#include <VLMedia/mp4/boxes/TableBox.h>

#include <QFile>

#include <gtest/gtest.h>

using namespace vl::mp4;

namespace {

// 4294967296, one more than a 32-bit offset can hold, so any media behind it needs 64-bit offsets.
// The ll suffix keeps the shift from overflowing an int.
constexpr qint64 hole = 4ll << 30;

// Hashes the packets of the first video and first audio stream only, so a chapter track added
// later does not change the result. Header lines starting with # are dropped because they describe
// the streams and not the packets.
QByteArray packets(const QString &path)
{
    const QByteArray out = vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v:0", "-map", "0:a:0",
                                                                  "-c", "copy", "-f", "framemd5", "-"}).out;
    QByteArray lines;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.startsWith('#'))
            lines += line + '\n';
    }
    return lines;
}

// Moves the media of an FFmpeg file behind a 4 GiB sparse hole, with co64
// tables and a 64-bit mdat size, as a file above 4 GiB would have them.
bool makeSparseCopy(const QString &small, const QString &large)
{
    std::unique_ptr<File> file = File::read(small);
    if (!file)
        return false;
    Box *ftyp = file->root()->child(fourCC("ftyp"));
    Box *mdat = file->root()->child(fourCC("mdat"));
    auto *moov = file->root()->childContainer(fourCC("moov"));
    const QByteArray source = mp4test::readFile(small);
    const qint64 payloadStart = mdat->sourceOffset() + 8;
    const QByteArray payload = source.mid(payloadStart, qsizetype(mdat->sourceSize() - 8));
    // The new layout is ftyp, a 16-byte mdat header, the gap and then the old payload.
    const qint64 newPayloadStart = qint64(ftyp->sourceSize()) + 16 + hole;
    for (const auto &child : moov->children()) {
        if (child->type() != fourCC("trak"))
            continue;
        auto *stbl = dynamic_cast<ContainerBox *>(BoxPath::findBox(child.get(), QStringLiteral("mdia.minf.stbl")));
        auto *stco = dynamic_cast<TableBox *>(stbl->child(fourCC("stco")));
        auto co64 = std::make_unique<TableBox>(fourCC("co64"));
        // Each offset keeps its distance from the start of the payload. With the payload moving
        // from 48 to 4294967344, a chunk at 1000 goes to 4294968296.
        for (size_t i = 0; i < stco->entryCount(); ++i)
            co64->append({stco->value(i, 0) - payloadStart + newPayloadStart});
        stbl->replaceChild(stco, std::move(co64));
    }
    // Serialised only after the tables were swapped. The wider entries make moov longer, which
    // moves no media because it is written behind it.
    QByteArray movie;
    ByteWriter writer(movie);
    if (!moov->write(writer))
        return false;
    QByteArray header;
    ByteWriter headerWriter(header);
    // A size of 1 says that the real size follows the type as a 64-bit number; that size counts
    // the header and the gap too.
    headerWriter.u32(1);
    headerWriter.u32(fourCC("mdat"));
    headerWriter.u64(uint64_t(16 + hole + payload.size()));
    QFile out(large);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(source.left(qsizetype(ftyp->sourceSize())) + header);
    // Seeking past the end leaves the gap unwritten; it reads as zeros and takes no disk space
    // where the file system supports sparse files.
    out.seek(newPayloadStart);
    out.write(payload);
    out.write(movie);
    return true;
}

TEST(Mp4LargeFileTest, FileAboveFourGiBIsReadAndEditedInPlace)
{
    vltest::TempDir dir;
    const QString small = dir.path(QStringLiteral("small.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", small}));
    const QString large = dir.path(QStringLiteral("large.mp4"));
    ASSERT_TRUE(makeSparseCopy(small, large));
    ASSERT_GT(QFile(large).size(), hole);
    EXPECT_FALSE(File::checkDamage(large).isDamaged());
    const QByteArray expected = packets(small);
    EXPECT_EQ(packets(large), expected);
    {
        std::unique_ptr<File> original = File::read(small);
        std::unique_ptr<File> file = File::read(large);
        ASSERT_TRUE(file);
        QByteArray a, b;
        SampleInfo info;
        ASSERT_TRUE(original->readSample(1, 1, &a));
        ASSERT_TRUE(file->readSample(1, 1, &b, &info));
        EXPECT_EQ(a, b);
        EXPECT_GT(info.fileOffset, uint64_t(hole));
    }
    {
        std::unique_ptr<File> file = File::modify(large);
        ASSERT_TRUE(file);
        Tags tags;
        tags.name = QStringLiteral("Large");
        ASSERT_TRUE(tags.store(*file));
        // Start and duration are in milliseconds, so the two chapters fill the one second of
        // media.
        ASSERT_TRUE(file->setChapters({{0, 500, QStringLiteral("A")}, {500, 500, QStringLiteral("B")}}, ChapterType::QuickTime));
        ASSERT_TRUE(file->close());
    }
    // The edit added a title and a chapter track, but the existing packets must be the same as
    // before.
    EXPECT_EQ(packets(large), expected);
    std::unique_ptr<File> file = File::read(large);
    ASSERT_TRUE(file);
    EXPECT_EQ(Tags::fetch(*file).name.value_or(QString()), QStringLiteral("Large"));
    std::vector<Chapter> chapters;
    EXPECT_EQ(file->chapters(&chapters), ChapterType::QuickTime);
    EXPECT_EQ(chapters.size(), 2u);
    // The chapter samples lie past 4 GiB, so their table is co64.
    const TrackId chapterTrack = file->trackReferences(1, "chap").at(0);
    EXPECT_TRUE(file->haveTrackAtom(chapterTrack, QStringLiteral("mdia.minf.stbl.co64")));
    const QString probe = QString::fromUtf8(vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_chapters", large}).out);
    EXPECT_TRUE(probe.contains(QStringLiteral("TAG:title=B")));
}

} // namespace
