/*
 * Feeds hand-made subtitle cues through VLTrackReaderRawSubtitleOutput and checks that they come
 * out as an unbroken timeline: gaps become empty cues, overlaps are trimmed and cues that come too
 * late are dropped. cue() builds the input, repair() runs it through a new output, and
 * expectTimings() compares start, duration and emptiness in milliseconds. The last test connects
 * such an output to the TX3G muxer input and checks the track it creates.
 */
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/conversion/VLMuxerRawTX3GInput.h>
#include <VLMedia/conversion/VLTrackReaderRawSubtitleOutput.h>
#include <VLMedia/mp4/File.h>

#include <gtest/gtest.h>

using namespace outputtest;

namespace {

std::shared_ptr<VLSubtitleTrack> subtitleTrack(int32_t timescale)
{
    auto track = std::make_shared<VLSubtitleTrack>();
    track->setNaturalTimeScale(timescale);
    track->setWidth(640);
    track->setHeight(96);
    return track;
}

VLSampleBufferRef cue(VLTime start, VLTime duration)
{
    // The payload is a two-byte big-endian text length, here 1, followed by the text "x". The
    // explicit size 3 is needed because the literal starts with a zero byte, at which a plain C
    // string would end.
    return VLSampleBuffer::create(QByteArray("\x00\x01x", 3), {duration, start, start}, nullptr);
}

std::vector<VLSampleBufferRef> repair(const std::vector<VLSampleBufferRef> &samples, int32_t timescale = 1000)
{
    auto output = std::make_shared<VLTrackReaderRawSubtitleOutput>(source(nullptr, MediaType::Subtitle),
                                                                   subtitleTrack(timescale));
    return run(output, samples);
}

struct Timing {
    int64_t start;
    int64_t duration;
    bool empty;
};

void expectTimings(const std::vector<VLSampleBufferRef> &samples, const std::vector<Timing> &expected)
{
    // The fatal check comes first because the loop indexes expected by the position in samples.
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i]->presentationTimeStamp(), ms(expected[i].start));
        EXPECT_EQ(samples[i]->duration(), ms(expected[i].duration));
        // An empty cue is a text length of zero and nothing else, so it is exactly two zero bytes.
        EXPECT_EQ(samples[i]->data() == QByteArray(2, '\0'), expected[i].empty);
        // Filler cues carry no decode time, while cues that came from the input must still have a
        // valid one.
        EXPECT_EQ(samples[i]->decodeTimeStamp().isValid(), !expected[i].empty);
    }
}

} // namespace

TEST(TimedTextRawSubtitleOutput, GapsAreFilledAndOverlapsRepaired)
{
    vltest::LogCapture log;
    // The first cue starts at 2500, so a filler covers 0 to 2500. The third runs from 4000 to 6000
    // but the second ends at 5000, so it is cut to 5000 with duration 1000. The fourth would end
    // at 5000, before the 6000 already reached, and is dropped.
    expectTimings(repair({cue(ms(2500), ms(1000)), cue(ms(3500), ms(1500)), cue(ms(4000), ms(2000)),
                          cue(ms(4000), ms(1000))}),
                  {{0, 2500, true}, {2500, 1000, false}, {3500, 1500, false}, {5000, 1000, false}});
    EXPECT_TRUE(log.contains(QStringLiteral("Adjusting start of Subtitle")));
    EXPECT_TRUE(log.contains(QStringLiteral("Ignoring late Subtitle")));
}

TEST(TimedTextRawSubtitleOutput, TimesAreConvertedRoundingHalfAwayFromZero)
{
    // 1/600 s units: 301 -> 501.67 ms, 3 -> 5 ms.
    const std::vector<VLSampleBufferRef> samples =
        repair({cue(VLTime::make(301, 600), VLTime::make(3, 600)), cue(VLTime::make(304, 600), VLTime::make(1, 600))});
    // The second cue starts at 304/600 s = 506.67 ms, which becomes 507, and its 1.67 ms become 2.
    // The first ends at 502 + 5 = 507, so rounding opens no gap and no second filler is expected.
    expectTimings(samples, {{0, 502, true}, {502, 5, false}, {507, 2, false}});
}

TEST(TimedTextRawSubtitleOutput, TX3GInputCreatesTheTextTrack)
{
    vltest::TempDir dir;
    auto file = vl::mp4::File::create(dir.path(QStringLiteral("out.mp4")));
    ASSERT_TRUE(file);
    auto destination = subtitleTrack(1000);
    auto output = std::make_shared<VLTrackReaderRawSubtitleOutput>(source(nullptr, MediaType::Subtitle), destination);
    VLMuxerRawTX3GInput input(output, destination);
    VLError error;
    // Creating the track in the file also writes its id back to the destination track, which the
    // checks below read from both sides.
    ASSERT_TRUE(input.initWritingToFileHandle(file.get(), &error)) << error.description().toStdString();
    EXPECT_NE(destination->trackID(), 0);
    EXPECT_EQ(input.destinationTrackID(), uint32_t(destination->trackID()));
    EXPECT_EQ(file->trackType(uint32_t(destination->trackID())), QByteArray("sbtl"));

    // A track that cannot be created reports -13011 with the track id 0.
    VLMuxerRawTX3GInput failing(output, subtitleTrack(1000));
    // A null file handle is what makes the creation fail here.
    EXPECT_FALSE(failing.initWritingToFileHandle(nullptr, &error));
    EXPECT_EQ(error.code(), VLMediaErrorInvalidPersistentTrackID);
    EXPECT_EQ(error.userInfo().value(QString::fromLatin1(VLPersistentTrackIDKey)).toInt(), 0);
}
