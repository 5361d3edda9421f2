#include <VLMedia/reading/VLReadAheadBudget.h>
#include <VLMedia/reading/VLSampleHandOn.h>
#include <VLMedia/conversion/VLTrackReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
}

namespace {

class RecordingTrackReader : public VLTrackReader {
public:
    RecordingTrackReader() : VLTrackReader(nullptr) {}
    void processSample(const VLSampleBufferRef &sample) override
    {
        std::lock_guard lock(mutex);
        received.push_back(sample);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<VLSampleBufferRef> received;
    std::vector<std::thread::id> threads;
};

// Packed, and big enough for a stream's blocks of huge pages.
constexpr qsizetype MiddlePacketBytes = 64 * 1024;

VLSampleTimingInfo timingAt(int64_t ms)
{
    const VLTime time = VLTime::make(ms, 1000);
    return {VLTime::make(10, 1000), time, time};
}

} // namespace

TEST(SampleHandOn, PacketsBecomeSamplesInFileOrderAndTheirMemoryCountsAgainstTheBudget)
{
    const auto budget = VLReadAheadBudget::create();
    // Two streams, each packed into blocks of its own.
    const std::array<std::shared_ptr<RecordingTrackReader>, 2> targets{std::make_shared<RecordingTrackReader>(),
                                                                       std::make_shared<RecordingTrackReader>()};
    const auto streamOf = [](int i) { return i % 4 == 3 ? 1 : 0; };
    // Small and big packets mixed, over many bursts (by count and by bytes):
    // empty ones, small ones packed into a block, ones copied there by cache
    // lines with a tail, ones that do not fit the block left and start a new
    // one, and big ones, packed too. Every packet's memory counts against
    // the budget, small ones too: a packed block is charged whole while any
    // of its samples lives.
    std::vector<QByteArray> packets;
    for (int i = 0; i < 300; ++i) {
        const qsizetype size = i % 50 == 7    ? MiddlePacketBytes + i
                               : i % 50 == 20 ? VLSampleHandOn::PooledPacketBytes + i
                               : i % 50 == 33 ? 0
                               : i % 25 == 12 ? MiddlePacketBytes - 1 - i
                               : i % 10 == 4  ? 4096 + i % 70
                                              : 1 + i % 13;
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype k = 0; k < size; ++k)
            bytes[k] = char('a' + (i + k) % 26);
        packets.push_back(bytes);
    }
    const std::array<VLSampleHandOn::Destination, 2> destinations{VLSampleHandOn::Destination{nullptr, targets[0]},
                                                                  VLSampleHandOn::Destination{nullptr, targets[1]}};
    {
        VLSampleHandOn handOn(nullptr, budget, [] { return true; }, QStringLiteral("test hand-on"));
        for (int i = 0; i < int(packets.size()); ++i)
            handOn.keep(packets[size_t(i)].constData(), packets[size_t(i)].size(), timingAt(10 * i), i % 3 == 0,
                        destinations[size_t(streamOf(i))]);
    }
    std::vector<VLSampleBufferRef> received(packets.size());
    std::array<size_t, 2> next{0, 0};
    int64_t allBytes = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<VLSampleBufferRef> &ofStream = targets[size_t(streamOf(int(i)))]->received;
        size_t &at = next[size_t(streamOf(int(i)))];
        ASSERT_LT(at, ofStream.size()) << i;
        const VLSampleBufferRef &sample = received[i] = ofStream[at++];
        EXPECT_EQ(sample->data(), packets[i]) << i;
        EXPECT_EQ(sample->presentationTimeStamp(), VLTime::make(10 * int64_t(i), 1000)) << i;
        EXPECT_EQ(sample->isKeyFrame(), i % 3 == 0) << i;
        allBytes += packets[i].size();
    }
    EXPECT_EQ(next[0], targets[0]->received.size());
    EXPECT_EQ(next[1], targets[1]->received.size());
    EXPECT_GE(budget->held(), allBytes);
    // Room for the stages to hold several of the biggest packets at once.
    EXPECT_GE(budget->limit(), VLSampleHandOn::BigPacketsAhead * packets[20].size());
    // A copy keeps a pooled sample's bytes when the original is gone, and a
    // packed one its block, and the block's charge, when the block's other
    // samples are gone.
    VLSampleBufferRef pooled = received[20]->copyWithNewTiming(timingAt(0));
    VLSampleBufferRef packedBig = received[57]->copyWithNewTiming(timingAt(0));
    VLSampleBufferRef packed = received[14]->copyWithNewTiming(timingAt(0));
    received.clear();
    for (const auto &target : targets)
        target->received.clear();
    EXPECT_EQ(pooled->data(), packets[20]);
    EXPECT_EQ(packedBig->data(), packets[57]);
    EXPECT_EQ(packed->data(), packets[14]);
    EXPECT_GE(budget->held(), packets[20].size() + packets[57].size() + packets[14].size());
    pooled.reset();
    packedBig.reset();
    EXPECT_GT(budget->held(), 0);
    VLSampleBufferRef lastCopy = packed->copyWithNewTiming(timingAt(1));
    packed.reset();
    EXPECT_GT(budget->held(), 0);
    lastCopy.reset();
    EXPECT_EQ(budget->held(), 0);
}

TEST(SampleHandOn, AClosedGateDropsWhatIsLeft)
{
    const auto target = std::make_shared<RecordingTrackReader>();
    const VLSampleHandOn::Destination destination{nullptr, target};
    std::atomic<int> passes{0};
    {
        VLSampleHandOn handOn(nullptr, nullptr, [&] { return ++passes <= 5; }, QStringLiteral("test hand-on"));
        for (int i = 0; i < 100; ++i)
            handOn.keep("x", 1, timingAt(i), true, destination);
    }
    EXPECT_EQ(target->received.size(), 5u);
}

// Big packets passed with the reader's buffer are copied on the queue, one
// buffer held at a time: the reader gets every buffer back, also when the
// gate drops the packets.
TEST(SampleHandOn, ReaderBuffersOfBigPacketsAreCopiedAndLetGo)
{
    std::vector<AVBufferRef *> buffers;
    for (int i = 0; i < 4; ++i) {
        AVBufferRef *buffer = av_buffer_alloc(size_t(VLSampleHandOn::PooledPacketBytes + i));
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer->data, 'a' + i, buffer->size);
        buffers.push_back(buffer);
    }
    for (const bool open : {true, false}) {
        const auto budget = VLReadAheadBudget::create();
        const auto target = std::make_shared<RecordingTrackReader>();
        const VLSampleHandOn::Destination destination{nullptr, target};
        {
            VLSampleHandOn handOn(nullptr, budget, [open] { return open; }, QStringLiteral("test hand-on"));
            for (int i = 0; i < int(buffers.size()); ++i) {
                const AVBufferRef *buffer = buffers[size_t(i)];
                handOn.keep(reinterpret_cast<const char *>(buffer->data), qsizetype(buffer->size), timingAt(i), true,
                            destination, buffer);
            }
        }
        for (AVBufferRef *buffer : buffers)
            EXPECT_EQ(av_buffer_get_ref_count(buffer), 1) << open;
        ASSERT_EQ(target->received.size(), open ? buffers.size() : 0u);
        for (size_t i = 0; i < target->received.size(); ++i) {
            const QByteArray expected(reinterpret_cast<const char *>(buffers[i]->data), qsizetype(buffers[i]->size));
            EXPECT_EQ(target->received[i]->data(), expected) << i;
        }
        target->received.clear();
        EXPECT_EQ(budget->held(), 0) << open;
    }
    for (AVBufferRef *buffer : buffers)
        av_buffer_unref(&buffer);
}

// Bursts of small packets are handed on by the reading thread, a burst
// holding a reader's buffer by the queue, and those that follow it while it
// waits there by the queue too: the samples still come in file order.
TEST(SampleHandOn, BurstsHandedOnByTheReaderAndByTheQueueKeepFileOrder)
{
    const auto budget = VLReadAheadBudget::create();
    const auto target = std::make_shared<RecordingTrackReader>();
    const VLSampleHandOn::Destination destination{nullptr, target};
    std::vector<QByteArray> expected;
    std::vector<AVBufferRef *> buffers;
    {
        VLSampleHandOn handOn(nullptr, budget, [] { return true; }, QStringLiteral("test hand-on"));
        for (int i = 0; i < 600; ++i) {
            if (i % 150 == 75) {
                AVBufferRef *buffer = av_buffer_alloc(size_t(VLSampleHandOn::PooledPacketBytes + i));
                ASSERT_NE(buffer, nullptr);
                std::memset(buffer->data, 'a' + i % 26, buffer->size);
                buffers.push_back(buffer);
                expected.emplace_back(reinterpret_cast<const char *>(buffer->data), qsizetype(buffer->size));
                handOn.keep(reinterpret_cast<const char *>(buffer->data), qsizetype(buffer->size), timingAt(i), true,
                            destination, buffer);
            } else {
                expected.push_back(QByteArray::number(i));
                handOn.keep(expected.back().constData(), expected.back().size(), timingAt(i), false, destination);
            }
        }
    }
    ASSERT_EQ(target->received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(target->received[i]->data(), expected[i]) << i;
        EXPECT_EQ(target->received[i]->presentationTimeStamp(), VLTime::make(int64_t(i), 1000)) << i;
    }
    const auto here = std::count(target->threads.begin(), target->threads.end(), std::this_thread::get_id());
    EXPECT_GT(here, 0);
    EXPECT_LT(size_t(here), target->threads.size());
    target->received.clear();
    for (AVBufferRef *buffer : buffers) {
        EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
        av_buffer_unref(&buffer);
    }
    EXPECT_EQ(budget->held(), 0);
}
