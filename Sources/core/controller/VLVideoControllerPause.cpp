// The queue's pause: who holds it and what lifts it.
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoControllerPrivate.h"

#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>

#include <mutex>
#include <utility>

bool VLVideoController::isPaused() const
{
    return d->encodingQueue.isSuspended();
}

void VLVideoController::togglePause()
{
    const bool pause = !d->encodingQueue.isSuspended();
    // A resume once Quit began would start the next video.
    if (!pause && !VLWorkLifecycle::shared().isOpen())
        return;
    d->encodingQueue.setSuspended(pause);
    {
        // A pause taken while jobs run belongs to each of them: the one the
        // queue started last, and any it went on without while a drive held
        // it (the user saw it running). One taken while idle holds the next
        // start until resumed. A job that ended takes no pause, though its
        // operation may still be handing its result over before it leaves
        // the queue: the pause must not leave with it.
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        d->pausedJobs.clear();
        d->pausedJobEndedByItself = false;
        if (pause) {
            for (const std::shared_ptr<VLVideo> &video : runningVideos()) {
                if (const auto job = video->job(); job && job->status() < VLJobStatusFinished)
                    d->pausedJobs.append(job);
            }
        }
    }
    // Every running job follows the queue: the one started last, and any
    // the queue went on without while a drive held it. One that ended is
    // left as it is.
    for (const std::shared_ptr<VLVideo> &video : runningVideos()) {
        if (const auto job = video->job(); job && job->status() < VLJobStatusFinished && job->isPaused() != pause)
            job->togglePause();
    }
    emit pausedChanged();
}

QList<std::shared_ptr<VLVideo>> VLVideoController::runningVideos() const
{
    QList<std::shared_ptr<VLVideo>> running = d->filtered([](int64_t status) {
        return status > VLJobStatusQueued && status < VLJobStatusFinished;
    });
    // The video whose operation was started last runs too while its status
    // has yet to follow its job's.
    std::lock_guard<std::recursive_mutex> locker(d->processLock);
    if (d->startedOperation && !d->startedOperation->isFinished()) {
        if (const std::shared_ptr<VLVideo> started = d->startedVideo.lock(); started && !running.contains(started))
            running.append(started);
    }
    return running;
}

void VLVideoController::endPauseOfEndedJob()
{
    // Told of every job's end (a status change of a listed video, a removal,
    // the queue's operation leaving it), on the main thread. The pause
    // belongs to the jobs that ran when it was taken: once the user stopped
    // or removed each of them it lifts, or a Stop while paused would leave
    // every later start waiting behind "Resume"; one that still runs, told
    // waiting for its drive or not, keeps it.
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (!d->encodingQueue.isSuspended() || d->pausedJobs.isEmpty())
            return;
        // Every job is looked at before any that still runs returns: one
        // that ended by itself must be noted now, while it is still here to
        // be seen (the user may remove it before the others end).
        bool oneStillRuns = false;
        for (const std::weak_ptr<VLJob> &paused : std::as_const(d->pausedJobs)) {
            // Gone with its video, which the user removed: a removal cancels
            // a job that still runs, and one that ended by itself was told
            // here before.
            const std::shared_ptr<VLJob> job = paused.lock();
            if (!job)
                continue;
            const int64_t status = job->status();
            if (status < VLJobStatusFinished)
                oneStillRuns = true;
            // Finished or failed by itself (its last stage, writing out what
            // it had read, takes no pause): the pause the user took stays.
            else if (status != VLJobStatusCancelled)
                d->pausedJobEndedByItself = true;
        }
        if (oneStillRuns)
            return;
        d->pausedJobs.clear();
        // Nothing else starts until Resume.
        if (std::exchange(d->pausedJobEndedByItself, false))
            return;
        // Once Quit began the queue stays held: resuming it would start the
        // next video while the program ends.
        if (!VLWorkLifecycle::shared().isOpen())
            return;
        d->encodingQueue.setSuspended(false);
    }
    emit pausedChanged();
}
