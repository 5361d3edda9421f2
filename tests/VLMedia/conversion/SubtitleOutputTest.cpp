/*
 * Converts subtitle cues to timed text samples and compares their times and bytes. A sample is a
 * two-byte big-endian byte count, the UTF-8 text, then optional style and text box atoms. The
 * fixture writes a subtitle file, opens it as a movie and prepares the source and destination
 * tracks; cues then come from that file or are built by hand to get orders and durations a file
 * would not give. The output must cover the timeline from zero, so gaps become empty samples and a
 * short empty one closes it.
 */
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/metadata/VLSubtitleTextDetector.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/conversion/VLTrackReaderSubtitleOutput.h>

#include <QFile>

#include <gtest/gtest.h>

using namespace outputtest;

namespace {

struct SubtitleFixture {
    // Declared first so that it is destroyed last, after the movie opened from a file inside it.
    vltest::TempDir dir;
    VLMovieRef movie;
    VLTrackRef track;
    std::shared_ptr<VLSubtitleTrack> destination;
    QString path;

    // Must succeed before output() or convert() is used, since both need the tracks it sets. It
    // returns false on a short write or when the file yields no subtitle track.
    bool make(const QString &name, const QByteArray &contents, bool obey = false)
    {
        path = dir.path(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return false;
        // Closing flushes the contents to disk before the movie reader opens the same path.
        file.close();
        movie = openMovie(path);
        track = firstTrack(movie, VLTrack::MediaType::Subtitle);
        auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track);
        if (!subtitle)
            return false;
        subtitle->setObeySubtitleFormatting(obey);
        subtitle->setWidth(1920);
        subtitle->setHeight(1080);
        destination = std::dynamic_pointer_cast<VLSubtitleTrack>(subtitle->copy());
        destination->setWidth(1920);
        destination->setHeight(1080);
        return true;
    }

    std::shared_ptr<VLTrackReaderSubtitleOutput> output() const
    {
        return std::make_shared<VLTrackReaderSubtitleOutput>(source(track, MediaType::Subtitle), destination);
    }
    std::vector<VLSampleBufferRef> convert() const { return run(output(), readSamples(path, track->streamIndex())); }
};

// The duration is a VLTime and not milliseconds because the closing sample of an ASS track lasts
// 1/100 s.
struct Expected {
    int64_t pts;
    VLTime duration;
    QByteArray data;
};

// The size check leaves this helper before the loop can index past the shorter list; the calling
// test still carries on.
void expectTimeline(const std::vector<VLSampleBufferRef> &samples, const std::vector<Expected> &expected)
{
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i]->presentationTimeStamp(), ms(expected[i].pts));
        EXPECT_EQ(samples[i]->duration(), expected[i].duration);
        EXPECT_FALSE(samples[i]->decodeTimeStamp().isValid());
        EXPECT_EQ(samples[i]->data(), expected[i].data);
    }
}

VLSampleBufferRef cue(const QByteArray &text, int64_t start, int64_t duration)
{
    // The timing order is duration, presentation, decode. A valid decode time goes in, so
    // expectTimeline's check that none comes out means something.
    return VLSampleBuffer::create(text, {ms(duration), ms(start), ms(start)}, nullptr);
}

const QByteArray Empty(2, '\0');

} // namespace

TEST(TimedTextSubtitleOutput, SubRipCuesCoverTheTimeline)
{
    SubtitleFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.srt"), "1\n00:00:05,000 --> 00:00:07,000\nHello\n\n"
                                                       "2\n00:00:09,000 --> 00:00:10,000\nWorld\n\n"));
    // The gaps 0 to 5000 and 7000 to 9000 become empty samples, and a 1 ms one follows the last
    // cue. Byte counts are passed explicitly because the data starts with a zero byte.
    expectTimeline(fixture.convert(), {{0, ms(5000), Empty},
                                       {5000, ms(2000), QByteArray("\x00\x05Hello", 7)},
                                       {7000, ms(2000), Empty},
                                       {9000, ms(1000), QByteArray("\x00\x05World", 7)},
                                       {10000, ms(1), Empty}});
}

TEST(TimedTextSubtitleOutput, OverlapsAreShortenedAndLateCuesDropped)
{
    SubtitleFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.srt"), "1\n00:00:05,000 --> 00:00:07,000\nA\n\n"));
    vltest::LogCapture log;
    const auto output = fixture.output();
    // B starts at 6000 while A would last until 7000, so A is cut to 1000 ms. The cue at 4000 then
    // lies behind B and is dropped. B ends at 8000, where C starts, so no empty sample comes
    // between them.
    const std::vector<VLSampleBufferRef> samples =
        run(output, {cue("A", 5000, 2000), cue("B", 6000, 2000), cue("late", 4000, 500), cue("C", 8000, 1000)});
    // The literals are split because A, B and C are hex digits and would otherwise be read as part
    // of the \x01 escape.
    expectTimeline(samples, {{0, ms(5000), Empty},
                             {5000, ms(1000), QByteArray("\x00\x01" "A", 3)},
                             {6000, ms(2000), QByteArray("\x00\x01" "B", 3)},
                             {8000, ms(1000), QByteArray("\x00\x01" "C", 3)},
                             {9000, ms(1), Empty}});
    EXPECT_TRUE(log.contains(QStringLiteral("Ignoring late subtitle sample")));
}

TEST(TimedTextSubtitleOutput, HeldSampleWithoutDurationAtTheEndTakesThePreviousOne)
{
    SubtitleFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.srt"), "1\n00:00:01,000 --> 00:00:02,000\nA\n\n"));
    // No later cue can bound B, so it takes A's 500 ms and ends at 2000.
    const std::vector<VLSampleBufferRef> samples =
        run(fixture.output(), {cue("A", 1000, 500), VLSampleBuffer::create("B", {VLTime::invalid(), ms(1500), ms(1500)},
                                                                             nullptr)});
    expectTimeline(samples, {{0, ms(1000), Empty},
                             {1000, ms(500), QByteArray("\x00\x01" "A", 3)},
                             {1500, ms(500), QByteArray("\x00\x01" "B", 3)},
                             {2000, ms(1), Empty}});
}

TEST(TimedTextSubtitleOutput, AssOverridesBecomeStylesAndTextBoxes)
{
    const QByteArray script = "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
                              "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                              "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
                              "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                              "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
                              "1,2,0,2,10,10,10,1\n\n"
                              "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                              "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hi{\\i0} there\n"
                              "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,{\\an5}Mid\n";
    // The atom size 0x22 is 34 bytes: 8 of header, 2 of record count and two 12-byte records, one
    // for characters 0 to 2 in italics and one for 2 to 8 without.
    const QByteArray italic = QByteArray("\x00\x08Hi there\x00\x00\x00\x22styl\x00\x02", 20)
                              + QByteArray("\x00\x00\x00\x02\x00\x01\x02\x18\xFF\xFF\xFF\xFF", 12)
                              + QByteArray("\x00\x02\x00\x08\x00\x01\x00\x18\xFF\xFF\xFF\xFF", 12);
    const QByteArray mid = QByteArray("\x00\x03Mid", 5);
    // Top 360, left 640, bottom 720, right 1280: the middle third of the 1920x1080 frame in both
    // directions, for {\an5}. It is expected only when formatting is obeyed, while the italics
    // stay in both cases.
    const QByteArray box = QByteArray("\x00\x00\x00\x10tbox\x01\x68\x02\x80\x02\xD0\x05\x00", 16);
    for (const bool obey : {true, false}) {
        SCOPED_TRACE(obey);
        SubtitleFixture fixture;
        ASSERT_TRUE(fixture.make(QStringLiteral("in.ass"), script, obey));
        expectTimeline(fixture.convert(), {{0, ms(1000), Empty},
                                           {1000, ms(1000), italic},
                                           {2000, ms(1000), obey ? mid + box : mid},
                                           {3000, VLTime::make(1, 100), Empty}});
    }
}

TEST(TimedTextSubtitleOutput, WebVTTAndLatin1SubRip)
{
    SubtitleFixture vtt;
    ASSERT_TRUE(vtt.make(QStringLiteral("in.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<i>Hi</i> there\n\n"));
    const std::vector<VLSampleBufferRef> samples = vtt.convert();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_TRUE(samples[1]->data().startsWith(QByteArray("\x00\x08Hi there\x00\x00\x00\x22styl", 16)));

    // Text in the destination's encoding is re-encoded to UTF-8.
    SubtitleFixture latin1;
    ASSERT_TRUE(latin1.make(QStringLiteral("in.srt"), "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n\n"));
    latin1.destination->setEncoding(5);
    const std::vector<VLSampleBufferRef> converted =
        run(latin1.output(), {cue("Caf\xE9", 1000, 1000)});
    ASSERT_EQ(converted.size(), 3u);
    // The prefix counts bytes, not characters: the four letters take five bytes in UTF-8.
    EXPECT_EQ(converted[1]->data(), QByteArray("\x00\x05", 2) + QByteArray("Café"));

    // A re-encoding that shortens the text still makes one sample of the
    // whole cue.
    latin1.destination->setEncoding(VLSubtitleTextDetector::encodingForCharset(QStringLiteral("UTF-16LE")));
    const QString hello = QStringLiteral("Hello");
    // Ten bytes go in and five come out. The explicit size matters because every second byte is
    // zero, and utf16() gives host byte order, which is UTF-16LE only on a little-endian machine.
    const std::vector<VLSampleBufferRef> wide = run(
        latin1.output(),
        {cue(QByteArray(reinterpret_cast<const char *>(hello.utf16()), hello.size() * 2), 1000, 1000)});
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[1]->data(), QByteArray("\x00\x05Hello", 7));
}

TEST(TimedTextSubtitleOutput, DecoderThatCannotBeOpenedFailsWithoutCrashing)
{
    vltest::LogCapture log;
    auto track = std::make_shared<VLSubtitleTrack>();
    track->setCodec_id(0);
    auto output = std::make_shared<VLTrackReaderSubtitleOutput>(source(track, MediaType::Subtitle), track);
    EXPECT_FALSE(output->decoderError().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find decoder for")));
    // With no decoder the cue yields no sample, yet the output still reports that it has finished.
    EXPECT_TRUE(run(output, {cue("A", 0, 1000)}).empty());
    EXPECT_TRUE(output->finished());
}
