/*
 * Runs whole conversion jobs with the reading and writing ends replaced by test doubles, and
 * checks how each run ends. A planned run opens a real movie, gives each track that is not kept a
 * test output and a test input, and hands the job a writer that the test can still inspect.
 * Starting the job makes it pull samples through those inputs, after which the test waits for the
 * end and compares statuses, errors and counters. The end signal is consumed by one wait, so each
 * started run is waited for exactly once before the shared check for a surplus signal.
 */
#include "TestSupport.h"

#include "../conversion/ConversionTestDoubles.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLProgress.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace convtest;

// Starts the muxer inputs on a recording sink and completes when they drain.
class RecordingWriter : public VLJob::Writer {
public:
    void addInput(const std::shared_ptr<VLMuxerInput> &input) override { inputs.append(input); }
    bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error) override
    {
        // Counted before the refusal check, so a refused start counts too.
        ++starts;
        if (refuse) {
            // The completion runs even though the start fails, so the job gets both a finished
            // callback and a false result, and has to end only once.
            completion();
            vlSetError(error, VLError(QStringLiteral("test"), -13002));
            return false;
        }
        VLDispatchGroup group;
        for (const auto &input : std::as_const(inputs))
            input->startProcessingOnGroup(group, sink);
        // The completion waits for the group, which empties when the inputs have finished their
        // processing.
        group.notify(VLDispatchQueue::global(), std::move(completion));
        return true;
    }
    bool hasFailed() const override { return false; }
    VLError error() const override { return {}; }

    bool refuse = false;
    int starts = 0;
    QList<std::shared_ptr<VLMuxerInput>> inputs;
    std::shared_ptr<TestWriter> sink = std::make_shared<TestWriter>();
};

// The writer and inputs are shared with the job, so a test can set them up before the start and
// read their counters after the end.
struct PlannedRun {
    VLMovieRef movie;
    std::shared_ptr<VLJob> job;
    std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
    std::vector<std::shared_ptr<TestMuxerInput>> inputs;
};

// Job stays null when the movie cannot be opened, so callers assert it before use.
PlannedRun plannedRun(const QString &file)
{
    PlannedRun run;
    run.movie = VLMovie::initWithURL(QUrl::fromLocalFile(file), nullptr);
    if (!run.movie)
        return run;
    run.job = VLJob::initWithMovie(run.movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    // Numbers run from 1 without gaps, because kept tracks are skipped before the increment.
    uint32_t trackID = 1;
    for (const auto &trackJob : run.job->tracks()) {
        if (trackJob->type() == VLTrackJobTypeKeep)
            continue;
        auto output = std::make_shared<TestReaderOutput>(VLTrackReaderOutput::sourceOfTrack(trackJob->source()));
        auto input = std::make_shared<TestMuxerInput>(output, output->mediaType(), trackID++);
        trackJob->setReaderOutput(output);
        trackJob->setMuxerInput(input);
        run.inputs.push_back(input);
    }
    // The factory holds its own reference to the writer, since the local run is returned and must
    // not be captured.
    std::shared_ptr<RecordingWriter> writer = run.writer;
    run.job->setWriterFactory([writer](const VLJob &) { return writer; });
    return run;
}

class JobRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir.path(QStringLiteral("source.mp4"));
        // Two seconds at 25 frames per second give about 50 video frames, well above the ten
        // samples a successful run must exceed.
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                                    "sine=duration=2", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest", file}));
    }

    // The run's end was signalled once: a second wait only returns after the
    // next (refused) start signals again.
    static void expectEndSignalledOnce(VLJob &job)
    {
        // With a surplus signal this wait would return within the 300 ms. The refused start must
        // come before the final wait, which would otherwise hang.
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
    // One input for the video track and one for the audio track.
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

TEST_F(JobRunFixture, CancelEndsWithStatus7AndKeepsTheSource)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    // With this set, a finished run may dispose of the source, so the later existence check shows
    // that a cancelled one does not.
    run.job->setMoveToTrash(true);
    // Hold the writing side so that the cancel lands while reading.
    std::promise<void> open;
    // A shared future lets both inputs wait on the same gate.
    std::shared_future<void> gate = open.get_future().share();
    for (const auto &input : run.inputs)
        input->gate = [gate] { gate.wait(); };
    run.job->start();
    run.job->cancel();
    // The gate opens only after the cancel and before the wait, because inputs still held at the
    // gate could keep the run from ending.
    open.set_value();
    EXPECT_FALSE(run.job->waitUntilFinished());
    EXPECT_EQ(run.job->status(), VLJobStatusCancelled);
    EXPECT_EQ(run.job->error().code(), VLUserCancelledError);
    EXPECT_EQ(run.movie->status(), VLMovieStatusCancelled);
    EXPECT_TRUE(QFileInfo::exists(file));
    for (const auto &input : run.inputs)
        EXPECT_EQ(input->finishCalls.load(), 1);
    expectEndSignalledOnce(*run.job);
}

TEST_F(JobRunFixture, SourceThatCannotBeReadFailsTheRunAndEndsOnce)
{
    PlannedRun run = plannedRun(file);
    ASSERT_TRUE(run.job);
    // Removed after planning, so the movie opens normally and the failure comes from the run
    // itself, before the writer is started.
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
    // The writer's own error code reaches the job unchanged.
    EXPECT_EQ(run.job->error().code(), -13002);
    // The cancelled channels discard what still arrives: the loop ends.
    EXPECT_TRUE(eventually([&] { return run.movie->status() != VLMovieStatusReading; }));
    expectEndSignalledOnce(*run.job);
}

TEST(JobRun, IdleJobAnswersUnknownTimeLeftIgnoresCancelAndArchivesItsStatus)
{
    auto job = std::make_shared<VLJob>();
    EXPECT_EQ(job->estimatedTimeLeft(), 978307200.0);
    // Cancelling has no effect on a new job, but takes a queued one straight to cancelled without
    // a run.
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
