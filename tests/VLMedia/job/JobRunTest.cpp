#include "TestSupport.h"

#include "../conversion/ConversionTestDoubles.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLProgress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

extern "C" {
#include <libavutil/error.h>
}

namespace {

using namespace convtest;

// Starts the muxer inputs on a recording sink and completes when they drain.
class RecordingWriter : public VLJob::Writer {
public:
    void addInput(const std::shared_ptr<VLMuxerInput> &input) override { inputs.append(input); }
    bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error) override
    {
        ++starts;
        if (refuse) {
            completion();
            vlSetError(error, VLError(QStringLiteral("test"), -13002));
            return false;
        }
        VLDispatchGroup group;
        for (const auto &input : std::as_const(inputs))
            input->startProcessingOnGroup(group, sink);
        group.notify(VLDispatchQueue::global(), std::move(completion));
        return true;
    }
    bool hasFailed() const override { return false; }
    VLError error() const override { return {}; }
    bool hasWrittenSamples() const override { return wroteSamples; }
    bool hasWrittenSamples(const VLMuxerInput &input) const override { return !silentInputs.contains(&input); }

    bool refuse = false;
    bool wroteSamples = true;
    QSet<const VLMuxerInput *> silentInputs;
    int starts = 0;
    QList<std::shared_ptr<VLMuxerInput>> inputs;
    std::shared_ptr<TestWriter> sink = std::make_shared<TestWriter>();
};

// Counts the samples the track's fan-out hands over: what the reading
// thread has read so far, less what waits in the track's queue.
class CountingReaderOutput : public TestReaderOutput {
public:
    using TestReaderOutput::TestReaderOutput;
    void outputSample(const VLSampleBufferRef &sample) override
    {
        if (sample)
            ++arrived;
        TestReaderOutput::outputSample(sample);
    }
    std::atomic<int> arrived{0};
};

using OutputMaker = std::function<std::shared_ptr<VLTrackReaderOutput>(const VLTrackRef &source)>;

std::shared_ptr<VLTrackReaderOutput> countingOutput(const VLTrackRef &source)
{
    return std::make_shared<CountingReaderOutput>(VLTrackReaderOutput::sourceOfTrack(source));
}

struct PlannedRun {
    VLMovieRef movie;
    std::shared_ptr<VLJob> job;
    std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
    std::vector<std::shared_ptr<TestMuxerInput>> inputs;
    std::vector<std::shared_ptr<VLTrackReaderOutput>> outputs;

    int arrived() const
    {
        int count = 0;
        for (const auto &output : outputs)
            count += static_cast<const CountingReaderOutput &>(*output).arrived.load();
        return count;
    }
    // The samples the muxer inputs have processed so far.
    int processed() const
    {
        int count = 0;
        for (const auto &input : inputs)
            count += int(input->receivedSoFar());
        return count;
    }
};

PlannedRun plannedRun(const QStringList &files, const OutputMaker &makeOutput = countingOutput,
                      bool withoutVideo = false)
{
    PlannedRun run;
    QList<QUrl> urls;
    for (const QString &file : files)
        urls.append(QUrl::fromLocalFile(file));
    run.movie = VLMovie::initWithURLs(urls, nullptr);
    if (!run.movie)
        return run;
    run.job = VLJob::initWithMovie(run.movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    if (withoutVideo) {
        for (const auto &trackJob : run.job->tracks()) {
            if (trackJob->source()->mediaType() == VLTrack::MediaType::Video)
                run.job->removeTrackJob(trackJob);
        }
    }
    uint32_t trackID = 1;
    for (const auto &trackJob : run.job->tracks()) {
        if (trackJob->type() == VLTrackJobTypeKeep)
            continue;
        std::shared_ptr<VLTrackReaderOutput> output = makeOutput(trackJob->source());
        auto input = std::make_shared<TestMuxerInput>(output, output->mediaType(), trackID++);
        trackJob->setReaderOutput(output);
        trackJob->setMuxerInput(input);
        run.inputs.push_back(input);
        run.outputs.push_back(output);
    }
    std::shared_ptr<RecordingWriter> writer = run.writer;
    run.job->setWriterFactory([writer](const VLJob &) { return writer; });
    return run;
}

PlannedRun plannedRun(const QString &file, const OutputMaker &makeOutput = countingOutput, bool withoutVideo = false)
{
    return plannedRun(QStringList{file}, makeOutput, withoutVideo);
}

// Waits until `value` has stayed the same for 300 ms and returns it.
int settled(const std::function<int()> &value)
{
    int last = value();
    for (int round = 0; round < 50; ++round) {
        QThread::msleep(300);
        const int now = value();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

// Closes the writing side of every input until release(): the pipeline fills
// and the reading thread stalls on the back-pressure.
class WritingGate {
public:
    explicit WritingGate(const PlannedRun &run)
    {
        std::shared_future<void> opened = m_open.get_future().share();
        for (const auto &input : run.inputs)
            input->gate = [opened] { opened.wait(); };
    }
    ~WritingGate() { release(); }
    void release()
    {
        if (!m_released.exchange(true))
            m_open.set_value();
    }

private:
    std::promise<void> m_open;
    std::atomic<bool> m_released{false};
};

class JobRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir.path(QStringLiteral("source.mp4"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                                    "sine=duration=2", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest", file}));
    }

    // The run's end was signalled once: a second wait only returns after the
    // next (refused) start signals again.
    static void expectEndSignalledOnce(VLJob &job)
    {
        auto second = std::async(std::launch::async, [&job] { return job.waitUntilFinished(); });
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_FALSE(job.start());
        second.wait();
    }

    vltest::TempDir dir;
    QString file;
};

TEST_F(JobRunFixture, SuccessfulRunDeliversEveryTrackAndEndsOnce)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    ASSERT_EQ(run.inputs.size(), 2u);
    EXPECT_TRUE(run.job->start());
    EXPECT_TRUE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFinished);
    EXPECT_EQ(run.writer->starts, 1);
    for (const auto &input : run.inputs) {
        EXPECT_GT(input->received().size(), 10u);
        EXPECT_EQ(input->endMarks(), 1);
        EXPECT_EQ(input->finishCalls.load(), 1);
    }
    EXPECT_DOUBLE_EQ(run.job->progress()->fractionCompleted(), 1.0);
    EXPECT_FALSE(run.job->progressMovie());
    EXPECT_EQ(run.movie->status(), VLMovieStatusFinished);
    expectEndSignalledOnce(*run.job);
    EXPECT_EQ(run.job->status(), VLJobStatusFinished);
}

// A fresh account has no ~/.local/share: the sources still go to the home
// Trash, not into a "files" folder of the working directory.
TEST_F(JobRunFixture, SuccessfulRunMovesItsSourcesToTheHomeTrash)
{
    const QString home = dir.path(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", home.toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    const std::shared_ptr<void> restore(nullptr, [&](void *) {
        qputenv("HOME", oldHome);
        if (!oldDataHome.isNull())
            qputenv("XDG_DATA_HOME", oldDataHome);
    });

    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    run.job->setMoveToTrash(true);
    EXPECT_TRUE(run.job->start());
    EXPECT_TRUE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFinished);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.local/share/Trash/files/source.mp4")));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("files/source.mp4"))));
}

TEST_F(JobRunFixture, DecoderThatCannotOpenFailsTheRunWithItsError)
{
    PlannedRun run = plannedRun(file, [](const VLTrackRef &source) -> std::shared_ptr<VLTrackReaderOutput> {
        if (source->mediaType() == VLTrack::MediaType::Audio)
            return std::make_shared<DecoderlessOutput>(VLTrackReaderOutput::sourceOfTrack(source));
        return std::make_shared<TestReaderOutput>(VLTrackReaderOutput::sourceOfTrack(source));
    });
    ASSERT_TRUE(run.job);
    ASSERT_EQ(run.inputs.size(), 2u);
    run.job->start();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFailed);
    EXPECT_EQ(run.job->error().code(), -1094995529);
    // Both tracks drained to their end; nothing was left waiting.
    for (const auto &input : run.inputs) {
        EXPECT_EQ(input->endMarks(), 1);
        EXPECT_EQ(input->finishCalls.load(), 1);
    }
    EXPECT_EQ(run.movie->status(), VLMovieStatusFinished);
    expectEndSignalledOnce(*run.job);
}

TEST_F(JobRunFixture, WithoutAVideoTrackTheRunStartsOnTheFirstAudioSample)
{
    PlannedRun run = plannedRun(file, countingOutput, true);
    ASSERT_TRUE(run.job);
    ASSERT_EQ(run.inputs.size(), 1u);
    ASSERT_EQ(run.outputs.front()->mediaType(), VLFormatDescription::MediaType::Audio);
    run.job->start();
    EXPECT_TRUE(run.job->waitUntilFinished());
    // Two seconds of AAC at 44.1 kHz are about 87 packets, all delivered.
    const std::vector<VLSampleBufferRef> received = run.inputs.front()->received();
    EXPECT_GT(received.size(), 80u);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front()->presentationTimeStamp().seconds(), 0.0);
}

// A source long enough that the pipeline (about 800 samples per track) cannot
// take it whole: holding the writing side stalls the reading thread.
class JobRunLongSourceFixture : public ::testing::Test {
protected:
    void makeSource(const QString &name, bool withAudio = false)
    {
        file = dir.path(name);
        QStringList arguments{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=100:duration=10"};
        if (withAudio)
            arguments << "-f" << "lavfi" << "-i" << "sine=duration=10" << "-c:a" << "aac";
        arguments << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << "1" << file;
        ASSERT_TRUE(vltest::ffmpeg(arguments));
    }

    vltest::TempDir dir;
    QString file;
};

TEST_F(JobRunLongSourceFixture, PauseHoldsTheReadingThreadUntilResumed)
{
    makeSource(QStringLiteral("long.mp4"), true);
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    ASSERT_EQ(run.inputs.size(), 2u);
    WritingGate gate(run);
    run.job->start();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("more than 300 samples to arrive"), [&] { return run.arrived() > 300; }));

    // The loop waits for a permit of the video track; the pause takes effect
    // at its next packet. The stages hold too: of the hundreds of samples
    // read, the inputs process none beyond the one each was writing.
    run.job->togglePause();
    EXPECT_TRUE(run.movie->isPaused());
    gate.release();
    const int paused = settled([&] { return run.arrived(); });
    EXPECT_LE(settled([&] { return run.processed(); }), 2) << "of " << paused << " read";
    const int64_t bytes = run.movie->readingProgress()->completedUnitCount();
    const double leftAtPause = run.job->estimatedTimeLeft();
    QThread::msleep(500);
    EXPECT_EQ(run.arrived(), paused);
    EXPECT_EQ(run.job->estimatedTimeLeft(), leftAtPause) << "the time left stands still while paused";
    EXPECT_EQ(run.movie->readingProgress()->completedUnitCount(), bytes);
    EXPECT_LT(run.movie->readingProgress()->completedUnitCount(), run.movie->readingProgress()->totalUnitCount());
    EXPECT_EQ(run.movie->status(), VLMovieStatusReading);
    EXPECT_EQ(run.job->status(), VLJobStatusProcessing);

    run.job->togglePause();
    EXPECT_FALSE(run.movie->isPaused());
    EXPECT_TRUE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFinished);
    EXPECT_GT(run.arrived(), paused);
    for (const auto &input : run.inputs)
        EXPECT_EQ(input->endMarks(), 1);
}

// A pause asked for before the source reads holds the run as soon as it
// reads; two of them cancel out.
TEST_F(JobRunLongSourceFixture, PauseAskedBeforeReadingHoldsTheRunOnceItReads)
{
    for (const int toggles : {1, 2}) {
        SCOPED_TRACE(toggles);
        makeSource(QStringLiteral("early-%1.mp4").arg(toggles));
        PlannedRun run = plannedRun(file);
        ASSERT_TRUE(run.job);
        for (int i = 0; i < toggles; ++i)
            run.job->togglePause();
        EXPECT_EQ(run.job->isPaused(), toggles == 1);
        run.job->start();
        EXPECT_EQ(run.movie->isPaused(), toggles == 1);
        if (toggles == 1) {
            const int held = settled([&] { return run.arrived(); });
            QThread::msleep(300);
            EXPECT_EQ(run.arrived(), held);
            EXPECT_EQ(run.job->status(), VLJobStatusProcessing);
            run.job->togglePause();
        }
        EXPECT_TRUE(run.job->waitUntilFinished());
        EXPECT_EQ(run.job->status(), VLJobStatusFinished);
    }
}

// A cancel while reading, and one while paused, end the run at once with
// status 7, finish every input once and leave the source as it was.
TEST_F(JobRunLongSourceFixture, CancelEndsWithStatus7AndKeepsTheSource)
{
    for (const bool whilePaused : {false, true}) {
        SCOPED_TRACE(whilePaused ? "while paused" : "while reading");
        makeSource(whilePaused ? QStringLiteral("paused.mp4") : QStringLiteral("long.mp4"), !whilePaused);
        const QByteArray sourceHash = vltest::fileHash(file);
        PlannedRun run = plannedRun(file);
        ASSERT_TRUE(run.job);
        run.job->setMoveToTrash(true);
        // Hold the writing side so that the cancel lands while reading.
        WritingGate gate(run);
        run.job->start();
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("more than 300 samples to arrive"), [&] { return run.arrived() > 300; }));
        if (whilePaused) {
            run.job->togglePause();
            gate.release();
            run.job->cancel();
        } else {
            run.job->cancel();
            gate.release();
        }
        EXPECT_FALSE(run.job->waitUntilFinished());
        EXPECT_EQ(run.job->status(), VLJobStatusCancelled);
        EXPECT_EQ(run.job->error().code(), VLUserCancelledError);
        // What the paused stages held is dropped, not worked through.
        if (whilePaused) {
            EXPECT_LE(run.processed(), 2) << "of " << run.arrived() << " read";
        }
        EXPECT_EQ(run.movie->status(), VLMovieStatusCancelled);
        EXPECT_FALSE(run.movie->isPaused());
        EXPECT_EQ(vltest::fileHash(file), sourceHash);
        EXPECT_EQ(run.writer->inputs.size(), whilePaused ? 1 : 2);
        for (const auto &input : run.inputs)
            EXPECT_EQ(input->finishCalls.load(), 1);
        if (whilePaused)
            continue;
        // A second wait only returns after the next (refused) start signals again.
        auto second = std::async(std::launch::async, [&run] { return run.job->waitUntilFinished(); });
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_FALSE(run.job->start());
        second.wait();
    }
}

// The parts of a movie are read through the files opened when the run
// started: a part removed meanwhile is still read whole, while one cut short
// by another program is read no further, and fails the run as a changed
// source (to be read again), never as a finished one.
TEST_F(JobRunLongSourceFixture, APartCutShortWhileReadingFailsTheRun)
{
    makeSource(QStringLiteral("part1.ts"));
    const QString first = file;
    makeSource(QStringLiteral("part2.ts"));
    const QString second = file;
    PlannedRun run = plannedRun(QStringList{first, second});
    ASSERT_TRUE(run.job);
    WritingGate gate(run);
    run.job->start();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("more than 300 samples to arrive"), [&] { return run.arrived() > 300; }));
    // The reading thread stalls well inside the first part; the second part
    // is cut short when it gets there.
    ASSERT_TRUE(QFile::resize(second, QFileInfo(second).size() / 2));
    gate.release();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.movie->status(), VLMovieStatusFailed);
    EXPECT_EQ(run.job->status(), VLJobStatusFailed);
    EXPECT_EQ(run.job->error().userInfo().value(QLatin1String(VLSourceChangedErrorKey)).toString(), second)
        << run.job->error().description().toStdString();
    EXPECT_EQ(run.inputs.front()->endMarks(), 1);
}

TEST_F(JobRunLongSourceFixture, APartRemovedWhileReadingIsStillReadWhole)
{
    makeSource(QStringLiteral("part1.ts"));
    const QString first = file;
    makeSource(QStringLiteral("part2.ts"));
    const QString second = file;
    PlannedRun run = plannedRun(QStringList{first, second});
    ASSERT_TRUE(run.job);
    WritingGate gate(run);
    run.job->start();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("more than 300 samples to arrive"), [&] { return run.arrived() > 300; }));
    ASSERT_TRUE(QFile::remove(second));
    gate.release();
    EXPECT_TRUE(run.job->waitUntilFinished()) << run.job->error().description().toStdString();
    EXPECT_EQ(run.movie->status(), VLMovieStatusFinished);
    EXPECT_EQ(run.inputs.front()->endMarks(), 1);
}

TEST_F(JobRunFixture, SourceThatCannotBeReadFailsTheRunAndEndsOnce)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    QFile::remove(file);
    run.job->start();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFailed);
    EXPECT_FALSE(run.job->error().isNull());
    EXPECT_EQ(run.writer->starts, 0);
    expectEndSignalledOnce(*run.job);
}

TEST_F(JobRunFixture, WriterThatRefusesToStartFailsTheRunAndFreesTheReadingThread)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    run.writer->refuse = true;
    run.job->start();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFailed);
    EXPECT_EQ(run.job->error().code(), -13002);
    // The cancelled channels discard what still arrives: the loop ends.
    EXPECT_TRUE(eventually([&] { return run.movie->status() != VLMovieStatusReading; }));
    expectEndSignalledOnce(*run.job);
}

TEST(JobRun, IdleJobAnswersUnknownTimeLeftIgnoresCancelAndArchivesItsStatus)
{
    auto job = std::make_shared<VLJob>();
    EXPECT_EQ(job->estimatedTimeLeft(), 978307200.0);
    job->cancel();
    EXPECT_EQ(job->status(), VLJobStatusNew);
    job->queue();
    job->cancel();
    EXPECT_EQ(job->status(), VLJobStatusCancelled);
    const auto decoded = VLJob::initWithCoder(VLArchive::fromData(job->encodeWithCoder().toData()));
    EXPECT_EQ(decoded->status(), VLJobStatusCancelled);
    EXPECT_FALSE(decoded->movie());
    // A cancelled job does not run: it only signals its end.
    EXPECT_FALSE(job->start());
    EXPECT_FALSE(job->waitUntilFinished());
}

} // namespace

TEST_F(JobRunFixture, RunThatWroteNoSampleFailsAndRemovesItsOutput)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    const QString output = dir.path(QStringLiteral("out.m4v"));
    run.job->setDestination(QUrl::fromLocalFile(output));
    run.writer->wroteSamples = false;
    // The recording writer makes no file; the output the run would have made.
    run.job->setWriterFactory([writer = run.writer, output](const VLJob &) {
        QFile file(output);
        static_cast<void>(file.open(QIODevice::WriteOnly));
        return writer;
    });
    run.job->start();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusFailed);
    EXPECT_EQ(run.job->error().code(), VLMediaErrorAddTrackFailed);
    EXPECT_FALSE(QFile::exists(output));
}

// A kept track that reached the file without a sample was lost: the run
// fails naming it, although the other track was written.
TEST_F(JobRunFixture, TrackThatWroteNoSampleFailsTheRunNamingIt)
{
    for (const VLTrack::MediaType type : {VLTrack::MediaType::Video, VLTrack::MediaType::Audio}) {
        SCOPED_TRACE(int(type));
        PlannedRun run = plannedRun(file);
        ASSERT_TRUE(run.job);
        int32_t streamIndex = -1;
        for (const auto &trackJob : run.job->tracks()) {
            if (trackJob->source()->mediaType() == type) {
                run.writer->silentInputs.insert(trackJob->muxerInput().get());
                streamIndex = trackJob->source()->streamIndex();
            }
        }
        ASSERT_GE(streamIndex, 0);
        run.job->start();
        EXPECT_FALSE(run.job->waitUntilFinished());
        EXPECT_EQ(run.job->status(), VLJobStatusFailed);
        EXPECT_EQ(run.job->error().code(), VLMediaErrorAddTrackFailed);
        const QString text = run.job->error().localizedDescription();
        EXPECT_TRUE(text.contains(QStringLiteral("(stream %1,").arg(streamIndex))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("wrote no sample"))) << text.toStdString();
    }
}

// Every test runs in a home of its own, which the programs it starts
// inherit: what a run moves to the Trash never reaches the account's.
TEST(JobRunHome, TestsRunInATemporaryHomeThatChildProcessesInherit)
{
    const QString home = QDir::homePath();
    const QString root = QFileInfo(home).absolutePath();
    ASSERT_TRUE(home.startsWith(QDir::tempPath())) << home.toStdString();
    QStringList expected{home};
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = qEnvironmentVariable(variable);
        EXPECT_TRUE(folder.startsWith(root + QLatin1Char('/'))) << variable << " " << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir()) << variable;
        expected << folder;
    }
    const vltest::ProcessResult child = vltest::run(
        QStringLiteral("sh"), {"-c", "printf '%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" "
                               "\"$XDG_STATE_HOME\" \"$XDG_RUNTIME_DIR\""});
    EXPECT_EQ(QString::fromLocal8Bit(child.out).trimmed(), expected.join(QLatin1Char('\n')));

    vltest::TempDir dir;
    const QString item = dir.path(QStringLiteral("out.m4v"));
    QFile file(item);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QUrl trashURL;
    ASSERT_TRUE(VLJob::trashItemAtURL(QUrl::fromLocalFile(item), &trashURL, nullptr));
    EXPECT_TRUE(trashURL.toLocalFile().startsWith(home + QStringLiteral("/.local/share/Trash/files/")))
        << trashURL.toLocalFile().toStdString();
}

// Once the source is read whole its stages still work through what it read:
// a pause then holds them, and the run goes on after the resume.
TEST_F(JobRunFixture, PauseAfterReadingEndedHoldsTheStages)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    WritingGate gate(run);
    run.job->start();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the movie's status to be finished"), [&] { return run.movie->status() == VLMovieStatusFinished; }));
    run.job->togglePause();
    EXPECT_FALSE(run.movie->isPaused()) << "the movie cannot pause any more";
    EXPECT_TRUE(run.job->isPaused());
    gate.release();
    EXPECT_LE(settled([&] { return run.processed(); }), 2) << "of " << run.arrived() << " read";
    EXPECT_EQ(run.job->status(), VLJobStatusProcessing);
    run.job->togglePause();
    EXPECT_FALSE(run.job->isPaused());
    EXPECT_TRUE(run.job->waitUntilFinished());
    EXPECT_GT(run.processed(), 50) << "the rest was written after the resume";
}

// A source whose only track cannot pass (lossless High 4:4:4) is encoded: the
// job reports success only with its video written.
TEST(JobRunEndToEnd, SourceThatCannotPassIsEncoded)
{
    vltest::TempDir dir;
    const QString input = dir.path(QStringLiteral("in.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=64x48:r=25", "-c:v", "libx264", "-qp", "0",
                                "-pix_fmt", "yuv444p", input}));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const vltest::ProcessResult run = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
    const QJsonObject result = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(result.value(QStringLiteral("status")).toInt(), int(VLJobStatusFinished)) << run.out.constData();
    EXPECT_TRUE(QFile::exists(output));
}
