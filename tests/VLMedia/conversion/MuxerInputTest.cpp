/*
 * Checks how a muxer input turns appended samples into writes: the durations it gives them, what
 * its append answers, when it blocks the feeder and how it ends. StartedInput joins a test input
 * to a recording writer and a dispatch group; a test appends samples, calls finish and only then
 * reads the writes, because processing runs on other queues. The tests of the permits and of the
 * unstarted state build the input without a writer.
 */
#include "ConversionTestDoubles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace convtest;

namespace {

struct StartedInput {
    std::shared_ptr<TestWriter> writer = std::make_shared<TestWriter>();
    VLDispatchGroup muxerGroup;
    std::shared_ptr<TestMuxerInput> input;
    std::atomic<int> pulls{0};

    // The 7 is the number under which the tests later ask the writer for its writes. The pull
    // handler captures this and runs on its own queue, so the counter is atomic and the struct has
    // to stay where it was built.
    explicit StartedInput(MediaType type)
    {
        input = std::make_shared<TestMuxerInput>(std::make_shared<TestReaderOutput>(source(type)), type, 7);
        input->requestMediaDataWhenReadyOnQueue(VLDispatchQueue::createSerial(QStringLiteral("test pull")), [this] { ++pulls; });
        input->startProcessingOnGroup(muxerGroup, writer);
    }

    // Marks the input finished and waits until the muxer's group drains.
    bool finish()
    {
        input->markAsFinished();
        return muxerGroup.wait(vltest::remainingMs());
    }
};

struct DurationCase {
    const char *name;
    std::vector<VLSampleTimingInfo> in;
    std::vector<int64_t> writtenDurations;
};

} // namespace

TEST(ConversionMuxerInputTest, VideoDurationsComeFromTheNextDecodeTime)
{
    const VLTime none = VLTime::invalid();
    // With decode times 0, 40 and 80 the first two samples get the gaps of 40, and the last,
    // having no successor, keeps its own 33. In the second case 30 comes after 50 and is dropped,
    // so the sample at 50 lasts until 90, which gives 40.
    const std::vector<DurationCase> cases = {
        {"decode times 0 40 80", {{ms(33), ms(0), ms(0)}, {ms(33), ms(40), ms(40)}, {ms(33), ms(80), ms(80)}}, {40, 40, 33}},
        {"decode time going back drops the sample",
         {{ms(33), ms(0), ms(0)}, {ms(33), ms(50), ms(50)}, {ms(33), ms(30), ms(30)}, {ms(33), ms(90), ms(90)}},
         {50, 40, 33}},
        {"no decode time keeps the own duration", {{ms(25), ms(0), none}, {ms(33), ms(40), none}}, {25, 33}},
        {"invalid last duration takes the one before", {{none, ms(0), ms(0)}, {none, ms(40), ms(40)}}, {40, 40}},
    };
    for (const DurationCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vltest::LogCapture log;
        StartedInput started(MediaType::Video);
        for (const VLSampleTimingInfo &timing : testCase.in)
            EXPECT_TRUE(started.input->appendSampleBuffer(sample(timing.presentationTimeStamp, timing.duration, timing.decodeTimeStamp)));
        ASSERT_TRUE(started.finish());

        std::vector<int64_t> durations;
        for (const VLSampleBufferRef &written : started.writer->writesOf(7))
            durations.push_back(written->duration().value);
        EXPECT_EQ(durations, testCase.writtenDurations);
        EXPECT_EQ(started.input->status(), VLMuxerInput::VLMuxerInputStatusFinished);
        // The warning is expected exactly for the case whose name contains "drops", so renaming a
        // case can change what is checked.
        EXPECT_EQ(log.contains(QStringLiteral("Invalid new duration: ")),
                  std::string(testCase.name).find("drops") != std::string::npos);
    }
}

TEST(ConversionMuxerInputTest, AudioPassesUnchangedAndTheLastTimestampFollowsTheWrites)
{
    StartedInput started(MediaType::Audio);
    started.input->appendSampleBuffer(sample(ms(0), ms(20)));
    // The decode time of 15 differs from the presentation time of 20, so the last timestamp shows
    // which of the two is followed.
    started.input->appendSampleBuffer(sample(ms(20), ms(20), ms(15)));
    ASSERT_TRUE(started.finish());
    const auto written = started.writer->writesOf(7);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]->presentationTimeStamp(), ms(0));
    EXPECT_EQ(started.input->lastTimestamp(), ms(15));
    EXPECT_EQ(started.input->endMarks(), 1);
    EXPECT_GE(started.pulls.load(), 1); // the start and the writes ask for more
}

TEST(ConversionMuxerInputTest, AppendAnswersWhetherTheMuxerStillAccepts)
{
    auto unstarted = std::make_shared<TestMuxerInput>(nullptr, MediaType::Audio, 1, false);
    EXPECT_TRUE(unstarted->appendSampleBuffer(nullptr));

    StartedInput started(MediaType::Audio);
    EXPECT_TRUE(started.input->appendSampleBuffer(nullptr));
    started.writer->accepting = false;
    EXPECT_FALSE(started.input->appendSampleBuffer(nullptr));
    EXPECT_FALSE(started.input->appendSampleBuffer(sample(ms(0), ms(20)))); // still taken, but the feeder must stop
    ASSERT_TRUE(started.finish());
    EXPECT_EQ(started.input->received().size(), 1u);
}

TEST(ConversionMuxerInputTest, AppendBeyondThePermitsBlocksUntilEnoughAreProcessed)
{
    auto input = std::make_shared<TestMuxerInput>(nullptr, MediaType::Audio, 1, false);
    VLSemaphore release(0);
    input->gate = [&] { release.wait(); };
    std::atomic<int> appended{0};
    std::thread feeder([&] {
        // Two samples more than there are permits, so the feeder must block inside append while
        // the gate holds processing back.
        for (int i = 0; i < VLMuxerInput::InputPermits + 2; ++i) {
            input->appendSampleBuffer(sampleMs(i));
            ++appended;
        }
    });
    ASSERT_TRUE(eventually([&] { return appended.load() == VLMuxerInput::InputPermits; }));
    // Gives a feeder that wrongly got through time to raise the count; without the pause the check
    // could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(appended.load(), VLMuxerInput::InputPermits);
    // The blocked feeder goes on once a few permits are back, not at each one.
    for (int i = 1; i < VLMuxerInput::ResumePermits; ++i)
        release.signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(appended.load(), VLMuxerInput::InputPermits);
    release.signal();
    EXPECT_TRUE(eventually([&] { return appended.load() > VLMuxerInput::InputPermits; }));
    // More signals than are still needed, so the feeder cannot stay blocked and the join returns.
    for (int i = 0; i < VLMuxerInput::InputPermits + 2; ++i)
        release.signal();
    feeder.join();
    EXPECT_EQ(input->received().size(), size_t(VLMuxerInput::InputPermits + 2));
}

TEST(ConversionMuxerInputTest, MarkAsFinishedBeforeTheStartAddsNoEndOfStream)
{
    auto input = std::make_shared<TestMuxerInput>(nullptr, MediaType::Video, 1, false);
    input->markAsFinished();
    // Waits for work the mark may have queued, so that the zero below isn't merely read too soon.
    input->processQueue()->sync([] {});
    EXPECT_EQ(input->endMarks(), 0);
    EXPECT_EQ(input->status(), VLMuxerInput::VLMuxerInputStatusNew);
    EXPECT_EQ(input->inputGroup().count(), 0);
}
