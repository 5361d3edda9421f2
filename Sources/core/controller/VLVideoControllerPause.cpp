// The queue's pause: who holds it and what lifts it.
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoControllerPrivate.h"

#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>

#include <algorithm>
#include <mutex>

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
        // A pause taken while a job runs belongs to it; one taken while idle
        // holds the next start until resumed. A job that ended takes no
        // pause, though its operation may still be handing its result over
        // before it leaves the queue: the pause must not leave with it.
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        d->pausedOperation.reset();
        d->pausedJob.reset();
        if (pause && d->startedOperation && !d->startedOperation->isFinished() && d->encodingQueue.operationCount() > 0) {
            const std::shared_ptr<VLVideo> started = d->startedVideo.lock();
            const std::shared_ptr<VLJob> job = started ? started->job() : nullptr;
            if (job && job->status() < VLJobStatusFinished) {
                d->pausedOperation = d->startedOperation;
                d->pausedJob = job;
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
    // A paused job the user stopped or removed no longer holds what comes
    // next: a Stop while paused would otherwise leave every later start
    // waiting behind "Resume".
    // A conversion the queue went on without while a drive held it and
    // that is still paused keeps the pause: it is its too, and only the
    // user's Resume lifts it.
    const QList<std::shared_ptr<VLVideo>> running = runningVideos();
    const bool stillPaused = std::any_of(running.cbegin(), running.cend(), [](const std::shared_ptr<VLVideo> &video) {
        const std::shared_ptr<VLJob> job = video->job();
        return job && job->status() < VLJobStatusFinished && job->isPaused();
    });
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        const std::shared_ptr<VLOperation> paused = d->pausedOperation.lock();
        const std::shared_ptr<VLJob> pausedJob = d->pausedJob.lock();
        // Stopped or removed by the user. A run its drive holds is then set
        // aside, and leaves the queue before its operation ends.
        const bool stoppedByUser = !pausedJob || pausedJob->status() == VLJobStatusCancelled;
        if (!d->encodingQueue.isSuspended() || !paused || (!paused->isFinished() && !stoppedByUser) || stillPaused)
            return;
        d->pausedOperation.reset();
        d->pausedJob.reset();
        // A job that finished or failed by itself (its last stage, writing
        // out what it had read, takes no pause) leaves the pause the user
        // took: nothing else starts until Resume.
        if (!stoppedByUser)
            return;
        // Once Quit began the queue stays held: resuming it would start the
        // next video while the program ends.
        if (!VLWorkLifecycle::shared().isOpen())
            return;
        d->encodingQueue.setSuspended(false);
    }
    emit pausedChanged();
}
