/*
 * Checks the track model in two parts. The first sets fields by setter or property name and reads
 * them back directly, from a copy or after a round trip through an archive. The second pushes
 * samples through a track to consumers and checks order, blocking and the end mark. There, sample
 * i holds i bytes, so the sizes a consumer records show the order of arrival, and a null sample,
 * recorded as -1, marks the end.
 */
#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/platform/VLSemaphore.h>

#include "TestSupport.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/codec_id.h>
}

TEST(TrackModel, NewTrackHasTheDefaults)
{
    VLTrack track;
    // INT32_MIN stands for "no stream", since 0 is a valid stream index.
    EXPECT_EQ(track.streamIndex(), INT32_MIN);
    EXPECT_EQ(track.trackID(), 0);
    EXPECT_EQ(track.language(), QStringLiteral("und"));
    EXPECT_EQ(track.name(), QString());
    // 3 is enabled (1) plus in_movie (2); in_preview (4) starts off.
    EXPECT_EQ(track.flags(), 3);
    EXPECT_FALSE(track.duration().isValid());
    EXPECT_EQ(track.format(), QStringLiteral("Unknown"));
    EXPECT_FALSE(track.isMuxable());
    EXPECT_TRUE(track.isEncodable());
    EXPECT_NE(track.codecParameters(), nullptr);
}

TEST(TrackModel, FlagsSetOnlyTheThreeBooleans)
{
    // The flags number is a view of three booleans: 1 for enabled, 2 for in_movie, 4 for
    // in_preview. Other bits are dropped, so 8 reads back as 0 and 15 as 7.
    struct Case {
        int64_t flags;
        bool enabled, inMovie, inPreview;
        int64_t readBack;
    };
    const Case cases[] = {{6, false, true, true, 6}, {8, false, false, false, 0}, {15, true, true, true, 7},
                          {1, true, false, false, 1}};
    for (const Case &c : cases) {
        VLTrack track;
        track.setProperty("flags", qint64(c.flags));
        EXPECT_EQ(track.property("enabled").toBool(), c.enabled) << c.flags;
        EXPECT_EQ(track.property("in_movie").toBool(), c.inMovie) << c.flags;
        EXPECT_EQ(track.property("in_preview").toBool(), c.inPreview) << c.flags;
        EXPECT_EQ(track.property("flags").toLongLong(), c.readBack) << c.flags;
    }
}

TEST(TrackModel, PropertiesUseTheModelNamesAndFormatFollowsCodec)
{
    VLAudioTrack track;
    // Properties are looked up by string, which the compiler cannot check: after a rename,
    // indexOfProperty() would return -1 here.
    for (const char *name : {"streamIndex", "trackID", "codec_id", "format", "name", "language", "enabled", "in_movie",
                             "in_preview", "flags", "layer", "alternate_group", "offset", "duration",
                             "naturalTimeScale", "bitrate", "extradata", "sample_rate", "channels", "channel_layout",
                             "volume", "samples_per_frame", "audio_service_type", "profile"})
        EXPECT_GE(track.metaObject()->indexOfProperty(name), 0) << name;

    const QMetaProperty format = track.metaObject()->property(track.metaObject()->indexOfProperty("format"));
    ASSERT_TRUE(format.hasNotifySignal());
    // The format is derived from the codec, so it shares that property's signal. Without it, a
    // view bound to "format" would keep showing the old name.
    EXPECT_EQ(format.notifySignal().name(), QByteArray("codec_idChanged"));
    int notifications = 0;
    QObject::connect(&track, &VLTrack::codec_idChanged, [&] { ++notifications; });
    track.setProperty("codec_id", int(AV_CODEC_ID_AC3));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(track.property("format").toString(), QStringLiteral("Dolby Digital (AC-3)"));
}

TEST(TrackModel, FormatNamesFollowTheCodecTable)
{
    struct Case {
        int32_t codec;
        const char *format;
    };
    // The function takes a plain int32_t, so the table can also name codes that are not FFmpeg
    // codec IDs.
    const Case cases[] = {
        {AV_CODEC_ID_H264, "H.264"},
        {AV_CODEC_ID_HEVC, "HEVC"},
        {AV_CODEC_ID_AAC, "AAC"},
        {AV_CODEC_ID_EAC3, "Dolby Digital Plus (E-AC-3)"},
        {AV_CODEC_ID_MOV_TEXT, "3GPP"},
        {int32_t(0x64726d69), "FairPlay Video"},
        {int32_t(0x64726d73), "FairPlay Audio"},
        {int32_t(0x64726d74), "FairPlay Text"},
        {AV_CODEC_ID_SUBRIP, "SubRip subtitle"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLTrack::formatForCodecId(c.codec), QString::fromUtf8(c.format)) << c.codec;
}

TEST(TrackModel, CopyKeepsTheDescriptionButNotTheIdentity)
{
    VLVideoTrack source;
    source.setStreamIndex(3);
    source.setTrackID(7);
    source.setName(QStringLiteral("Main"));
    source.setLanguage(QStringLiteral("de"));
    // Flags, layer and the values below differ from a new track's defaults where those are known,
    // so a field the copy missed would show.
    source.setFlags(1);
    source.setLayer(-1);
    source.setDuration(VLTime::make(5000, 1000));
    // The length is given because the data holds a zero byte; without it the array would end after
    // two bytes.
    source.setExtradata(QByteArray("\x01\x64\x00\x1f", 4));
    source.setWidth(1920);
    source.setHeight(1080);
    source.setTransform({0, 1, 65535, 0, 0, 0});
    source.setHSpacing(4);
    source.setVSpacing(3);

    const VLTrackRef copy = source.copy();
    // copy() returns the base type; the cast proves that the copy is still a video track and not a
    // bare VLTrack.
    auto *video = qobject_cast<VLVideoTrack *>(copy.get());
    ASSERT_NE(video, nullptr);
    // Stream index, track ID and source go back to the values of a track that belongs to no file,
    // while the descriptive fields below are kept.
    EXPECT_EQ(video->streamIndex(), INT32_MIN);
    EXPECT_EQ(video->trackID(), 0);
    EXPECT_EQ(video->source(), nullptr);
    EXPECT_EQ(video->name(), QStringLiteral("Main"));
    EXPECT_EQ(video->language(), QStringLiteral("de"));
    EXPECT_EQ(video->flags(), 1);
    EXPECT_EQ(video->layer(), -1);
    EXPECT_EQ(video->duration(), VLTime::make(5000, 1000));
    EXPECT_EQ(video->extradata(), source.extradata());
    EXPECT_EQ(video->width(), 1920u);
    EXPECT_EQ(video->height(), 1080u);
    EXPECT_EQ(video->transform(), (VLAffineTransform{0, 1, 65535, 0, 0, 0}));
    EXPECT_EQ(video->hSpacing(), 4u);
}

TEST(TrackModel, ArchiveKeepsTheBaseKeysAndTheClass)
{
    VLSubtitleTrack track;
    track.setStreamIndex(2);
    track.setTrackID(4);
    track.setSourceURL(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mkv")));
    track.setName(QStringLiteral("Forced"));
    track.setLanguage(QStringLiteral("fr"));
    track.setFlags(6);
    track.setAlternate_group(3);
    track.setOffset(-1000);
    track.setDuration(VLTime::make(90, 1));
    track.setBitrate(1234);

    // Goes through real bytes and back, so a value that exists only in memory would be lost.
    // Unlike copy(), the archive keeps the stream index and track ID.
    const VLTrackRef decoded = VLTrack::decode(VLArchive::fromData(track.encode().toData()));
    ASSERT_NE(decoded, nullptr);
    // Compares the exact class name, as a qobject_cast would accept a subclass too.
    EXPECT_STREQ(decoded->metaObject()->className(), "VLSubtitleTrack");
    EXPECT_EQ(decoded->streamIndex(), 2);
    EXPECT_EQ(decoded->trackID(), 4);
    EXPECT_EQ(decoded->sourceURL(), track.sourceURL());
    // The codec was never set above: this is the one a new VLSubtitleTrack starts with.
    EXPECT_EQ(decoded->codec_id(), int(AV_CODEC_ID_MOV_TEXT));
    EXPECT_EQ(decoded->name(), QStringLiteral("Forced"));
    EXPECT_EQ(decoded->language(), QStringLiteral("fr"));
    EXPECT_EQ(decoded->flags(), 6);
    EXPECT_EQ(decoded->alternate_group(), 3u);
    EXPECT_EQ(decoded->offset(), -1000);
    EXPECT_EQ(decoded->duration(), VLTime::make(90, 1));
    EXPECT_EQ(decoded->bitrate(), 1234u);
}

TEST(TrackModel, DisplayLanguage)
{
    VLTrack track;
    track.setLanguage(QStringLiteral("zxx")); // a code without a two-letter form
    EXPECT_EQ(track.displayLanguage(), QStringLiteral("Unknown"));
    track.setLanguage(QString());
    EXPECT_EQ(track.displayLanguage(), QStringLiteral("Unknown"));
    track.setLanguage(QStringLiteral("fr"));
    // The name's wording is left open; it just has to be a real name, neither "Unknown" nor the
    // bare code.
    EXPECT_FALSE(track.displayLanguage().isEmpty());
    EXPECT_NE(track.displayLanguage(), QStringLiteral("Unknown"));
    EXPECT_NE(track.displayLanguage(), QStringLiteral("fr"));
}

namespace {

// Records the sizes of the samples it sees (-1 for the end mark), in the
// caller's thread: a consumer that queues samples of its own when
// `queuing`, one the track must feed from its output queue otherwise.
class RecordingConsumer : public VLSampleConsumer {
public:
    explicit RecordingConsumer(bool queuing = false) : m_queuing(queuing) {}
    void outputSample(const VLSampleBufferRef &sample) override
    {
        // Samples may arrive on another thread while the test calls seen(), so both take the lock,
        // and seen() returns a copy.
        std::lock_guard lock(m_mutex);
        m_seen.push_back(sample ? sample->dataSize() : -1);
    }
    bool queuesSamples() const override { return m_queuing; }
    std::vector<int64_t> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    const bool m_queuing;
    std::mutex m_mutex;
    std::vector<int64_t> m_seen;
};

// Blocks on its first sample until released.
class BlockingConsumer : public RecordingConsumer {
public:
    void outputSample(const VLSampleBufferRef &sample) override
    {
        // exchange() lets a single call in, so later samples pass straight through. The wait comes
        // before the sample is recorded and outside the base class's lock, so seen() can still be
        // called meanwhile and does not yet list the held sample.
        if (m_first.exchange(false)) {
            m_blocked = true;
            m_release.wait();
        }
        RecordingConsumer::outputSample(sample);
    }
    bool isBlocked() const { return m_blocked; }
    void release() { m_release.signal(); }

private:
    std::atomic<bool> m_first{true};
    std::atomic<bool> m_blocked{false};
    VLSemaphore m_release{0};
};

} // namespace

TEST(TrackModel, FanOutBlocksTheReaderAt256PendingSamplesAndKeepsOrder)
{
    VLTrack track;
    // This consumer does not queue samples itself, so the track has to hold them on its output
    // queue, which is what the limit applies to.
    auto consumer = std::make_shared<BlockingConsumer>();
    track.addOutput(consumer);
    EXPECT_TRUE(track.hasOutputs());

    std::atomic<int> returned{0};
    // Handing over needs its own thread, because the 257th call has to block until the test
    // releases the consumer.
    std::thread reader([&] {
        for (int i = 1; i <= 257; ++i) {
            track.processSample(VLSampleBuffer::create(QByteArray(i, 'x'), {}, nullptr));
            // Set after the call returns, so it counts finished hand-overs. Sample 1, held inside
            // the consumer, still counts as pending: with it 256 calls return and the next one
            // waits.
            returned = i;
        }
        track.markAsFinished();
    });
    vltest::waitFor(QStringLiteral("256 samples handed over"), [&] { return returned >= 256; });
    // Gives the 257th call time to return wrongly; the wait above would also be satisfied by 257.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(returned.load(), 256);

    // Must come before join(), since the reader cannot finish while the consumer is blocked.
    consumer->release();
    reader.join();
    // The reader's end proves only that the samples were handed over, not delivered, so the test
    // waits for all 257 and the end mark: 258 entries.
    vltest::waitFor(QStringLiteral("every sample and the end"), [&] { return consumer->seen().size() >= 258; });
    const std::vector<int64_t> seen = consumer->seen();
    ASSERT_EQ(seen.size(), 258u);
    for (int i = 0; i < 257; ++i)
        EXPECT_EQ(seen[size_t(i)], i + 1);
    EXPECT_EQ(seen.back(), -1);
}

// A single queuing consumer is handed samples directly; while a second,
// blocked consumer holds samples on the output queue, later samples must not
// overtake them on their way to the first one.
TEST(TrackModel, FanOutKeepsOrderWhenConsumersComeAndGo)
{
    VLTrack track;
    auto queuing = std::make_shared<RecordingConsumer>(true);
    track.addOutput(queuing);
    for (int i = 1; i <= 10; ++i)
        track.processSample(VLSampleBuffer::create(QByteArray(i, 'x'), {}, nullptr));
    // Read without waiting: for a lone queuing consumer the samples must have arrived when
    // processSample() returns.
    EXPECT_EQ(queuing->seen().size(), 10u);

    auto blocking = std::make_shared<BlockingConsumer>();
    track.addOutput(blocking);
    for (int i = 11; i <= 20; ++i)
        track.processSample(VLSampleBuffer::create(QByteArray(i, 'x'), {}, nullptr));
    // Deliveries take the outputs present when they run: until sample 11 has
    // reached the blocking consumer, the output queue could still deliver
    // samples 11-20 after the removal below, to no consumer at all.
    vltest::waitFor(QStringLiteral("the second consumer blocked on sample 11"), [&] { return blocking->isBlocked(); });
    // Only the blocked consumer's queue is left; samples 11-20 still wait on it.
    track.removeAllOutputs();
    // Added back while the delivery of sample 11 is still blocked, so none of the waiting samples
    // can run in the moment without outputs. They will find this consumer when their turn comes.
    track.addOutput(queuing);
    // The consumer is alone again, but handing it 21 directly would overtake the samples still
    // waiting. With at most 20 pending, far below 256, these calls do not block and the test
    // reaches release().
    for (int i = 21; i <= 30; ++i)
        track.processSample(VLSampleBuffer::create(QByteArray(i, 'x'), {}, nullptr));
    blocking->release();
    // The end mark has to queue behind the waiting samples as well, or it would arrive before
    // them.
    track.markAsFinished();

    vltest::waitFor(QStringLiteral("every sample and the end"), [&] { return queuing->seen().size() >= 31; });
    const std::vector<int64_t> seen = queuing->seen();
    // 30 samples and the end mark; a lost or doubled delivery changes the count.
    ASSERT_EQ(seen.size(), 31u) << testing::PrintToString(seen);
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], int64_t(i + 1));
    EXPECT_EQ(seen.back(), -1);
}
