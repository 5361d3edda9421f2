// Jobs on an MPEG transport stream: its H.264 comes in start-code form with
// the parameter sets in the stream, decode times from the packets and
// B-frames. The plan encodes such video; pass-through outputs wired by hand
// copy it.
#include "../conversion/MuxerTestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/conversion/VLMuxerInputFactory.h>
#include <VLMedia/conversion/VLMuxerVideoToolboxInput.h>
#include <VLMedia/conversion/VLTrackReaderOutputFactory.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace muxertest;

namespace {

// A phone-like recording (30 fps H.264, 48 kHz AAC) remuxed into a transport
// stream as it stands (`-c copy`): 60 frames, the first a key frame.
void makeTransportStream(const vltest::TempDir &dir, const char *bframes, const QString &input)
{
    const QString recording = dir.path(QStringLiteral("phone.mov"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=2:s=320x240:r=30", "-f", "lavfi", "-i",
                                "sine=d=2:sample_rate=48000", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", bframes,
                                "-g", "30", "-c:a", "aac", recording}));
    ASSERT_TRUE(vltest::ffmpeg({"-i", recording, "-c", "copy", input}));
}

QJsonObject passThroughResult(const vltest::ProcessResult &run) { return QJsonDocument::fromJson(run.out).object(); }

} // namespace

// The plan encodes the stream's video: every frame is decoded, scaled and
// encoded again, and the file keeps the audio.
TEST(TransportStreamPassThrough, VideoIsEncodedWithEveryFrame)
{
    for (const char *bframes : {"0", "2"}) {
        SCOPED_TRACE(bframes);
        vltest::TempDir dir;
        const QString input = dir.path(QStringLiteral("in.ts"));
        ASSERT_NO_FATAL_FAILURE(makeTransportStream(dir, bframes, input));
        const QString output = dir.path(QStringLiteral("out.m4v"));
        const vltest::ProcessResult run = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
        ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();
        EXPECT_EQ(passThroughResult(run).value("status").toInt(), 5) << run.out.constData();
        EXPECT_EQ(decodeErrors(output), QByteArray());
        EXPECT_EQ(probe(output, {"-select_streams", "v", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0"}),
                  QStringLiteral("h264,320,240"));
        EXPECT_EQ(packetHashes(output, QStringLiteral("0:v"), true).size(), 60);
        EXPECT_EQ(probe(output, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                  QStringLiteral("aac"));
    }
}

// An encoder chain of which nothing opens fails the job with FFmpeg's code
// and leaves no file behind.
TEST(TransportStreamPassThrough, EncoderChainThatCannotOpenFailsTheJob)
{
    vltest::TempDir dir;
    const QString input = dir.path(QStringLiteral("in.ts"));
    ASSERT_NO_FATAL_FAILURE(makeTransportStream(dir, "2", input));
    const auto movie = VLMovie::initWithURLs({QUrl::fromLocalFile(input)}, nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    bool wired = false;
    for (const auto &trackJob : job->tracks()) {
        const auto encoder = std::dynamic_pointer_cast<VLMuxerVideoToolboxInput>(trackJob->muxerInput());
        if (!encoder)
            continue;
        encoder->setEncoderChain({QStringLiteral("h264_nvenc"), QStringLiteral("no_such_encoder")});
        wired = true;
    }
    ASSERT_TRUE(wired);
    const QString output = dir.path(QStringLiteral("out.m4v"));
    job->setDestination(QUrl::fromLocalFile(output));
    job->start();
    EXPECT_FALSE(job->waitUntilFinished());
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_EQ(job->error().domain(), QString::fromLatin1(VLMediaErrorDomain));
    EXPECT_LT(job->error().code(), 0);
    EXPECT_FALSE(QFile::exists(output));
}

// With the video's track job wired to the pass-through outputs instead of an
// encoder, every frame of the stream reaches the file.
TEST(TransportStreamPassThrough, EveryVideoFrameOfTheStreamReachesTheFile)
{
    for (const char *bframes : {"0", "2"}) {
        SCOPED_TRACE(bframes);
        vltest::TempDir dir;
        const QString input = dir.path(QStringLiteral("in.ts"));
        ASSERT_NO_FATAL_FAILURE(makeTransportStream(dir, bframes, input));

        const auto movie = VLMovie::initWithURLs({QUrl::fromLocalFile(input)}, nullptr);
        ASSERT_TRUE(movie);
        const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
        bool wired = false;
        for (const auto &trackJob : job->tracks()) {
            if (trackJob->source()->mediaType() != VLTrack::MediaType::Video)
                continue;
            ASSERT_EQ(trackJob->type(), VLTrackJobTypeEncode);
            const std::shared_ptr<VLTrack> destination = trackJob->source()->copy();
            destination->setEnabled(true);
            const auto output = VLTrackReaderOutputFactory::create(trackJob->source(), destination, false);
            ASSERT_TRUE(output);
            trackJob->setReaderOutput(output);
            trackJob->setMuxerInput(VLMuxerInputFactory::create(output, destination, false));
            ASSERT_TRUE(trackJob->muxerInput());
            wired = true;
        }
        ASSERT_TRUE(wired);
        const QString output = dir.path(QStringLiteral("out.m4v"));
        job->setDestination(QUrl::fromLocalFile(output));
        job->start();
        ASSERT_TRUE(job->waitUntilFinished()) << job->error().description().toStdString();

        EXPECT_EQ(decodeErrors(output), QByteArray());
        const QStringList expected = packetHashes(input, QStringLiteral("0:v"), true);
        ASSERT_EQ(expected.size(), 60);
        EXPECT_EQ(packetHashes(output, QStringLiteral("0:v"), true).join(QLatin1Char('\n')).toStdString(),
                  expected.join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(probe(output, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                  QStringLiteral("aac"));
    }
}
