/*
 * Checks how samples travel through a reader output: a producer calls outputSample, the sample is
 * processed on a queue or on the calling thread, waits in `samples`, and is fetched with
 * copyNextSample. A null sample marks the end of the stream, after which pulls return null at
 * once. The threaded tests cover the blocking on both sides, a full output holding its producer
 * and an empty one holding its puller, and how cancel releases them. The last tests cover the
 * factory's choice of output and where a source gets its average sample duration.
 */
#include "ConversionTestDoubles.h"
#include "TestSupport.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLTrackReader.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutput.h>
#include <VLMedia/conversion/VLTrackReaderH264Output.h>
#include <VLMedia/conversion/VLTrackReaderOutputFactory.h>
#include <VLMedia/conversion/VLTrackReaderVideoOutput.h>
#include <VLMedia/conversion/VLTrackReaderRawAudioOutput.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace convtest;

namespace {

std::shared_ptr<TestReaderOutput> makeOutput(MediaType type = MediaType::Video)
{
    return std::make_shared<TestReaderOutput>(source(type));
}

} // namespace

TEST(ConversionReaderOutputTest, SamplesComeOutInArrivalOrderThenTheEndForEveryPull)
{
    auto output = makeOutput();
    // The presentation times are out of order on purpose: as with B-frames, samples must leave in
    // the order they came and not sorted by time.
    for (int64_t pts : {80, 0, 40})
        output->outputSample(sampleMs(pts));
    output->outputSample(nullptr);

    std::vector<int64_t> pulled;
    while (VLSampleBufferRef sample = output->copyNextSample())
        pulled.push_back(sample->presentationTimeStamp().value);
    EXPECT_EQ(pulled, (std::vector<int64_t>{80, 0, 40}));
    EXPECT_TRUE(output->finished());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(output->copyNextSample(), nullptr); // never blocks after the end
    // The end is processed a single time, however often the consumer pulls after it.
    EXPECT_EQ(output->endMarks.load(), 1);
    EXPECT_TRUE(output->processQueue()->label().endsWith(QStringLiteral(" process queue")));
}

TEST(ConversionReaderOutputTest, EmptyStreamEndsOnTheFirstPull)
{
    auto output = makeOutput(MediaType::Audio);
    output->outputSample(nullptr);
    EXPECT_EQ(output->copyNextSample(), nullptr);
    EXPECT_EQ(output->copyNextSample(), nullptr);
}

TEST(ConversionReaderOutputTest, PullWaitsUntilASampleIsProcessed)
{
    auto output = makeOutput();
    std::atomic<bool> got{false};
    // The thread may start pulling before or after the sample is handed over. Both orders have to
    // deliver it, so the test needs no delay.
    std::thread puller([&] {
        got = output->copyNextSample() != nullptr;
    });
    output->outputSample(sampleMs(0));
    puller.join();
    EXPECT_TRUE(got);
}

// Both kinds of output, one processing on its process queue and one on the
// thread that hands samples over, with how many processed samples each lets
// wait in `samples`.
namespace {
struct ReaderOutputKind {
    const char *name;
    std::function<std::shared_ptr<TestReaderOutput>()> make;
    // The number of processed samples that `samples` holds once a producer that nobody pulls from
    // has filled the output.
    int64_t waiting;
};

std::vector<ReaderOutputKind> readerOutputKinds()
{
    // The queued kind splits its places between `samples` and the process queue. The inline kind
    // has no queue stage, so both allowances add up in `samples`.
    return {{"queued", [] { return makeOutput(); }, VLTrackReaderOutput::ReadyPermits},
            {"inline", [] { return std::make_shared<InlineTestReaderOutput>(source(MediaType::Video)); },
             VLTrackReaderOutput::ReadyPermits + VLTrackReaderOutput::ProcessPermits}};
}
} // namespace

TEST(ConversionReaderOutputTest, AnInlineOutputProcessesOnTheHandingThreadInOrder)
{
    const auto output = std::make_shared<InlineTestReaderOutput>(source(MediaType::Audio));
    for (int64_t pts : {80, 0, 40})
        output->outputSample(sampleMs(pts));
    // Processed before outputSample returned, on this thread.
    EXPECT_EQ(output->samples().count(), 3);
    EXPECT_EQ(output->processedOn.load(), std::this_thread::get_id());
    output->outputSample(nullptr);
    std::vector<int64_t> pulled;
    while (VLSampleBufferRef sample = output->copyNextSample())
        pulled.push_back(sample->presentationTimeStamp().value);
    EXPECT_EQ(pulled, (std::vector<int64_t>{80, 0, 40}));
    EXPECT_EQ(output->endMarks.load(), 1);
    EXPECT_EQ(output->copyNextSample(), nullptr);
}

// A queued output lets 256 processed samples wait in `samples`; the 257th
// blocks the process queue, which then takes up to 256 more hand-overs before
// outputSample blocks its caller. An inline output lets the 512 wait in
// `samples` and blocks its caller at the same depth. A blocked caller resumes
// only once a quarter of the places are free again, so it can stop a little
// short of that.
TEST(ConversionReaderOutputTest, BackPressureBlocksTheProcessQueueThenTheProducer)
{
    for (const ReaderOutputKind &kind : readerOutputKinds()) {
        SCOPED_TRACE(kind.name);
        auto output = kind.make();
        std::atomic<int> handedOver{0};
        std::thread producer([&] {
            // 600 samples are more than the 512 an output can take, so the producer must block
            // before it reaches the end mark.
            for (int i = 0; i < 600; ++i) {
                output->outputSample(sampleMs(i));
                ++handedOver;
            }
            output->outputSample(nullptr);
        });

        constexpr int accepted = VLTrackReaderOutput::ReadyPermits + VLTrackReaderOutput::ProcessPermits;
        // A caller that blocks waits until ResumePermits places are free, so up to ResumePermits -
        // 1 places can be free while it still waits. That makes accepted - (ResumePermits - 1) the
        // lowest count at which it may stand still.
        constexpr int leastAccepted = accepted - VLTrackReaderOutput::ResumePermits + 1;
        // The process queue fills `samples` in its own time, which a busy
        // machine can make later than the hand-overs.
        const bool settled = eventually([&] {
            return handedOver.load() >= leastAccepted && output->samples().count() == kind.waiting;
        });
        // The pause gives a producer that is not really blocked the time to run past the limit,
        // which the upper bound below would then catch.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int blockedAt = handedOver.load();
        // These checks are not fatal, because returning before the join would destroy a running
        // std::thread and end the process.
        EXPECT_TRUE(settled);
        EXPECT_GE(blockedAt, leastAccepted);
        EXPECT_LE(blockedAt, accepted);
        EXPECT_EQ(output->samples().count(), kind.waiting);

        // Pulling a quarter's worth lets the blocked sample in and more
        // hand-overs through.
        int64_t expected = 0;
        // Each sample's time value is its index, so comparing with the counter checks order and
        // completeness together. ResumePermits pulls free just as many places as a blocked caller
        // waits for.
        for (; expected < VLTrackReaderOutput::ResumePermits; ++expected)
            EXPECT_EQ(output->copyNextSample()->presentationTimeStamp().value, expected);
        EXPECT_TRUE(eventually([&] { return handedOver.load() > blockedAt; }));
        EXPECT_TRUE(eventually([&] { return output->samples().count() == kind.waiting; }));

        // The rest has to be drained before the join, since the producer may still be blocked with
        // samples left to hand over. The loop ends at the null it sends after sample 599.
        while (VLSampleBufferRef sample = output->copyNextSample())
            EXPECT_EQ(sample->presentationTimeStamp().value, expected++);
        producer.join();
        EXPECT_EQ(expected, 600);
    }
}

TEST(ConversionReaderOutputTest, CancelReleasesABlockedProducerAndDiscardsTheRest)
{
    for (const ReaderOutputKind &kind : readerOutputKinds()) {
        SCOPED_TRACE(kind.name);
        auto output = kind.make();
        std::atomic<bool> done{false};
        std::thread producer([&] {
            // 2000 samples are far more than an output holds, so without a consumer the producer
            // can finish only through the cancel.
            for (int i = 0; i < 2000; ++i)
                output->outputSample(sampleMs(i));
            output->outputSample(nullptr);
            done = true;
        });
        // Waiting until `samples` is full makes sure that the cancel meets an output under back
        // pressure and not one that is still filling.
        ASSERT_TRUE(eventually([&] { return output->samples().count() == kind.waiting; }));
        EXPECT_FALSE(done.load());

        output->cancel();
        producer.join();
        // The empty block lets work already waiting on the process queue run out before `samples`
        // is counted.
        output->processQueue()->sync([] {});
        EXPECT_EQ(output->copyNextSample(), nullptr);
        EXPECT_LE(output->samples().count(), 1);
        EXPECT_TRUE(output->finished());
    }
}

TEST(ConversionReaderOutputTest, CancelWakesAWaitingPull)
{
    auto output = makeOutput();
    std::atomic<bool> returned{false};
    // Starts as a real sample, so the null expected at the end can only come from the cancelled
    // pull.
    VLSampleBufferRef pulled = sampleMs(0);
    std::thread puller([&] {
        pulled = output->copyNextSample();
        returned = true;
    });
    // Gives the puller time to reach its wait. Nothing has been handed over, so it must still be
    // there when the flag is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    output->cancel();
    // `pulled` is a plain variable written by the other thread, so it may be read only after the
    // join.
    puller.join();
    EXPECT_EQ(pulled, nullptr);
}

TEST(ConversionReaderOutputTest, FactoryChoosesTheOutputByMediaTypeAndJob)
{
    auto data = std::make_shared<VLTrack>();
    data->setTrackID(4);
    auto audio = std::make_shared<VLTrack>();
    // The audio and video tracks are given nothing but a codec id, so the choices below rest on
    // that id and on the last argument, which says whether the track is to be encoded.
    audio->setCodec_id(86018);
    auto video = std::make_shared<VLTrack>();
    video->setCodec_id(27);

    // Encoded audio and video are decoded; passing tracks get their raw outputs.
    EXPECT_NE(dynamic_cast<VLTrackReaderAudioOutput *>(VLTrackReaderOutputFactory::create(audio, audio->copy(), true).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<VLTrackReaderVideoOutput *>(VLTrackReaderOutputFactory::create(video, video->copy(), true).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<VLTrackReaderRawAudioOutput *>(VLTrackReaderOutputFactory::create(audio, audio->copy(), false).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<VLTrackReaderH264Output *>(VLTrackReaderOutputFactory::create(video, video->copy(), false).get()),
              nullptr);
    std::shared_ptr<VLTrackReaderOutput> output = VLTrackReaderOutputFactory::create(data, data->copy(), false);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->track(), data);
    EXPECT_EQ(output->trackID(), 4);
    EXPECT_EQ(output->mediaType(), MediaType::Unknown);

    // Its samples pass unchanged; the track's fan-out can hand them over.
    std::shared_ptr<VLSampleConsumer> consumer = output;
    const VLSampleBufferRef in = sampleMs(1234);
    consumer->outputSample(in);
    consumer->outputSample(nullptr);
    // The same sample object comes back, not merely an equal one.
    EXPECT_EQ(output->copyNextSample(), in);
    EXPECT_EQ(output->copyNextSample(), nullptr);
}

TEST(ConversionReaderOutputTest, SourceOfATrackFollowsItsTrackReadersFilteredAverage)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("v.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "libx264", file}));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(file), nullptr);
    ASSERT_TRUE(movie);
    const VLTrackRef track = movie->tracks().first();
    // Taken before the reader has seen any sample, and used again after the updates below, so the
    // source has to ask the reader at each call instead of keeping a value.
    const VLTrackReaderOutput::Source source = VLTrackReaderOutput::sourceOfTrack(track);
    ASSERT_TRUE(source.averageSampleDuration);
    // The file runs at 25 frames per second, so 1/30 is not its real frame duration but what the
    // average gives before any sample has been seen.
    EXPECT_EQ(source.averageSampleDuration(), VLTime::make(1, 30));

    const std::shared_ptr<VLTrackReader> reader = movie->trackReader(track.get());
    ASSERT_TRUE(reader);
    // Eleven samples 40 ms apart, the spacing of 25 frames per second, move the average away from
    // 1/30.
    for (int64_t dts = 0; dts <= 400; dts += 40)
        reader->update_ipt(sample(ms(dts), VLTime::invalid(), ms(dts)));
    EXPECT_NE(reader->filtered_average(), VLTime::make(1, 30));
    EXPECT_EQ(source.averageSampleDuration(), reader->filtered_average());

    // A track of no movie has no reader to ask.
    EXPECT_FALSE(VLTrackReaderOutput::sourceOfTrack(std::make_shared<VLTrack>()).averageSampleDuration);
}
