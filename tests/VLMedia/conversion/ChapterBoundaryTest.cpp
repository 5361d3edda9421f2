// Chapter boundaries of converted files with B-frames: samples reach the
// chapter input in decode order, the boundaries follow presentation time.
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct ChapterSpan {
    double start;
    double end;
};

QList<ChapterSpan> chapterSpans(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "chapter=start_time,end_time", "-of", "csv=p=0", file});
    QList<ChapterSpan> spans;
    for (const QByteArray &line : r.out.trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 2)
            spans.append({fields[0].toDouble(), fields[1].toDouble()});
    }
    return spans;
}

} // namespace

// A remuxed H.264 source and an encoded MPEG-2 transport stream starting at
// 1.44 s, both with B-frames: each boundary falls on the first frame
// presented at or after the chapter's time, counted from the first frame;
// a chapter past the end of the video closes at its end and the later ones
// are left out.
TEST(ChapterBoundaries, FollowPresentationTimeWithBFrames)
{
    vltest::TempDir dir;
    const QString mp4 = dir.path("bframes.mp4");
    const QString ts = dir.path("bframes.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=5:s=320x240:r=25", "-c:v", "libx264", "-bf", "3",
                                "-pix_fmt", "yuv420p", mp4}));
    ASSERT_TRUE(vltest::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=d=5:s=320x240:r=25", "-c:v", "mpeg2video", "-bf", "2", "-g", "12", ts}));

    const struct {
        const char *name;
        QString source;
        QByteArray chapters;
        QList<ChapterSpan> expected;
    } cases[] = {
        {"remux", mp4, "00:00:00.000 One\n00:00:01.970 Two\n00:00:04.000 Three\n", {{0, 2}, {2, 4}, {4, 5}}},
        {"encode", ts, "00:00:00.000 One\n00:00:01.970 Two\n00:00:04.000 Three\n", {{0, 2}, {2, 4}, {4, 5}}},
        {"past the end", mp4, "00:00:00.000 One\n00:00:02.000 Two\n00:00:07.000 Three\n", {{0, 2}, {2, 5}}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString chapters = dir.path(QStringLiteral("chapters%1.txt").arg(n));
        const QString output = dir.path(QStringLiteral("out%1.m4v").arg(n++));
        QFile file(chapters);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.chapters);
        file.close();
        const vltest::ProcessResult r =
            vltest::runTool({"convert", "--preset", "VLPresetPassthrough", "--chapters", chapters, c.source, output});
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
        const QList<ChapterSpan> spans = chapterSpans(output);
        ASSERT_EQ(spans.size(), c.expected.size());
        for (qsizetype i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].start, c.expected[i].start, 0.001) << i;
            EXPECT_NEAR(spans[i].end, c.expected[i].end, 0.001) << i;
        }
    }
}
