// The check of a subtitle file's cue times where they enter: cues outside
// the movie are dropped, cues reaching over its start or end are cut there.
#include <VLMedia/reading/VLSubtitleCueCheck.h>

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The timescale is 1000, so cueMilliseconds(70000) is 70 s.
VLTime cueMilliseconds(int64_t value)
{
    return VLTime::make(value, 1000);
}

} // namespace

// Each row runs one cue through check(), which answers whether the cue is kept and cuts the timing
// it is given in place.
TEST(SubtitleCueCheckTest, CuesOutsideTheMovieAreDroppedAndOverItsEndsCut)
{
    // The limit is 70000 ms in every row. A cue from -1000 lasting 3000 ends at 2000, so 0 to 2000
    // remains; one from 69000 lasting 5000 would end at 74000 and keeps 1000. A cue ending exactly
    // at 0 has nothing left inside the movie and is dropped. The kept values of dropped rows are
    // not read.
    const struct {
        const char *name;
        int64_t start, duration; // ms
        bool kept;
        int64_t keptStart, keptDuration;
    } cases[] = {
        {"inside", 1000, 500, true, 1000, 500},
        {"ends before the start", -5000, 1000, false, 0, 0},
        {"ends at the start", -1000, 1000, false, 0, 0},
        {"reaches over the start", -1000, 3000, true, 0, 2000},
        {"starts after the limit", 70001, 1000, false, 0, 0},
        {"starts ages after the limit", int64_t(1) << 60, 1000, false, 0, 0},
        {"reaches over the limit", 69000, 5000, true, 69000, 1000},
        {"lasts ages", 1000, int64_t(1) << 62, true, 1000, 69000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VLSubtitleCueCheck check(QString(), QStringLiteral("film.srt"), cueMilliseconds(70000));
        // The order is duration, presentation stamp, decode stamp. Both stamps start out equal,
        // and a cut at the start has to move both.
        VLSampleTimingInfo timing{cueMilliseconds(c.duration), cueMilliseconds(c.start), cueMilliseconds(c.start)};
        ASSERT_EQ(check.check(timing, -1), c.kept);
        // The timing of a dropped cue is left unchecked; only the answer counts.
        if (!c.kept)
            continue;
        EXPECT_EQ(VLTime::compare(timing.presentationTimeStamp, cueMilliseconds(c.keptStart)), 0)
            << timing.presentationTimeStamp.seconds();
        EXPECT_EQ(VLTime::compare(timing.decodeTimeStamp, cueMilliseconds(c.keptStart)), 0);
        EXPECT_EQ(VLTime::compare(timing.duration, cueMilliseconds(c.keptDuration)), 0) << timing.duration.seconds();
    }

    // Without a limit only the start bounds the cues.
    VLSubtitleCueCheck unbounded(QString(), QStringLiteral("film.srt"), VLTime::invalid());
    // The same start is dropped in the table above, where there is a limit.
    VLSampleTimingInfo far{cueMilliseconds(1000), cueMilliseconds(int64_t(1) << 60), cueMilliseconds(int64_t(1) << 60)};
    EXPECT_TRUE(unbounded.check(far, -1));
    // This cue ends at -1000 ms, still before the start.
    VLSampleTimingInfo before{cueMilliseconds(1000), cueMilliseconds(-2000), cueMilliseconds(-2000)};
    EXPECT_FALSE(unbounded.check(before, -1));
}

TEST(SubtitleCueCheckTest, WarningsNameTheCuesLine)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("film.vtt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray text = "WEBVTT\r\n\r\nintro\r\n00:00:01.000 --> 00:00:02.000\r\nHello\r\n\r\n"
                            "99:00:00.000 --> 99:00:01.000\r\nFar\r\nstill far\r\n\r\n";
    file.write(text);
    file.close();
    vltest::LogCapture log;

    // Positions of the timing lines, as the SubRip and ASS readers give them.
    VLSubtitleCueCheck atTimingLines(path, QStringLiteral("film.vtt"), cueMilliseconds(10000));
    // 99 hours are 356400000 ms, far past the limit of 10000 ms.
    VLSampleTimingInfo far{cueMilliseconds(1000), cueMilliseconds(99 * 3600000), cueMilliseconds(99 * 3600000)};
    EXPECT_FALSE(atTimingLines.check(far, text.indexOf("99:00")));
    EXPECT_TRUE(log.contains(QStringLiteral("Dropping the subtitle at line 7 of film.vtt")));

    // Positions past each cue's block, as FFmpeg's WebVTT reader gives them.
    VLSubtitleCueCheck afterCues(path, QStringLiteral("film.vtt"), cueMilliseconds(10000), true);
    // The cue ends at -4000 ms and is dropped for that, whatever the text says; only the position
    // passed to check() ties it to a line.
    VLSampleTimingInfo first{cueMilliseconds(1000), cueMilliseconds(-5000), cueMilliseconds(-5000)};
    EXPECT_FALSE(afterCues.check(first, text.indexOf("Hello") + 7));
    EXPECT_TRUE(log.contains(QStringLiteral("Dropping the subtitle at line 4 of film.vtt"))) << log.messages().join('\n').toStdString();
    far = {cueMilliseconds(1000), cueMilliseconds(99 * 3600000), cueMilliseconds(99 * 3600000)};
    // The end of the file lies past both text lines and the blank line of the last cue.
    EXPECT_FALSE(afterCues.check(far, text.size()));
    // One warning comes from each of the two checks, so neither warned twice about this cue.
    EXPECT_EQ(log.messages().filter(QStringLiteral("line 7 of film.vtt")).size(), 2);
}
