/*
 * Runs whole conversion channels on real threads: a producer thread feeds a reader output, the
 * channel passes the samples through an optional synchroniser to a muxer input, and that input
 * hands them to a test writer. A null sample ends the stream, and completion must follow exactly
 * once. Tests that start the muxer wait on its dispatch group before reading the counters. Other
 * cases disturb the flow with an empty stream, a cancel, a refusing writer or no synchroniser.
 */
#include "ConversionTestDoubles.h"
#include "TestSupport.h"

#include <VLMedia/conversion/VLSampleBufferChannel.h>
#include <VLMedia/conversion/VLSync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace convtest;

namespace {

// One track job wired as the job wires it: output, input, channel.
struct Lane {
    std::shared_ptr<TestReaderOutput> output;
    std::shared_ptr<TestMuxerInput> input;
    std::shared_ptr<VLSampleBufferChannel> channel;
    // Atomic because the completion handler may run on another thread than the assertions. It also
    // keeps a Lane from being copied or moved, which the captured this pointers rely on.
    std::atomic<int> completions{0};

    // The input is built from the output and the channel from both, so the three fields must stay
    // declared in that order.
    Lane(MediaType type, uint32_t trackID, const std::shared_ptr<VLSync> &sync)
        : output(std::make_shared<TestReaderOutput>(source(type, int32_t(trackID))))
        , input(std::make_shared<TestMuxerInput>(output, type, trackID))
        , channel(VLSampleBufferChannel::create(output, input, sync))
    {
        channel->startWithDelegate(nullptr, [this] { ++completions; });
    }

    // Feeds like the track's output queue: the samples, then the end.
    std::thread produce(std::vector<VLSampleBufferRef> samples)
    {
        return std::thread([this, samples = std::move(samples)] {
            for (const VLSampleBufferRef &sample : samples)
                output->outputSample(sample);
            output->outputSample(nullptr);
        });
    }
};

// Builds back-to-back samples, each lasting one step, with equal presentation and decode times.
// sampleRun(900, 0, 40) ends with a sample at 899 * 40 = 35960 ms.
std::vector<VLSampleBufferRef> sampleRun(int64_t count, int64_t start, int64_t step)
{
    std::vector<VLSampleBufferRef> samples;
    for (int64_t i = 0; i < count; ++i)
        samples.push_back(sample(ms(start + i * step), ms(step), ms(start + i * step)));
    return samples;
}

} // namespace

TEST(ConversionSampleBufferChannelTest, TracksReachTheWriterOnOneTimelineAndEachEndArrivesOnce)
{
    auto sync = std::make_shared<VLSync>();
    auto writer = std::make_shared<TestWriter>();
    VLDispatchGroup muxerGroup;
    Lane video(MediaType::Video, 1, sync);
    Lane audio(MediaType::Audio, 2, sync);
    video.input->startProcessingOnGroup(muxerGroup, writer);
    audio.input->startProcessingOnGroup(muxerGroup, writer);

    // More than all the bounded stages together hold, so every stage blocks at
    // times. The movie reader has put both on the output timeline already.
    std::thread videoProducer = video.produce(sampleRun(900, 0, 40));
    std::thread audioProducer = audio.produce(sampleRun(1800, 0, 20));
    videoProducer.join();
    audioProducer.join();
    ASSERT_TRUE(muxerGroup.wait(vltest::remainingMs()));

    const auto videoWrites = writer->writesOf(1);
    const auto audioWrites = writer->writesOf(2);
    ASSERT_EQ(videoWrites.size(), 900u);
    ASSERT_EQ(audioWrites.size(), 1800u);
    EXPECT_EQ(videoWrites.front()->presentationTimeStamp(), ms(0));
    // The synchroniser holds the newest video sample, so the one at 35.96 s is written only when
    // the end of the stream flushes it.
    EXPECT_EQ(videoWrites.back()->presentationTimeStamp().seconds(), 899 * 0.04);
    for (size_t i = 0; i < audioWrites.size(); ++i)
        ASSERT_EQ(audioWrites[i]->presentationTimeStamp(), ms(int64_t(i) * 20)) << i;

    for (Lane *lane : {&video, &audio}) {
        EXPECT_EQ(lane->output->endMarks.load(), 1);
        EXPECT_EQ(lane->input->finishCalls.load(), 1);
        EXPECT_EQ(lane->input->endMarks(), 1);
        EXPECT_EQ(lane->completions.load(), 1);
        EXPECT_EQ(lane->input->status(), VLMuxerInput::VLMuxerInputStatusFinished);
        lane->channel->cancel(); // after completion: nothing more happens
        // The empty block waits for work queued before it, so a second completion queued by the
        // cancel would show in the counters.
        lane->channel->serializationQueue()->sync([] {});
        EXPECT_EQ(lane->completions.load(), 1);
        EXPECT_EQ(lane->input->finishCalls.load(), 1);
    }
}

TEST(ConversionSampleBufferChannelTest, EmptyStreamCompletesOnceAndFinishesTheInputOnce)
{
    auto sync = std::make_shared<VLSync>();
    auto writer = std::make_shared<TestWriter>();
    VLDispatchGroup muxerGroup;
    Lane video(MediaType::Video, 1, sync);
    video.input->startProcessingOnGroup(muxerGroup, writer);
    video.produce({}).join();
    ASSERT_TRUE(muxerGroup.wait(vltest::remainingMs()));
    EXPECT_EQ(video.completions.load(), 1);
    EXPECT_EQ(video.input->finishCalls.load(), 1);
    EXPECT_EQ(video.input->endMarks(), 1);
    EXPECT_TRUE(writer->writes().empty());
}

// A start that fails before the writer starts: nobody ever pulls, and the
// reading side must still sampleRun to its end.
TEST(ConversionSampleBufferChannelTest, CancelBeforeTheStartCompletesOnceAndReleasesTheProducer)
{
    auto sync = std::make_shared<VLSync>();
    Lane audio(MediaType::Audio, 1, sync);
    std::thread producer = audio.produce(sampleRun(2000, 0, 20));
    // Waits until the ready permits are used up, so the cancel meets a producer that still has
    // samples to deliver and no room for them.
    ASSERT_TRUE(eventually([&] { return audio.output->samples().count() == VLTrackReaderOutput::ReadyPermits; }));

    audio.channel->cancel();
    audio.channel->cancel();
    // Returns only if the cancel lets the remaining samples through; a producer still waiting for
    // a permit would hang here.
    producer.join();
    audio.channel->serializationQueue()->sync([] {});
    EXPECT_EQ(audio.completions.load(), 1);
    EXPECT_EQ(audio.input->finishCalls.load(), 1);
    EXPECT_EQ(audio.input->endMarks(), 0); // never started: no end of stream to process
    EXPECT_EQ(audio.input->inputGroup().count(), 0);
}

TEST(ConversionSampleBufferChannelTest, RefusedSamplesEndTheChannelAndTheRestIsDiscarded)
{
    auto sync = std::make_shared<VLSync>();
    auto writer = std::make_shared<TestWriter>();
    writer->accepting = false;
    VLDispatchGroup muxerGroup;
    Lane video(MediaType::Video, 1, sync);
    video.input->startProcessingOnGroup(muxerGroup, writer);
    std::thread producer = video.produce(sampleRun(2000, 0, 40));
    producer.join(); // would block for ever if nobody discarded
    ASSERT_TRUE(muxerGroup.wait(vltest::remainingMs()));
    EXPECT_EQ(video.completions.load(), 1);
    EXPECT_EQ(video.input->finishCalls.load(), 1);
    // A loose bound: it shows that the stream stopped near its start instead of running through
    // 2000 samples, without fixing the exact point.
    EXPECT_LE(writer->writes().size(), 2u);
}

TEST(ConversionSampleBufferChannelTest, WithoutASynchroniserSamplesKeepTheirTimes)
{
    auto writer = std::make_shared<TestWriter>();
    VLDispatchGroup muxerGroup;
    Lane audio(MediaType::Audio, 3, nullptr);
    audio.input->startProcessingOnGroup(muxerGroup, writer);
    // The late start is the point: a synchroniser would fill the 10 s in front with 500 buffers of
    // 20 ms, so exactly 50 writes from 10000 ms on show that nothing was added.
    audio.produce(sampleRun(50, 10000, 20)).join();
    ASSERT_TRUE(muxerGroup.wait(vltest::remainingMs()));
    const auto writes = writer->writesOf(3);
    ASSERT_EQ(writes.size(), 50u);
    EXPECT_EQ(writes.front()->presentationTimeStamp(), ms(10000));
    EXPECT_EQ(audio.input->endMarks(), 1);
    EXPECT_EQ(audio.completions.load(), 1);
}
