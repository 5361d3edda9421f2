// Where an in-place update puts moov: in front of the fragments of a
// fragmented file, after the media when it ends the file, and nowhere new
// when the update cannot be done. Checked with FFmpeg, AtomicParsley and
// mutagen.
#include "UpdateTestSupport.h"

#include "../mp4/Mp4TestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

vltest::ProcessResult update(const QString &path, const QString &title, const QStringList &extra = {})
{
    return vltest::runTool(QStringList{QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
                                       QStringLiteral("--title"), title}
                           + extra + QStringList{path});
}

int status(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object().value(QStringLiteral("status")).toInt();
}

// FFmpeg decodes every frame without a complaint.
void expectDecodesCleanly(const QString &path)
{
    const auto decode = vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.err.isEmpty()) << decode.err.toStdString();
}

void expectTitle(const QString &path, const QString &title)
{
    const QString atomicParsley = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-t")}).out);
    EXPECT_TRUE(atomicParsley.contains(QStringLiteral("\"\u00a9nam\" contains: %1").arg(title))) << atomicParsley.toStdString();
    if (vltest::haveProgram(QStringLiteral("mutagen-inspect"))) {
        const QString mutagen = QString::fromUtf8(vltest::run(QStringLiteral("mutagen-inspect"), {path}).out);
        EXPECT_TRUE(mutagen.contains(QStringLiteral("\u00a9nam=%1").arg(title))) << mutagen.toStdString();
    }
}

QString chapterTimes(const QString &path)
{
    const auto probe = vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "chapter=start_time,end_time",
                                                               "-of", "csv=p=0", path});
    return QString::fromUtf8(probe.out).simplified();
}

// The checksums of the first video stream's packets, one a line, without their times.
QStringList videoPacketHashes(const QString &path)
{
    const auto result = vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy",
                                                               "-f", "framemd5", "-"});
    QStringList hashes;
    for (const QByteArray &line : result.out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return hashes;
}

// 4 s of video (that a pass-through keeps) and audio in fragments of half a
// second, moov in front: empty, or with the first fragment's samples in its
// tables and an mdat after it.
bool makeFragmented(const vltest::TempDir &dir, const QString &path, bool chapters, const QString &size = QStringLiteral("160x120"),
                    bool emptyMoov = true)
{
    QStringList arguments{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=10:duration=4").arg(size),
                          "-f", "lavfi", "-i", "sine=duration=4:sample_rate=8000"};
    if (chapters) {
        const QString metadata = dir.path(QStringLiteral("chapters.txt"));
        QFile file(metadata);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(";FFMETADATA1\ntitle=Old\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n");
        file.close();
        arguments += {"-i", metadata, "-map", "0", "-map", "1", "-map_metadata", "2", "-map_chapters", "2"};
    }
    arguments += {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5", "-c:a", "aac", "-b:a", "16k",
                  "-movflags", emptyMoov ? "frag_keyframe+empty_moov" : "frag_keyframe", path};
    return vltest::ffmpeg(arguments);
}

// Every fragment offset of the random-access index (mfra.tfra) points at a moof; false without an index.
bool fragmentIndexPointsAtFragments(const QString &path)
{
    const QByteArray bytes = mp4test::readFile(path);
    const qint64 mfra = updatetest::topLevelBoxOffset(path, "mfra");
    if (mfra < 0)
        return false;
    auto big = [&](qint64 at, int width) {
        quint64 value = 0;
        for (int i = 0; i < width && at + i < bytes.size(); ++i)
            value = (value << 8) | uchar(bytes[at + i]);
        return value;
    };
    const qint64 end = mfra + qint64(big(mfra, 4));
    int entries = 0;
    for (qint64 at = mfra + 8; at + 8 <= end; at += qint64(big(at, 4))) {
        if (big(at, 4) < 8)
            return false;
        if (bytes.mid(at + 4, 4) != "tfra")
            continue;
        const int width = bytes[at + 8] == 1 ? 8 : 4;
        const quint64 lengths = big(at + 16, 4);
        const qint64 numbers = qint64(((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3);
        qint64 entry = at + 24;
        for (quint64 i = big(at + 20, 4); i > 0; --i, entry += 2 * width + numbers, ++entries) {
            const qint64 moof = qint64(big(entry + width, width));
            if (bytes.mid(moof + 4, 4) != "moof")
                return false;
        }
    }
    return entries > 0;
}

bool moovBeforeFirstFragment(const QString &path)
{
    const qint64 moov = updatetest::topLevelBoxOffset(path, "moov");
    const qint64 moof = updatetest::topLevelBoxOffset(path, "moof");
    return moov >= 0 && moof > moov;
}

struct FragmentedCase {
    const char *name;
    bool chapters;
    bool emptyMoov;
};

void PrintTo(const FragmentedCase &layout, std::ostream *os)
{
    *os << layout.name;
}

// One file per test, so that ctest runs them side by side: each runs the
// tool and the outside readers some twenty times (about 5 s on a busy
// machine, most of it their start-up).
class FragmentedLayoutTest : public testing::TestWithParam<FragmentedCase> {};

TEST_P(FragmentedLayoutTest, FragmentedFilesKeepMoovBeforeTheirFragments)
{
    if (!vltest::haveProgram(QStringLiteral("AtomicParsley")))
        GTEST_SKIP() << "AtomicParsley is not installed";
    const FragmentedCase &c = GetParam();
    vltest::TempDir dir;
    const QString path = dir.path(QString::fromLatin1(c.name));
    ASSERT_TRUE(makeFragmented(dir, path, c.chapters, QStringLiteral("160x120"), c.emptyMoov));
    ASSERT_TRUE(moovBeforeFirstFragment(path));
    ASSERT_TRUE(fragmentIndexPointsAtFragments(path));
    const std::string packets = updatetest::packetChecksums(path);
    const QString chapters = chapterTimes(path);

    // moov has no room beside it: the file is rewritten with the new moov in front.
    const auto first = update(path, QStringLiteral("A Fragmented Title"));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(status(first), 5);
    expectTitle(path, QStringLiteral("A Fragmented Title"));
    expectDecodesCleanly(path);
    EXPECT_TRUE(moovBeforeFirstFragment(path));
    EXPECT_TRUE(fragmentIndexPointsAtFragments(path));
    EXPECT_EQ(updatetest::packetChecksums(path), packets);
    EXPECT_EQ(chapterTimes(path), chapters);
    for (const QString &name : QDir(dir.root()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << "left behind: " << name.toStdString();

    // The next edit fits the free space left after moov.
    const qint64 size = QFileInfo(path).size();
    const auto second = update(path, QStringLiteral("Another"));
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), size);
    expectTitle(path, QStringLiteral("Another"));
    expectDecodesCleanly(path);
    EXPECT_TRUE(moovBeforeFirstFragment(path));
    EXPECT_EQ(updatetest::packetChecksums(path), packets);

    // Optimising keeps the fragments and their media.
    const auto optimised = vltest::runTool({QStringLiteral("mp4"), QStringLiteral("optimise"), path});
    ASSERT_EQ(optimised.exitCode, 0) << optimised.err.toStdString();
    expectDecodesCleanly(path);
    EXPECT_TRUE(moovBeforeFirstFragment(path));
    EXPECT_TRUE(fragmentIndexPointsAtFragments(path));
    EXPECT_EQ(updatetest::packetChecksums(path), packets);
    expectTitle(path, QStringLiteral("Another"));
}

INSTANTIATE_TEST_SUITE_P(UpdateLayoutTest, FragmentedLayoutTest,
                         testing::Values(FragmentedCase{"fragmented.mp4", false, true},
                                         FragmentedCase{"chapters.m4v", true, true},
                                         FragmentedCase{"first-fragment-in-moov.mp4", false, false}),
                         [](const testing::TestParamInfo<FragmentedCase> &layout) {
                             return std::string(layout.param.chapters ? "Chapters"
                                                : layout.param.emptyMoov ? "EmptyMoov"
                                                                       : "FirstFragmentInMoov");
                         });

TEST(UpdateLayoutTest, FragmentedFileThatCannotBeCopiedStaysByteForByte)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mp4"));
    ASSERT_TRUE(makeFragmented(dir, source, false, QStringLiteral("320x240")));
    const qint64 size = QFileInfo(source).size();
    // Room for the file but not for a copy of it.
    const QString mountPoint = dir.path(QStringLiteral("small"));
    const updatetest::SmallDisk disk(mountPoint, size + size / 2);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString path = mountPoint + QStringLiteral("/movie.mp4");
    ASSERT_TRUE(QFile::copy(source, path));
    const QByteArray hash = fileHash(path);

    const auto result = update(path, QStringLiteral("No Room"));
    EXPECT_EQ(status(result), 6) << result.out.toStdString();
    EXPECT_FALSE(QJsonDocument::fromJson(result.out).object().value(QStringLiteral("error")).toString().isEmpty())
        << result.out.toStdString();
    EXPECT_EQ(fileHash(path), hash);
    EXPECT_EQ(QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("movie.mp4")});
}

TEST(UpdateLayoutTest, ConvertingAFragmentedFileReadsEveryFragment)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("fragmented.mp4"));
    ASSERT_TRUE(makeFragmented(dir, path, false));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const auto result = vltest::runTool({QStringLiteral("convert"), QStringLiteral("--preset"),
                                         QStringLiteral("VLPresetPassthrough"), path, output});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList source = videoPacketHashes(path);
    EXPECT_EQ(source.size(), 40);
    EXPECT_EQ(videoPacketHashes(output), source);
    expectDecodesCleanly(output);
}

TEST(UpdateLayoutTest, MoovAtTheEndIsRewrittenInTheSpaceAfterTheMedia)
{
    if (!vltest::haveProgram(QStringLiteral("AtomicParsley")))
        GTEST_SKIP() << "AtomicParsley is not installed";
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(path, 10, QStringLiteral("320x240"), 25));
    ASSERT_EQ(updatetest::topLevelBoxes(path).last(), QStringLiteral("moov"));
    const std::string packets = updatetest::packetChecksums(path);
    const qint64 mdat = updatetest::topLevelBoxOffset(path, "mdat");
    const qint64 moov = updatetest::topLevelBoxOffset(path, "moov");
    const qint64 size = QFileInfo(path).size();

    const auto first = update(path, QStringLiteral("First"));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const qint64 grown = QFileInfo(path).size();
    EXPECT_GT(grown, size);
    // The new moov is written beside the old one, never over it, with some
    // room for the next edits: the file grows by about one moov.
    EXPECT_LT(grown - size, (size - moov) + 4 * 1024);
    // Later edits, shorter and longer, stay in the space the first one left,
    // moov taking turns between its two places there.
    for (const QString &title : {QStringLiteral("A somewhat longer second title"), QStringLiteral("3"),
                                 QStringLiteral("The fourth title of this movie")}) {
        SCOPED_TRACE(title.toStdString());
        const auto again = update(path, title);
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), grown);
        EXPECT_EQ(updatetest::topLevelBoxOffset(path, "mdat"), mdat);
        EXPECT_GE(updatetest::topLevelBoxOffset(path, "moov"), moov);
        expectTitle(path, title);
    }
    expectDecodesCleanly(path);
    EXPECT_EQ(updatetest::packetChecksums(path), packets);
}

} // namespace
