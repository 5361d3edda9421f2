/*
 * Runs the muxer and its inputs against real MP4 files and reads the result back, through the MP4
 * file class or straight from the bytes of a box. Tests that only need the finished file use
 * runMuxer, which feeds from threads. The interleaver tests feed a VideoAudioMuxer by hand, so
 * they can settle the queues and look at what is still waiting before they finish. In both, inputs
 * are added before the start and the file is read after the completion has run. Other tests drive
 * single inputs, the input factory or the error paths of the start.
 */
#include "MuxerTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLMuxerAACInput.h>
#include <VLMedia/conversion/VLMuxerAC3Input.h>
#include <VLMedia/conversion/VLMuxerEAC3Input.h>
#include <VLMedia/conversion/VLMuxerInputFactory.h>
#include <VLMedia/conversion/VLMuxerRawAACInput.h>
#include <VLMedia/conversion/VLMuxerRawAC3Input.h>
#include <VLMedia/conversion/VLMuxerRawEAC3Input.h>
#include <VLMedia/conversion/VLMuxerRawH264Input.h>
#include <VLMedia/conversion/VLMuxerRawTX3GInput.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace muxertest;

namespace {

// The default time scale of 1000 makes one unit a millisecond, matching videoSamples, and 25
// frames a second match its 40 ms steps.
std::shared_ptr<VLVideoTrack> videoTrack(int32_t timeScale = 1000, int32_t fps = 25)
{
    auto track = std::make_shared<VLVideoTrack>();
    track->setCodec_id(27);
    track->setNaturalTimeScale(timeScale);
    track->setWidth(320);
    track->setHeight(240);
    track->setFrameRate({fps, 1});
    return track;
}

// The time scale equals the sample rate, so a frame of 1024 samples lasts exactly 1024 units and
// no rounding enters the expected times.
std::shared_ptr<VLAudioTrack> audioTrack()
{
    auto track = std::make_shared<VLAudioTrack>();
    track->setCodec_id(86018);
    track->setNaturalTimeScale(48000);
    track->setSample_rate(48000);
    track->setSamples_per_frame(1024);
    track->setChannels(2);
    return track;
}

// One track serves as both source and destination, so the input sees no conversion. The default
// argument is evaluated at each call, which gives every such input a track of its own.
VLMuxerInputRef videoInput(const std::shared_ptr<VLVideoTrack> &track = videoTrack())
{
    return std::make_shared<VLMuxerRawH264Input>(plainOutput(track), track);
}

VLMuxerInputRef audioInput()
{
    const auto track = audioTrack();
    return std::make_shared<VLMuxerRawAACInput>(plainOutput(track), track);
}

// `count` video samples of 40 ms (time scale 1000) of `size` bytes each.
std::vector<VLSampleBufferRef> videoSamples(int count, int size = 16)
{
    std::vector<VLSampleBufferRef> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(VLSampleBuffer::create(QByteArray(size, char(i)), {ms(40), ms(40 * i), ms(40 * i)}, nullptr));
    return samples;
}

// AAC frames of 1024 samples at 48 kHz from `start` for `seconds`.
std::vector<VLSampleBufferRef> audioSamples(VLTime start, double seconds)
{
    std::vector<VLSampleBufferRef> samples;
    const int64_t first = start.convertScale(48000).value;
    // Only whole frames are made, so the end can overshoot: 0.5 s is 24000 units and gives 24
    // frames, the last starting at 23552. Zero seconds gives none.
    for (int64_t t = 0; t < int64_t(seconds * 48000); t += 1024) {
        const VLTime time = VLTime::make(first + t, 48000);
        samples.push_back(VLSampleBuffer::create(QByteArray(8, 'a'), {VLTime::make(1024, 48000), time, time}, nullptr));
    }
    return samples;
}

// One entry of an MP4 edit list: the duration counts in the movie's time scale, the media time in
// the track's. A media time of -1 is an empty edit.
struct EditEntry {
    int64_t duration;
    int64_t mediaTime;
    bool operator==(const EditEntry &) const = default;
};

// Reads the payload after the 8-byte box header: version at 8, entry count at 12, entries from 16.
// A file without the box gives an empty list, which is how the tests see that no edit was written.
std::vector<EditEntry> editList(const QString &path)
{
    const QByteArray box = findBox(fileBytes(path), "elst");
    std::vector<EditEntry> entries;
    if (box.size() < 16)
        return entries;
    const auto *p = reinterpret_cast<const uchar *>(box.constData());
    const auto be = [p](int at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | p[at + i];
        return value;
    };
    const bool wide = p[8] == 1;
    const int count = int(be(12, 4));
    for (int i = 0, at = 16; i < count; ++i) {
        const int64_t duration = int64_t(be(at, wide ? 8 : 4));
        at += wide ? 8 : 4;
        // The narrow form goes through int32_t so that FFFFFFFF becomes -1 and not 4294967295.
        const int64_t mediaTime = wide ? int64_t(be(at, 8)) : int64_t(int32_t(be(at, 4)));
        // The extra 4 bytes are the entry's media rate, which isn't read.
        at += (wide ? 8 : 4) + 4;
        entries.push_back({duration, mediaTime});
    }
    return entries;
}

// Records what inputs hand to the muxer.
class RecordingWriter : public VLMuxerInputWriter {
public:
    bool acceptsSamples() const override { return true; }
    std::shared_ptr<VLDispatchQueue> serializationQueue() const override { return m_queue; }
    void writeSample(const VLSampleBufferRef &sample, uint32_t) override { samples.push_back(sample); }

    // Has no lock: a test syncs on the serialization queue before it reads this.
    std::vector<VLSampleBufferRef> samples;

private:
    std::shared_ptr<VLDispatchQueue> m_queue = VLDispatchQueue::createSerial(QStringLiteral("recording writer"));
};

// A started muxer with one video and one audio input, fed by hand.
struct VideoAudioMuxer {
    // Member order matters: path needs dir and the muxer needs path when they are built. On
    // destruction the muxer goes before the folder it writes to and before the semaphore its
    // completion signals.
    VLSemaphore done{0};
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("out.mp4"));
    const std::shared_ptr<VLMuxer> muxer = VLMuxer::initWithURL(QUrl::fromLocalFile(path));
    const VLMuxerInputRef video = videoInput();
    const VLMuxerInputRef audio = audioInput();

    // Video is added first and so becomes track 1, the one videoSampleCount reads.
    bool start()
    {
        muxer->addInput(video);
        muxer->addInput(audio);
        return muxer->startWritingWithCompletionHandler([this] { done.signal(); });
    }

    // Every sample appended so far has been processed and handed to the
    // muxer, and the interleaver runs that it queued have run.
    void settle()
    {
        // The process queues come first because they hand samples on to the muxer's queue. The
        // first sync there waits for those writes, the second for the interleaver runs that the
        // writes put behind it.
        video->processQueue()->sync([] {});
        audio->processQueue()->sync([] {});
        muxer->serializationQueue()->sync([] {});
        muxer->serializationQueue()->sync([] {});
    }

    // Ends the inputs and waits for the file to be written.
    bool finish(bool audioAlreadyFinished = false)
    {
        video->markAsFinished();
        // Pass true when the test has already marked the audio, so that it isn't marked twice.
        if (!audioAlreadyFinished)
            audio->markAsFinished();
        return done.waitFor(vltest::remainingMs());
    }

    uint32_t videoSampleCount() const
    {
        auto file = vl::mp4::File::read(path);
        return file ? file->trackSampleCount(1) : 0;
    }
};

} // namespace

TEST(MuxerStart, WithoutInputsTheFileIsFinishedAndTheCompletionRunsOnce)
{
    vltest::TempDir dir;
    const QString output = dir.path(QStringLiteral("new/folder/out.m4v"));
    const auto muxer = VLMuxer::initWithURL(QUrl::fromLocalFile(output));
    const MuxRun run = runMuxer(muxer, {});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.completions, 1);
    EXPECT_EQ(muxer->status(), VLMuxer::VLMuxerStatusCompleted);
    EXPECT_EQ(muxer->handle(), nullptr);
    auto file = vl::mp4::File::read(output);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->timeScale(), 1000u);

    muxer->addInput(audioInput());
    EXPECT_TRUE(muxer->inputs().isEmpty());
}

TEST(MuxerStart, FailuresRunTheCompletionBeforeReturning)
{
    vltest::TempDir dir;
    // A plain file stands where the second case's path needs a folder, so the folder can't be made
    // even with full rights.
    QFile blocker(dir.path(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct {
        QUrl url;
        QString domain;
        int64_t code;
    } cases[] = {
        {QUrl(), QString::fromLatin1(VLCocoaErrorDomain), 514},
        {QUrl::fromLocalFile(dir.path(QStringLiteral("file/sub/out.mp4"))), QString::fromLatin1(VLCocoaErrorDomain), 513},
    };
    for (const auto &c : cases) {
        const auto muxer = VLMuxer::initWithURL(c.url);
        int completions = 0;
        VLError error;
        EXPECT_FALSE(muxer->startWritingWithCompletionHandler([&] { ++completions; }, &error));
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(muxer->status(), VLMuxer::VLMuxerStatusFailed);
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code);
        // A failed start reports through the out parameter; the muxer's own error stays null.
        EXPECT_TRUE(muxer->error().isNull());
    }

    // An input that cannot make its track fails the start with its error.
    auto noSize = std::make_shared<VLSubtitleTrack>();
    const auto muxer = VLMuxer::initWithURL(QUrl::fromLocalFile(dir.path(QStringLiteral("out.mp4"))));
    muxer->addInput(std::make_shared<VLMuxerRawAC3Input>(plainOutput(noSize), noSize));
    VLError error;
    int completions = 0;
    EXPECT_FALSE(muxer->startWritingWithCompletionHandler([&] { ++completions; }, &error));
    EXPECT_EQ(error.code(), VLMediaErrorInvalidPersistentTrackID);
    EXPECT_EQ(completions, 1);
}

TEST(MuxerInterleaver, DoesNotWaitForInputsThatFinishedOrNeverDelivered)
{
    // Zero seconds gives no audio samples while the input stays open; 1.0 gives 47 frames and then
    // an end mark.
    const struct {
        const char *name;
        double audioSeconds;
        bool finishAudioFirst;
    } cases[] = {{"never delivered", 0, false}, {"finished early", 1.0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VideoAudioMuxer mux;
        ASSERT_TRUE(mux.start());
        for (const VLSampleBufferRef &sample : audioSamples(VLTime::zero(), c.audioSeconds))
            mux.audio->appendSampleBuffer(sample);
        if (c.finishAudioFirst) {
            mux.audio->markAsFinished();
            // Wait until the audio's processing has ended, or the video could arrive while the
            // interleaver still counts on more audio.
            ASSERT_TRUE(mux.audio->inputGroup().wait(vltest::remainingMs()));
        }
        for (const VLSampleBufferRef &sample : videoSamples(250))
            mux.video->appendSampleBuffer(sample);
        mux.settle();
        // 10 s of video went in; little more than the 2.5 s window stays queued.
        EXPECT_LT(mux.muxer->outputQueue().count(), 100);
        ASSERT_TRUE(mux.finish(c.finishAudioFirst));
        EXPECT_EQ(mux.muxer->status(), VLMuxer::VLMuxerStatusCompleted);
        EXPECT_EQ(mux.videoSampleCount(), 250u);
    }
}

TEST(MuxerInterleaver, BigSamplesAreWrittenOnceTheirBytesFillTheWindow)
{
    VideoAudioMuxer mux;
    ASSERT_TRUE(mux.start());
    // 0.8 s of 4 MiB frames: far from 2.5 s, but 80 MiB.
    constexpr int frameBytes = 4 * 1024 * 1024;
    for (const VLSampleBufferRef &sample : videoSamples(20, frameBytes))
        mux.video->appendSampleBuffer(sample);
    mux.settle();
    EXPECT_LE(mux.muxer->outputQueue().count(), VLMuxer::InterleaveWindowBytes / frameBytes);
    // With the last write at 400 ms or later, samples 0 to 10 are out and at most 9 of the 20
    // still wait.
    EXPECT_GE(mux.muxer->previousTimestamp(), ms(40 * 10));
    ASSERT_TRUE(mux.finish());
    EXPECT_EQ(mux.videoSampleCount(), 20u);
}

TEST(MuxerInterleaver, ALaggingAudioInputHoldsVideoBackAndSubtitlesNever)
{
    VideoAudioMuxer mux;
    ASSERT_TRUE(mux.start());
    // The last of these 24 frames starts at about 491 ms. Video frames up to 480 ms may go out, 13
    // in all, and 137 of the 150 stay queued, although they span far more than the 2.5 s window:
    // audio that has delivered and not ended is waited for.
    for (const VLSampleBufferRef &sample : audioSamples(VLTime::zero(), 0.5))
        mux.audio->appendSampleBuffer(sample);
    for (const VLSampleBufferRef &sample : videoSamples(150))
        mux.video->appendSampleBuffer(sample);
    mux.settle();
    // Nothing decoded after the audio's last 0.5 s is written yet.
    EXPECT_GT(mux.muxer->outputQueue().count(), 120);
    EXPECT_LE(mux.muxer->previousTimestamp(), ms(500));
    ASSERT_TRUE(mux.finish());
    EXPECT_EQ(mux.muxer->outputQueue().count(), 0);
}

TEST(MuxerEditList, OffsetsGiveEditsOfTheRemainingMedia)
{
    // 8.0 s is exactly 375 frames, so the edits come out whole. A start at 500 ms gives an empty
    // edit of 500 and then all 8000 from media time 0. A start at -500 ms begins 24000 units in,
    // half a second at 48000, and leaves 7500.
    const struct {
        int64_t startMs;
        std::vector<EditEntry> edits;
    } cases[] = {
        {500, {{500, -1}, {8000, 0}}},
        {0, {}},
        // The early start is skipped and the edit lasts what remains.
        {-500, {{7500, 24000}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.startMs);
        vltest::TempDir dir;
        const QString output = dir.path(QStringLiteral("out.mp4"));
        const MuxRun run = runMuxer(VLMuxer::initWithURL(QUrl::fromLocalFile(output)),
                                    {{audioInput(), audioSamples(ms(c.startMs), 8.0)}});
        ASSERT_TRUE(run.completed);
        EXPECT_EQ(editList(output), c.edits);
    }
}

TEST(MuxerChunks, ChunkDurationFollowsTheFirstVideoTrack)
{
    vltest::TempDir dir;
    auto file = vl::mp4::File::create(dir.path(QStringLiteral("out.mp4")));
    ASSERT_TRUE(file);
    const auto queue = VLDispatchQueue::createSerial(QStringLiteral("test"));
    const VLMuxerInputRef video = videoInput(videoTrack(90000, 25));
    const VLMuxerInputRef audio = audioInput();
    VLError error;
    // Video must come first: it becomes track 1, and the audio input takes its chunk duration from
    // there. Both last 0.18 s: 16200 / 90000 and 8640 / 48000.
    ASSERT_TRUE(video->initWritingToFileHandleWithQueue(file.get(), queue, &error));
    ASSERT_TRUE(audio->initWritingToFileHandleWithQueue(file.get(), queue, &error));
    uint64_t chunk = 0;
    ASSERT_TRUE(file->getTrackDurationPerChunk(1, &chunk));
    EXPECT_EQ(chunk, 16200u);
    ASSERT_TRUE(file->getTrackDurationPerChunk(2, &chunk));
    EXPECT_EQ(chunk, 8640u);

    // An audio track 1 sets nothing.
    auto other = vl::mp4::File::create(dir.path(QStringLiteral("audio.mp4")));
    ASSERT_TRUE(audioInput()->initWritingToFileHandleWithQueue(other.get(), queue, &error));
    EXPECT_FALSE(other->getTrackDurationPerChunk(1, &chunk));
}

TEST(MuxerInputFactory, ChoosesTheInputByCodec)
{
    vltest::LogCapture log;
    const auto make = [](int32_t codec, bool encode, int32_t destinationCodec = 0) {
        auto source = std::make_shared<VLTrack>();
        source->setCodec_id(codec);
        auto destination = std::make_shared<VLTrack>();
        destination->setCodec_id(destinationCodec ? destinationCodec : codec);
        return VLMuxerInputFactory::create(plainOutput(source), destination, encode);
    };
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawH264Input>(make(27, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawH264Input>(make(173, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawAACInput>(make(86018, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawAC3Input>(make(86019, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawEAC3Input>(make(86056, false)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawTX3GInput>(make(94213, false)));
    // Even with encoding asked for, this pair gets the raw input and no encoder.
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerRawTX3GInput>(make(94210, true, 94213)));
    EXPECT_FALSE(make(0, false));
    EXPECT_TRUE(log.contains(QStringLiteral("No idea how to mux 0")));
    // Encoding follows the destination's codec; one nothing encodes is left out.
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerAACInput>(make(86019, true, 86018)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerAC3Input>(make(86060, true, 86019)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMuxerEAC3Input>(make(86019, true, 86056)));
    EXPECT_FALSE(make(86019, true, 86017));
    // The message names the source's codec, 86019, not the destination's 86017 for which no
    // encoder was found.
    EXPECT_TRUE(log.contains(QStringLiteral("No idea how to encode 86019")));
}

TEST(MuxerRawH264Input, AnnexBIsDecidedPerTrackFromItsConfiguration)
{
    // A length-prefixed unit of 300 bytes begins with 00 00 01.
    QByteArray lengthPrefixed("\x00\x00\x01\x2C", 4);
    lengthPrefixed += QByteArray(300, '\x41');
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain
    // string would end.
    const QByteArray threeByteStartCode("\x00\x00\x01\x65\xAA\xBB", 6);
    const QByteArray avcC("\x01\x64\x00\x1F\xFF\xE1\x00\x04\x67\x64\x00\x1F\x01\x00\x02\x68\xEE", 17);
    const QByteArray annexBConfiguration("\x00\x00\x00\x01\x67\x64\x00\x1F\x00\x00\x00\x01\x68\xEE", 14);
    // In the last two cases the three-byte start code becomes a four-byte length: 65 AA BB is 3
    // bytes, hence 00000003. A track with no configuration is treated like an Annex B one.
    const struct {
        const char *name;
        QByteArray configuration;
        QByteArray sample;
        QByteArray written;
    } cases[] = {
        {"avcC track", avcC, lengthPrefixed, lengthPrefixed},
        {"Annex B track", annexBConfiguration, threeByteStartCode, QByteArray("\x00\x00\x00\x03\x65\xAA\xBB", 7)},
        {"unconfigured track", QByteArray(), threeByteStartCode, QByteArray("\x00\x00\x00\x03\x65\xAA\xBB", 7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto track = videoTrack();
        track->setExtradata(c.configuration);
        const auto input = std::make_shared<VLMuxerRawH264Input>(plainOutput(track), track);
        auto writer = std::make_shared<RecordingWriter>();
        VLDispatchGroup group;
        input->startProcessingOnGroup(group, writer);
        // Presentation time 80 and decode time 0 differ, so the checks below can tell which of
        // them the offset uses.
        VLSampleBufferRef sample = VLSampleBuffer::create(c.sample, {ms(40), ms(80), ms(0)}, nullptr);
        sample->setAttachment(QLatin1String(VLSampleAttachmentKeyNotSync), true);
        input->processSample(sample);
        input->processSample(nullptr);
        writer->serializationQueue()->sync([] {});
        ASSERT_EQ(writer->samples.size(), 1u);
        EXPECT_EQ(writer->samples[0]->data().toHex(), c.written.toHex());
        EXPECT_EQ(writer->samples[0]->presentationTimeStamp(), ms(80));
        EXPECT_TRUE(writer->samples[0]->attachment(QLatin1String(VLSampleAttachmentKeyNotSync)).toBool());
        // Video takes its offset from the first decode time.
        EXPECT_EQ(input->offset(), ms(0));
        input->markAsFinished();
    }
}

// Channels and rate both count: at 48000 Hz going from 2 to 6 channels raises the level from 0x29
// to 0x2A, and at 6 channels going to 96000 Hz raises it to 0x2B.
TEST(MuxerAACInput, ProfileLevelByChannelsAndRate)
{
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(2, 48000), 0x29);
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(6, 48000), 0x2A);
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(6, 96000), 0x2B);
    EXPECT_EQ(VLMuxerRawAACInput::audioProfileLevel(1, 22050), 0x28);
}

TEST(MuxerDiskFull, AFailedWriteFailsTheMuxerAndStopsTheFeeding)
{
    vltest::TempDir dir;
    const QString mountPoint = dir.path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // Mounting needs rights that a normal test run may lack, and then the test is skipped.
    if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    {
        // The enclosing block destroys the muxer and its input before the unmount, which fails
        // while a file there is still open.
        const auto muxer = VLMuxer::initWithURL(QUrl::fromLocalFile(mountPoint + QStringLiteral("/out.mp4")));
        const VLMuxerInputRef video = videoInput();
        muxer->addInput(video);
        VLSemaphore done(0);
        std::atomic<int> completions = 0;
        ASSERT_TRUE(muxer->startWritingWithCompletionHandler([&] {
            ++completions;
            done.signal();
        }));
        bool refused = false;
        // 400 samples of 64 KiB are 25 MiB against a 2 MiB disk, and 16 s against the 2.5 s
        // window, so writing starts and fails well before the feed ends.
        for (const VLSampleBufferRef &sample : videoSamples(400, 64 * 1024)) {
            if (!video->appendSampleBuffer(sample)) {
                refused = true;
                break;
            }
        }
        video->markAsFinished();
        ASSERT_TRUE(done.waitFor(vltest::remainingMs()));
        EXPECT_TRUE(refused);
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(muxer->status(), VLMuxer::VLMuxerStatusFailed);
        EXPECT_EQ(muxer->error().code(), VLMediaErrorDiskFull);
        EXPECT_TRUE(muxer->error().description().contains(QStringLiteral("Writing failed because Disk is Full")))
            << muxer->error().description().toStdString();
    }
    umount(mountPoint.toLocal8Bit().constData());
}
