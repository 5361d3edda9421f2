#include "TestSupport.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLTrackReader.h>
#include <VLMedia/conversion/VLTrackReaderAC3.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>

namespace {

VLSampleBufferRef sampleAt(VLTime dts, VLTime duration = VLTime::invalid())
{
    return VLSampleBuffer::create(QByteArray("x"), {duration, dts, dts}, nullptr);
}

class RecordingConsumer : public VLSampleConsumer {
public:
    void outputSample(const VLSampleBufferRef &sample) override
    {
        std::lock_guard lock(mutex);
        received.push_back(sample);
        if (!sample)
            ended.signal();
    }
    std::mutex mutex;
    std::vector<VLSampleBufferRef> received;
    VLSemaphore ended{0};
};

TEST(ReadingTrackReader, SteadySpacingKeepsTheAveragesAndCountsTheStartupDown)
{
    VLTrackReader reader(nullptr);
    EXPECT_FALSE(reader.valid());
    EXPECT_EQ(reader.last(), VLTime::make(-1, 30));
    for (int i = 0; i <= 12; ++i) {
        reader.update_ipt(sampleAt(VLTime::make(i, 30)));
        EXPECT_EQ(reader.startup(), std::max(0, 10 - (i + 1))) << i;
        EXPECT_EQ(reader.average(), VLTime::make(1, 30)) << i;
        EXPECT_EQ(reader.filtered_average(), VLTime::make(1, 30)) << i;
    }
    EXPECT_TRUE(reader.valid());
    EXPECT_EQ(reader.last(), VLTime::make(12, 30));
}

TEST(ReadingTrackReader, AverageMovesByAQuarterThenByOneThirtySecond)
{
    VLTrackReader reader(nullptr);
    double expected = 1.0 / 30;
    int64_t dts = 0;
    reader.update_ipt(sampleAt(VLTime::make(0, 90000)));
    expected += (1.0 / 30 - expected) * 0.25; // the first interval is 0 - (-1/30)
    for (int i = 1; i <= 14; ++i) {
        dts += 3600; // 40 ms
        reader.update_ipt(sampleAt(VLTime::make(dts, 90000)));
        expected += (0.040 - expected) * (i < 10 ? 0.25 : 0.03125);
        EXPECT_NEAR(reader.average().seconds(), expected, 1e-4) << i;
    }
}

// On a coarse time scale the averages still reach the real spacing: steps of
// 1/32 of a few milliseconds must not round away at 1/1000 s.
TEST(ReadingTrackReader, AveragesReachTheSpacingOnACoarseTimeScale)
{
    VLTrackReader reader(nullptr);
    for (int i = 0; i < 300; ++i)
        reader.update_ipt(sampleAt(VLTime::make(i * 40, 1000)));
    EXPECT_NEAR(reader.average().seconds(), 0.040, 1e-4);
    EXPECT_NEAR(reader.filtered_average().seconds(), 0.040, 1e-4);
    EXPECT_EQ(reader.filtered_average().convertScale(1000), VLTime::make(40, 1000));
}

TEST(ReadingTrackReader, OutliersGapsAndDerivedTimes)
{
    VLTrackReader reader(nullptr);
    for (int i = 0; i < 20; ++i)
        reader.update_ipt(sampleAt(VLTime::make(i * 40, 1000)));
    const VLTime average = reader.average();
    const VLTime filtered = reader.filtered_average();

    // A 6 s gap changes neither average but moves `last`.
    reader.update_ipt(sampleAt(VLTime::make(760 + 6000, 1000)));
    EXPECT_EQ(reader.average(), average);
    EXPECT_EQ(reader.filtered_average(), filtered);
    EXPECT_EQ(reader.last(), VLTime::make(6760, 1000));

    // 100 ms against a 40 ms average moves only the plain average.
    reader.update_ipt(sampleAt(VLTime::make(6860, 1000)));
    EXPECT_GT(VLTime::compare(reader.average(), average), 0);
    EXPECT_EQ(reader.filtered_average(), filtered);

    // A derived decode time is learnt as a plain time.
    VLTime derived = VLTime::make(2, 1);
    derived.flags |= VLTime::Indefinite;
    reader.update_ipt(sampleAt(derived));
    EXPECT_TRUE(reader.last().isNumeric());
    EXPECT_EQ(reader.last(), VLTime::make(2, 1));
}

TEST(ReadingTrackReader, AC3SamplesLeaveWithoutDurationAndTheEndPassesUnchanged)
{
    auto track = std::make_shared<VLTrack>();
    auto consumer = std::make_shared<RecordingConsumer>();
    track->addOutput(consumer);
    VLTrackReaderAC3 reader(track);
    reader.processSample(sampleAt(VLTime::make(64, 1000), VLTime::make(32, 1000)));
    reader.processSample(nullptr);
    consumer->ended.wait();
    std::lock_guard lock(consumer->mutex);
    ASSERT_EQ(consumer->received.size(), 2u);
    EXPECT_FALSE(consumer->received[0]->duration().isValid());
    EXPECT_EQ(consumer->received[0]->presentationTimeStamp(), VLTime::make(64, 1000));
    EXPECT_EQ(consumer->received[0]->decodeTimeStamp(), VLTime::make(64, 1000));
    EXPECT_EQ(consumer->received[1], nullptr);
}

QJsonObject readTool(const QStringList &files, QByteArray *log = nullptr)
{
    const vltest::ProcessResult result = vltest::runTool(QStringList{QStringLiteral("read")} + files);
    if (log)
        *log = result.err;
    return QJsonDocument::fromJson(result.out).object();
}

QMap<int, int> ffprobePacketCounts(const QString &file)
{
    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=index,nb_read_packets"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    QMap<int, int> counts;
    for (const QByteArray &line : probe.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2)
            counts.insert(fields[0].toInt(), fields[1].toInt());
    }
    return counts;
}

TEST(ReadingMovie, ReadDeliversEveryPacketOnceWithOneEndMarkerAndProgressToTheFileSize)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("a.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=duration=2", "-c:v", "libx264", "-g", "12", "-bf", "2", "-c:a", "aac",
                                "-shortest", file}));
    const QJsonObject result = readTool({file});
    EXPECT_EQ(result.value("status").toInt(), VLMovieStatusFinished);
    const qint64 size = QFileInfo(file).size();
    EXPECT_EQ(result.value("progress").toObject().value("total").toInteger(), size);
    EXPECT_EQ(result.value("progress").toObject().value("completed").toInteger(), size);
    const QMap<int, int> counts = ffprobePacketCounts(file);
    const QJsonArray tracks = result.value("tracks").toArray();
    ASSERT_EQ(tracks.size(), 2);
    for (const QJsonValue &value : tracks) {
        const QJsonObject track = value.toObject();
        EXPECT_EQ(track.value("samples").toInt(), counts.value(track.value("index").toInt())) << track.value("index").toInt();
        EXPECT_EQ(track.value("end_markers").toInt(), 1);
    }
    // The output timeline starts where the picture is first shown; with two
    // B-frames the first key frame is decoded two frames earlier.
    EXPECT_DOUBLE_EQ(tracks[0].toObject().value("first_pts").toDouble(), 0.0);
    EXPECT_NEAR(tracks[0].toObject().value("first_dts").toDouble(), -0.08, 1e-9);
}

TEST(ReadingMovie, JoinedTransportStreamsWithAClockJumpContinue)
{
    vltest::TempDir dir;
    QByteArray joined;
    for (const char *offset : {"0", "10"}) {
        const QString part = dir.path(QStringLiteral("part%1.ts").arg(QString::fromLatin1(offset)));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                    "-i", "sine=duration=1", "-c:v", "libx264", "-g", "12", "-bf", "0", "-c:a", "mp2",
                                    "-output_ts_offset", offset, part}));
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        joined += file.readAll();
    }
    const QString file = dir.path(QStringLiteral("joined.ts"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(joined);
    out.close();

    QByteArray log;
    const QJsonObject result = readTool({file}, &log);
    // Each stream is joined across the jump on its way in.
    EXPECT_TRUE(log.contains("clock jumps by")) << log.constData();
    for (const QJsonValue &value : result.value("tracks").toArray()) {
        const QJsonObject track = value.toObject();
        EXPECT_EQ(track.value("end_markers").toInt(), 1);
        // Two seconds of media stay about two seconds long: the 10 s jump is gone.
        EXPECT_LT(track.value("last_dts").toDouble() - track.value("first_dts").toDouble(), 2.5);
    }
}

// Sound that starts 10 s before the picture (more than the startup queue
// could hold while waiting for the first key frame) is delivered whole, and
// each track keeps its start on the timeline that starts with the sound. The
// transport stream's picture ends 2 s before its sound: its last packets come
// only when the file ends, which is no clock change.
TEST(ReadingMovie, TracksThatStartApartKeepTheirStartsAndEveryPacket)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("picture-later.ts"));
    ASSERT_TRUE(vltest::ffmpeg({"-copyts", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=12,trim=start=10",
                                "-f", "lavfi", "-i", "sine=duration=14", "-c:v", "libx264", "-bf", "2", "-c:a", "aac", file}));
    QByteArray log;
    const QJsonObject result = readTool({file}, &log);
    EXPECT_FALSE(log.contains("demux: discontinuty")) << log.constData();
    const QMap<int, int> counts = ffprobePacketCounts(file);
    const QJsonArray tracks = result.value("tracks").toArray();
    ASSERT_EQ(tracks.size(), 2);
    for (const QJsonValue &value : tracks) {
        const QJsonObject track = value.toObject();
        const int index = track.value("index").toInt();
        EXPECT_EQ(track.value("samples").toInt(), counts.value(index)) << index;
        EXPECT_NE(track.value("last_pts"), QJsonValue()) << index;
    }
    // The sound (FFmpeg's AAC primes 1024 samples before its first) starts
    // the timeline; the picture's first frame is shown 10 s later.
    EXPECT_NEAR(tracks[1].toObject().value("first_pts").toDouble(), 0.0, 1e-9);
    EXPECT_NEAR(tracks[0].toObject().value("first_pts").toDouble(), 10.0 + 1024.0 / 44100, 0.001);
}

TEST(ReadingMovie, FailedStartSetsStatus3AndStillEndsEveryTrack)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("gone.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", file}));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(file), nullptr);
    ASSERT_TRUE(movie);
    auto consumer = std::make_shared<RecordingConsumer>();
    movie->tracks().first()->addOutput(consumer);
    QFile::remove(file);
    EXPECT_FALSE(movie->startReading());
    EXPECT_TRUE(consumer->ended.waitFor(vltest::remainingMs()));
    EXPECT_EQ(movie->status(), VLMovieStatusFailed);
    EXPECT_FALSE(movie->error().isNull());
}

// Holds every delivery until opened, so that the track's 256 permits run out
// and the reading thread stalls with the file still unread.
class GatedConsumer : public RecordingConsumer {
public:
    void outputSample(const VLSampleBufferRef &sample) override
    {
        ++offered;
        gate.wait();
        gate.signal();
        RecordingConsumer::outputSample(sample);
    }
    size_t receivedCount()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }
    VLSemaphore gate{0};
    std::atomic<int> offered{0};
};

TEST(ReadingMovie, PauseHoldsTheLoopAndCancelEndsIt)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("a.mp4"));
    // 400 packets: more than the track's 256 permits can take.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=100:duration=4", "-c:v", "libx264",
                                "-preset", "ultrafast", file}));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(file), nullptr);
    ASSERT_TRUE(movie);
    auto consumer = std::make_shared<GatedConsumer>();
    movie->tracks().first()->addOutput(consumer);
    ASSERT_TRUE(movie->startReading());
    const int64_t total = movie->readingProgress()->totalUnitCount();
    // A pause before the first delivery would rightly deliver nothing.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first delivery"), [&] { return consumer->offered.load() > 0; }));
    int64_t stalledAt = -1;
    for (int i = 0; i < 500 && stalledAt != movie->readingProgress()->completedUnitCount(); ++i) {
        stalledAt = movie->readingProgress()->completedUnitCount();
        QThread::msleep(20);
    }
    ASSERT_LT(stalledAt, total);

    movie->togglePause();
    EXPECT_TRUE(movie->isPaused());
    consumer->gate.signal();
    // The track hands on the samples it held; the reading loop and the
    // hand-on queue take at most the packet each had in hand when the pause
    // came, then deliver nothing more while paused, however long it lasts.
    // When that last packet arrives is up to the scheduler, so the count is
    // checked against its bound after a while, not for standing still.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the held samples to arrive"), [&] { return consumer->receivedCount() > 0; }));
    vltest::letRun(500);
    EXPECT_LE(consumer->receivedCount(), 258u);
    EXPECT_EQ(movie->status(), VLMovieStatusReading);

    movie->cancelReading();
    EXPECT_EQ(movie->status(), VLMovieStatusCancelled);
    // Cancelling releases the pause, so the loop ends and the track ends.
    EXPECT_TRUE(consumer->ended.waitFor(vltest::remainingMs()));
    EXPECT_FALSE(movie->isPaused());
    EXPECT_LT(consumer->receivedCount(), 400u);
    EXPECT_TRUE(QFileInfo::exists(file));
}

} // namespace
