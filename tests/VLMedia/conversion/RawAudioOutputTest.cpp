/*
 * Builds short audio files with the ffmpeg tool, sends their packets through
 * VLTrackReaderRawAudioOutput and checks that the bytes survive while the times move to the
 * audio's own sample rate. AudioFixture::make has to succeed before output() is used, because it
 * opens the movie, picks the track and reads the packets. Each output() call builds a new reader
 * output over the same track and destination, so a change to the track's codec parameters applies
 * to the outputs built after it. Two codecs are compared because a broken packet is dropped in one
 * case and kept in the other.
 */
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/conversion/VLTrackReaderRawAudioOutput.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace outputtest;

namespace {

// The directory is declared first and so destroyed last, after the movie that was opened from a
// file inside it.
struct AudioFixture {
    vltest::TempDir dir;
    VLMovieRef movie;
    VLTrackRef track;
    std::shared_ptr<VLTrack> destination;
    std::vector<VLSampleBufferRef> samples;

    // Answers false when ffmpeg fails, when the file has no audio track or when no packet could be
    // read, so a test that asserts on it can use all the fields and index into samples. The encode
    // options go between the input and the path, where ffmpeg takes them as output options.
    bool make(const QString &name, const QStringList &encode)
    {
        const QString path = dir.path(name);
        // One second at 48000 Hz is about 47 AAC frames of 1024 samples (48000 / 1024 = 46.9),
        // which is enough for the test that damages packet 40.
        QStringList arguments = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1")};
        arguments << encode << path;
        if (!vltest::ffmpeg(arguments))
            return false;
        movie = openMovie(path);
        track = firstTrack(movie, VLTrack::MediaType::Audio);
        if (!track)
            return false;
        destination = track->copy();
        // The timescale is set on the copy, so expected values come from converting the source
        // packets' times to 48000.
        destination->setNaturalTimeScale(48000);
        samples = readSamples(path, track->streamIndex());
        return !samples.empty();
    }

    std::shared_ptr<VLTrackReaderRawAudioOutput> output() const
    {
        return std::make_shared<VLTrackReaderRawAudioOutput>(source(track, MediaType::Audio), destination);
    }
};

// Decodes one compressed frame with FFmpeg; answers its sample count, or -1.
int decodedSamples(int codecId, const QByteArray &data)
{
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(codecId));
    AVCodecContext *context = avcodec_alloc_context3(codec);
    // Stays -1 when the decoder cannot be opened, refuses the packet or gives no frame, so a
    // failure cannot be taken for a sample count.
    int count = -1;
    if (context && avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        // av_new_packet allocates the payload together with the padding FFmpeg decoders need
        // behind it, so the bytes are copied in instead of pointing the packet at the QByteArray.
        av_new_packet(packet, int(data.size()));
        memcpy(packet->data, data.constData(), size_t(data.size()));
        if (avcodec_send_packet(context, packet) == 0) {
            // The null packet starts draining, so a decoder that holds a frame back until more
            // input arrives still hands it out below.
            avcodec_send_packet(context, nullptr);
            if (avcodec_receive_frame(context, frame) == 0)
                count = frame->nb_samples;
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    // avcodec_free_context accepts a null context, so this line also serves the path where
    // allocation failed.
    avcodec_free_context(&context);
    return count;
}

} // namespace

TEST(ReaderOutputRawAudio, AC3FramesKeepTheirBytesAndGetDecoderTiming)
{
    AudioFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.mkv"), {QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-c:a"),
                                                        QStringLiteral("ac3")}));
    const auto output = fixture.output();
    ASSERT_TRUE(output->decoderError().isNull());
    // A packet the decoder refuses is missing from the output.
    std::vector<VLSampleBufferRef> input = fixture.samples;
    // The ten junk bytes go in before packet 3 and borrow its presentation time, so they sit in
    // order between packets 2 and 3. Duration and decode time are left invalid.
    input.insert(input.begin() + 3, VLSampleBuffer::create(QByteArray(10, '\x55'),
                                                           {VLTime::invalid(), input[3]->presentationTimeStamp(),
                                                            VLTime::invalid()},
                                                           nullptr));
    const std::vector<VLSampleBufferRef> result = run(output, input);
    // The count is compared with the untouched fixture samples, not with input, which is one
    // longer. With the byte comparison by index below, this proves that the junk packet is the one
    // that went missing.
    ASSERT_EQ(result.size(), fixture.samples.size());
    for (size_t i = 0; i < result.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result[i]->data(), fixture.samples[i]->data());
        // An AC-3 frame holds 1536 samples, which is 32 ms at 48000 Hz.
        EXPECT_EQ(result[i]->duration(), VLTime::make(1536, 48000));
        EXPECT_EQ(result[i]->presentationTimeStamp().timescale, 48000);
        // Times are compared after conversion to the sample rate: a packet starting at 32 ms is
        // expected at 1536/48000.
        EXPECT_EQ(result[i]->presentationTimeStamp(), fixture.samples[i]->presentationTimeStamp().convertScale(48000));
        EXPECT_FALSE(result[i]->decodeTimeStamp().isValid());
    }
    EXPECT_TRUE(output->finished());

    // Silence is one AC-3 frame of the stream's size that the decoder reads.
    const VLSampleBufferRef silence = output->silentSample();
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->duration(), VLTime::make(1536, 48000));
    EXPECT_EQ(decodedSamples(AV_CODEC_ID_AC3, silence->data()), 1536);
}

// Past its first packets an AAC stream is timed by its packets, as the
// decoder times them; a damaged frame there is copied, not dropped.
TEST(ReaderOutputRawAudio, AACPacketsPastTheStartKeepTheDecoderTiming)
{
    AudioFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.mkv"), {QStringLiteral("-c:a"), QStringLiteral("aac")}));
    ASSERT_GT(fixture.samples.size(), 40u);
    std::vector<VLSampleBufferRef> input = fixture.samples;
    const size_t damaged = 40;
    // Only the data is replaced. The damaged packet keeps its timing, so the loop below can expect
    // the same duration and start for it as for its neighbours.
    input[damaged] = VLSampleBuffer::create(QByteArray(10, '\x55'), input[damaged]->timing(), nullptr);
    const std::vector<VLSampleBufferRef> result = run(fixture.output(), input);
    // Unlike in the AC-3 test, the result is as long as the input, junk included.
    ASSERT_EQ(result.size(), input.size());
    for (size_t i = 0; i < result.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result[i]->data(), input[i]->data());
        // 1024/48000 s is about 21.33 ms, which whole milliseconds cannot hold, so the unit is
        // checked as well as the length.
        EXPECT_EQ(result[i]->duration(), VLTime::make(1024, 48000));
        EXPECT_EQ(result[i]->duration().timescale, 48000);
        EXPECT_EQ(result[i]->presentationTimeStamp(), input[i]->presentationTimeStamp().convertScale(48000));
        EXPECT_EQ(result[i]->presentationTimeStamp().timescale, 48000);
        EXPECT_FALSE(result[i]->decodeTimeStamp().isValid());
    }
}

TEST(ReaderOutputRawAudio, SilenceOnlyInTheStreamsOwnProfile)
{
    AudioFixture fixture;
    ASSERT_TRUE(fixture.make(QStringLiteral("in.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")}));
    const std::vector<VLSampleBufferRef> result = run(fixture.output(), fixture.samples);
    EXPECT_FALSE(result.empty());

    // AAC-LC: one frame of 1024 samples from FFmpeg's encoder.
    const VLSampleBufferRef silence = fixture.output()->silentSample();
    // This output was just built and has been given no packets, so the silent sample must be
    // available before any audio has passed.
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->duration(), VLTime::make(1024, 48000));
    // The silent sample has a length but no place in time; whoever inserts it has to supply the
    // start.
    EXPECT_FALSE(silence->presentationTimeStamp().isValid());

    // The same stream declared HE-AAC: FFmpeg's encoder cannot make its
    // frames, so the synchroniser must repeat samples instead.
    fixture.track->codecParameters()->profile = FF_PROFILE_AAC_HE;
    EXPECT_FALSE(fixture.output()->silentSample());
}

// The format learnt when a decoder opened stands for every stream opened
// with the same parameters, and only for those.
TEST(ReaderOutputRawAudio, StreamsOfOtherParametersKeepTheirOwnFormat)
{
    AudioFixture stereo;
    ASSERT_TRUE(stereo.make(QStringLiteral("stereo.m4a"), {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                                           QStringLiteral("aac")}));
    AudioFixture mono;
    ASSERT_TRUE(mono.make(QStringLiteral("mono.m4a"), {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                                       QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("aac")}));
    // The first round opens each format once. The second opens both again after the other one has
    // been seen, so a format remembered for the wrong parameters would show up as a wrong rate.
    for (int round = 0; round < 2; ++round) {
        for (const AudioFixture *fixture : {&stereo, &mono}) {
            const int32_t rate = fixture == &stereo ? 48000 : 22050;
            const auto output = fixture->output();
            ASSERT_TRUE(output->decoderError().isNull());
            // The rate has to be right before any sample is run, so it comes from opening the
            // decoder and not from the packets.
            EXPECT_EQ(output->currentSampleRate(), rate) << round;
            const std::vector<VLSampleBufferRef> result = run(output, fixture->samples);
            ASSERT_FALSE(result.empty()) << round;
            // The length is expected in the stream's own rate, 1024/22050 for the mono file,
            // although the fixture gives both destinations a timescale of 48000.
            EXPECT_EQ(result.front()->duration(), VLTime::make(1024, rate)) << round;
        }
    }
}

TEST(ReaderOutputRawAudio, DecoderThatCannotBeOpenedFailsWithoutCrashing)
{
    // The capture has to exist before the output is built, since the message is looked for before
    // any sample is run.
    vltest::LogCapture log;
    auto track = std::make_shared<VLAudioTrack>();
    // FFmpeg uses codec id 0 for no codec, so no decoder can be found for it.
    track->setCodec_id(0);
    auto output = std::make_shared<VLTrackReaderRawAudioOutput>(source(track, MediaType::Audio), track);
    EXPECT_FALSE(output->decoderError().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find necessary decoder!")));
    // A sample handed to the failed output gives nothing, yet the run still ends and the output
    // counts as finished, so a consumer is not left waiting.
    EXPECT_TRUE(run(output, {VLSampleBuffer::create(QByteArray("abc"), {}, nullptr)}).empty());
    EXPECT_TRUE(output->finished());
    EXPECT_FALSE(output->silentSample());
}
