// The decoding output keeps only a few pictures waiting for the encoder, so
// memory does not follow how far the decoder runs ahead on a long video.
#include "ConversionTestDoubles.h"
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/conversion/VLTrackReaderOutputFactory.h>
#include <VLMedia/conversion/VLTrackReaderVideoOutput.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace outputtest;

TEST(VideoDecodingOutput, HoldsAFewDecodedPicturesUntilPulled)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("v.mp4"));
    ASSERT_TRUE(vltest::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=4", "-c:v", "libx264", "-bf", "2", file}));
    const VLMovieRef movie = openMovie(file);
    ASSERT_TRUE(movie);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Video);
    ASSERT_TRUE(track);
    const std::shared_ptr<VLTrackReaderOutput> output = VLTrackReaderOutputFactory::create(track, track->copy(), true);
    ASSERT_TRUE(dynamic_cast<VLTrackReaderVideoOutput *>(output.get()));

    const std::vector<VLSampleBufferRef> samples = readSamples(file, track->streamIndex());
    ASSERT_EQ(samples.size(), 100u);
    std::atomic<bool> handedOver = false;
    std::thread producer([&] {
        for (const VLSampleBufferRef &sample : samples)
            output->outputSample(sample);
        output->outputSample(nullptr);
        handedOver = true;
    });
    // Every compressed sample is accepted (they are small), the pictures stop
    // at the bound.
    ASSERT_TRUE(convtest::eventually([&] { return handedOver.load(); }));
    ASSERT_TRUE(convtest::eventually([&] { return output->samples().count() == VLTrackReaderVideoOutput::ReadyPictures; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(output->samples().count(), VLTrackReaderVideoOutput::ReadyPictures);

    int pictures = 0;
    while (VLSampleBufferRef picture = output->copyNextSample()) {
        EXPECT_TRUE(picture->frame());
        ++pictures;
    }
    producer.join();
    EXPECT_EQ(pictures, 100);
}
