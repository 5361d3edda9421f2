#include "ConversionTestDoubles.h"

#include "TestSupport.h"

#include <VLMedia/conversion/VLSync.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

using namespace convtest;

namespace {

// One track as the synchroniser sees it: its reader output and a muxer input
// that records what is appended.
struct Track {
    std::shared_ptr<TestReaderOutput> output;
    std::shared_ptr<TestMuxerInput> input;

    bool feed(VLSync &sync, const VLSampleBufferRef &sample) { return sync.processSample(sample, *output, *input); }
    std::vector<VLSampleTimingInfo> appended()
    {
        std::vector<VLSampleTimingInfo> timings;
        for (const VLSampleBufferRef &sample : input->received())
            timings.push_back(sample->timing());
        return timings;
    }
};

Track makeTrack(MediaType type, std::shared_ptr<TestReaderOutput> output = nullptr)
{
    if (!output)
        output = std::make_shared<TestReaderOutput>(source(type));
    return {output, std::make_shared<TestMuxerInput>(output, type, 1, false)};
}

std::vector<double> starts(const std::vector<VLSampleTimingInfo> &timings)
{
    std::vector<double> result;
    for (const VLSampleTimingInfo &timing : timings)
        result.push_back(timing.presentationTimeStamp.seconds());
    return result;
}

class ConversionSyncTest : public ::testing::Test {
protected:
    VLSync sync;
    vltest::LogCapture log;
};

} // namespace

// The movie reader has put every track on one timeline: a video that starts
// at 10 s is written at 10 s (its input gives it an empty edit), nothing is
// pulled to zero.
TEST_F(ConversionSyncTest, VideoKeepsItsTimesAndHoldsOneSample)
{
    Track video = makeTrack(MediaType::Video);
    sync.addOutput(*video.output);
    for (int64_t pts : {10000, 10040, 10080})
        EXPECT_TRUE(video.feed(sync, sampleMs(pts)));

    const auto appended = video.appended();
    ASSERT_EQ(appended.size(), 2u); // the last one is held
    EXPECT_EQ(appended[0].presentationTimeStamp, ms(10000));
    EXPECT_EQ(appended[0].decodeTimeStamp, ms(10000));
    EXPECT_EQ(appended[1].presentationTimeStamp, ms(10040));
    EXPECT_TRUE(log.contains(QStringLiteral("sync: first pts is ")));

    EXPECT_TRUE(video.feed(sync, nullptr));
    EXPECT_EQ(starts(video.appended()), (std::vector<double>{10, 10.04, 10.08}));
    EXPECT_EQ(video.output->cur(), nullptr);
}

TEST_F(ConversionSyncTest, VideoThatDoesNotAdvanceIsDroppedAndLoggedOnceWhenItMovesOn)
{
    Track video = makeTrack(MediaType::Video);
    for (int64_t pts : {0, 40, 40, 40, 80})
        video.feed(sync, sampleMs(pts));
    video.feed(sync, nullptr);

    EXPECT_EQ(starts(video.appended()), (std::vector<double>{0, 0.04, 0.08}));
    const QStringList lines = log.messages().filter(QStringLiteral("sync: video time didn't advance"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("dropped 2 frames")));
    EXPECT_EQ(video.output->drop_count(), 0u);
    EXPECT_FALSE(video.output->first_drop().isValid());
}

TEST_F(ConversionSyncTest, VideoDurationsThatAreNotPositive)
{
    Track video = makeTrack(MediaType::Video,
                            std::make_shared<TestReaderOutput>(source(MediaType::Video, 1, ms(40))));
    video.feed(sync, sample(ms(0), VLTime::invalid(), ms(0)));
    video.feed(sync, sample(ms(40), ms(0), ms(40)));
    EXPECT_FALSE(log.contains(QStringLiteral("sync: invalid video duration")));
    video.feed(sync, sample(ms(80), ms(0), ms(80)));
    video.feed(sync, nullptr);

    const auto appended = video.appended();
    ASSERT_EQ(appended.size(), 3u);
    EXPECT_FALSE(appended[0].duration.isValid()); // invalid counts as positive: written as it is
    EXPECT_EQ(appended[1].duration, ms(0));
    EXPECT_EQ(appended[2].duration, ms(40)); // the last one takes the track's average
    EXPECT_EQ(log.messages().filter(QRegularExpression(QStringLiteral("^sync: invalid video duration .*, next "))).size(), 1);
    EXPECT_EQ(log.messages().filter(QStringLiteral("sync: invalid video duration for last sample")).size(), 1);
}

struct AudioCase {
    const char *name;
    bool canMakeSilence;
    std::vector<int64_t> in;        // presentation times, 20 ms each, on the output timeline
    std::vector<double> out;        // where the appended samples start
    std::vector<bool> silent;       // which of them are fill
    const char *logged;
    int64_t duration = 20;          // of each incoming sample; the silence lasts 20 ms
};

TEST_F(ConversionSyncTest, AudioIsLaidWithoutGaps)
{
    const std::vector<AudioCase> cases = {
        {"10 ms early is written where the track stands", true, {0, 10}, {0, 0.02}, {false, false}, nullptr},
        {"20 ms early is dropped", true, {0, 20, 0, 40}, {0, 0.02, 0.04}, {false, false, false},
         "sync: audio 0x1 time went backwards"},
        {"a 69 ms gap is not filled", true, {0, 89}, {0, 0.02}, {false, false}, nullptr},
        {"a 70 ms gap is filled with silence", true, {0, 90}, {0, 0.02, 0.04, 0.06, 0.08},
         {false, true, true, true, false}, "sync: adding"},
        {"a first sample at 100 ms gets 100 ms of silence", true, {100}, {0, 0.02, 0.04, 0.06, 0.08, 0.1},
         {true, true, true, true, true, false}, "sync: adding"},
        {"without silence the sample itself fills", false, {100}, {0, 0.02, 0.04, 0.06, 0.08, 0.1},
         {false, false, false, false, false, false}, "sync: duplicating"},
        {"a long sample after a gap is filled up to half a silence", true, {100}, {0, 0.02, 0.04, 0.06, 0.08, 0.1},
         {true, true, true, true, true, false}, "sync: adding", 96},
        {"a long sample fills with itself up to half its length", false, {100}, {0, 0.096},
         {false, false}, "sync: duplicating", 96},
    };
    for (const AudioCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        log.clear();
        VLSync audioSync;
        std::shared_ptr<TestReaderOutput> output = testCase.canMakeSilence
            ? std::make_shared<TestSilenceOutput>(source(MediaType::Audio))
            : std::make_shared<TestReaderOutput>(source(MediaType::Audio));
        Track audio = makeTrack(MediaType::Audio, output);
        for (int64_t pts : testCase.in)
            EXPECT_TRUE(audio.feed(audioSync, sample(ms(pts), ms(testCase.duration))));

        const auto appendedSamples = audio.input->received();
        EXPECT_EQ(starts(audio.appended()), testCase.out);
        std::vector<bool> silent;
        for (const VLSampleBufferRef &appended : appendedSamples) {
            silent.push_back(appended->data() == "silence");
            EXPECT_FALSE(appended->decodeTimeStamp().isValid());
        }
        EXPECT_EQ(silent, testCase.silent);
        if (testCase.canMakeSilence) {
            const int expectedSilences = int(std::count(testCase.silent.begin(), testCase.silent.end(), true));
            EXPECT_EQ(static_cast<TestSilenceOutput &>(*output).silences, expectedSilences ? 1 : 0);
        }
        EXPECT_EQ(audio.output->next_start(), ms(int64_t(testCase.out.back() * 1000 + 0.5) + testCase.duration));
        if (testCase.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(testCase.logged)));
        }
    }
}

// The silence filled into a track is held to the bound over the whole
// conversion, however many gaps it comes in: the gap that would take it past
// is joined (later samples move back by it) and kept for the job to tell.
TEST_F(ConversionSyncTest, SilenceFilledInAllIsBoundedAndGapsPastItAreJoined)
{
    const auto seconds = [](int64_t value) { return VLTime::make(value, 1); };
    Track audio = makeTrack(MediaType::Audio);
    // 10 s samples, filled by copies of themselves: 3000 s filled; 3000 s
    // joined; 600 s filled, reaching the hour; 10 s joined.
    for (int64_t pts : {0, 3010, 6020, 6030, 6640, 6660})
        EXPECT_TRUE(audio.feed(sync, sample(seconds(pts), seconds(10))));

    const auto appended = audio.appended();
    ASSERT_FALSE(appended.empty());
    EXPECT_EQ(appended.back().presentationTimeStamp.seconds(), 3650);
    EXPECT_EQ(audio.output->next_start().seconds(), 3660);
    EXPECT_EQ(appended.size(), 1u + 300 + 1 + 1 + 1 + 60 + 1 + 1);

    const QList<VLTimelineBound::Correction> corrections = sync.silenceCorrections();
    ASSERT_EQ(corrections.size(), 1);
    EXPECT_EQ(corrections[0].joins, 2);
    EXPECT_EQ(corrections[0].joined.seconds(), 3010);
    EXPECT_EQ(corrections[0].longest.seconds(), 3000);
    EXPECT_EQ(corrections[0].firstAt.seconds(), 3020);
    EXPECT_EQ(log.messages().filter(QStringLiteral("sync: audio 0x1 has gaps past")).size(), 2);
}

// Whichever starts first, neither waits for the other and each keeps its
// start: video that starts 2 s after the audio is written at 2 s; audio that
// starts 2 s after the video gets 2 s of silence in front.
TEST_F(ConversionSyncTest, AudioAndVideoKeepTheirStartsRelativeToEachOther)
{
    const struct {
        const char *name;
        int64_t videoStart;
        int64_t audioStart;
        double firstVideo;
        int silences;
    } cases[] = {
        {"video 2 s after the audio", 2000, 0, 2.0, 0},
        {"audio 2 s after the video", 0, 2000, 0.0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VLSync both;
        Track video = makeTrack(MediaType::Video);
        Track audio = makeTrack(MediaType::Audio, std::make_shared<TestSilenceOutput>(source(MediaType::Audio)));
        both.addOutput(*video.output);
        both.addOutput(*audio.output);
        // The audio comes first, as it does in the file when it starts first;
        // with no other thread about, a wait for the video would never end.
        EXPECT_TRUE(audio.feed(both, sample(ms(c.audioStart), ms(20))));
        EXPECT_TRUE(audio.feed(both, sample(ms(c.audioStart + 20), ms(20))));
        for (int64_t pts : {c.videoStart, c.videoStart + 40})
            EXPECT_TRUE(video.feed(both, sampleMs(pts)));
        EXPECT_TRUE(video.feed(both, nullptr));

        EXPECT_EQ(starts(video.appended()), (std::vector<double>{c.firstVideo, c.firstVideo + 0.04}));
        const auto heard = audio.input->received();
        ASSERT_EQ(heard.size(), size_t(c.silences + 2));
        EXPECT_EQ(int(std::count_if(heard.begin(), heard.end(),
                                    [](const VLSampleBufferRef &s) { return s->data() == "silence"; })),
                  c.silences);
        EXPECT_EQ(heard[size_t(c.silences)]->presentationTimeStamp(), ms(c.audioStart));
    }
}

TEST_F(ConversionSyncTest, SubtitlesAreReleasedWithTheVideoThatPassesThem)
{
    Track video = makeTrack(MediaType::Video);
    Track subtitles = makeTrack(MediaType::Subtitle);
    sync.addOutput(*video.output);
    sync.addOutput(*subtitles.output);

    video.feed(sync, sampleMs(10000));
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(10150), ms(1000))));
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(10050), ms(500))));
    EXPECT_TRUE(subtitles.feed(sync, nullptr));
    EXPECT_EQ(sync.subtitleQueueCount(), 2u);

    video.feed(sync, sampleMs(10040)); // writes 10
    video.feed(sync, sampleMs(10080)); // writes 10.04: not yet at 10.05
    EXPECT_TRUE(subtitles.appended().empty());
    video.feed(sync, sampleMs(10120)); // writes 10.08: releases 10.05
    auto released = subtitles.input->received();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]->presentationTimeStamp(), ms(10050));
    EXPECT_EQ(released[0]->decodeTimeStamp(), ms(10050));
    EXPECT_EQ(released[0]->duration(), ms(500));
    EXPECT_FALSE(released[0]->attachment(QString::fromLatin1(VLSampleAttachmentKeyMuxer)).isValid());
    EXPECT_EQ(subtitles.input->endMarks(), 0);

    for (int64_t pts : {10160, 10200})
        video.feed(sync, sampleMs(pts));
    EXPECT_EQ(starts(subtitles.appended()), (std::vector<double>{10.05, 10.15}));
    EXPECT_EQ(sync.subtitleQueueCount(), 0u);
}

// A video output that ends without a sample leaves its cues to their own
// channels: the queued one is written when the video ends, a later one at
// once.
TEST_F(ConversionSyncTest, VideoThatEndsEmptyLeavesTheCuesToTheirChannels)
{
    Track video = makeTrack(MediaType::Video);
    Track subtitles = makeTrack(MediaType::Subtitle);
    sync.addOutput(*video.output);
    sync.addOutput(*subtitles.output);

    EXPECT_TRUE(subtitles.feed(sync, sample(ms(2000), ms(500))));
    EXPECT_EQ(sync.subtitleQueueCount(), 1u);
    EXPECT_TRUE(video.feed(sync, nullptr));
    EXPECT_EQ(starts(subtitles.appended()), (std::vector<double>{2.0}));
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(3000), ms(500))));
    EXPECT_EQ(starts(subtitles.appended()), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(sync.subtitleQueueCount(), 0u);
}

TEST_F(ConversionSyncTest, SubtitlesTheVideoNoLongerPassesAreStillWritten)
{
    Track video = makeTrack(MediaType::Video);
    Track subtitles = makeTrack(MediaType::Subtitle);
    Track other = makeTrack(MediaType::Subtitle);
    sync.addOutput(*video.output);
    sync.addOutput(*subtitles.output);
    sync.addOutput(*other.output);

    for (int64_t pts : {0, 40, 80})
        video.feed(sync, sampleMs(pts));
    // Behind the video (it has written 0 and 40 and holds 80) and after its
    // last sample: the end of the video writes both.
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(20), ms(500))));
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(1000), ms(0))));
    EXPECT_TRUE(video.feed(sync, nullptr));
    EXPECT_EQ(starts(subtitles.appended()), (std::vector<double>{0.02, 1.0}));
    EXPECT_EQ(sync.subtitleQueueCount(), 0u);

    // Cues arriving after the video ended go straight to their own input.
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(1500), ms(500))));
    EXPECT_TRUE(other.feed(sync, sample(ms(1200), ms(500))));
    EXPECT_TRUE(subtitles.feed(sync, sample(ms(2000), ms(0))));
    EXPECT_TRUE(subtitles.feed(sync, nullptr));
    EXPECT_EQ(starts(subtitles.appended()), (std::vector<double>{0.02, 1.0, 1.5, 2.0}));
    EXPECT_EQ(starts(other.appended()), (std::vector<double>{1.2}));
    EXPECT_EQ(sync.subtitleQueueCount(), 0u);
    for (const VLSampleBufferRef &cue : subtitles.input->received())
        EXPECT_FALSE(cue->attachment(QString::fromLatin1(VLSampleAttachmentKeyMuxer)).isValid());
}

TEST_F(ConversionSyncTest, RefusedAppendStopsTheChannel)
{
    Track video = makeTrack(MediaType::Video);
    Track audio = makeTrack(MediaType::Audio);
    auto writer = std::make_shared<TestWriter>();
    VLDispatchGroup muxerGroup;
    video.input->startProcessingOnGroup(muxerGroup, writer);
    audio.input->startProcessingOnGroup(muxerGroup, writer);

    EXPECT_TRUE(video.feed(sync, sampleMs(0)));
    EXPECT_TRUE(video.feed(sync, sampleMs(40)));
    EXPECT_TRUE(audio.feed(sync, sample(ms(0), ms(20))));
    writer->accepting = false;
    EXPECT_FALSE(video.feed(sync, sampleMs(80)));
    EXPECT_FALSE(audio.feed(sync, sample(ms(20), ms(20))));
    EXPECT_TRUE(video.feed(sync, nullptr)); // the end itself is never refused
    video.input->markAsFinished();
    audio.input->markAsFinished();
    EXPECT_TRUE(muxerGroup.wait(vltest::remainingMs()));
}
