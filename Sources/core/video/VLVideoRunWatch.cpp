// VLVideo: the conversion's run beside the queue, and the watch that tells
// where a drive that does not answer holds it.
#include "core/video/VLVideoProcessingRun.h"

#include "core/application/VLQuitDeadline.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/controller/VLBlockedCallProbe.h"
#include "core/video/VLHeldDrives.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/platform/VLProgress.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <thread>

using namespace VLVideoSupport;

std::shared_ptr<VLOperation> VLVideo::operation()
{
    std::weak_ptr<VLVideo> weak = weak_from_this();
    return std::make_shared<VLOperation>([weak](VLOperation &operation) {
        if (operation.isCancelled())
            return;
        if (const auto self = weak.lock())
            self->processBeside();
    });
}

void VLVideo::processBeside()
{
    if (!job())
        return;
    // The conversion is work of the program's lifecycle: none starts once
    // Quit began (the video stays queued and is saved so), and the quit
    // waits for the one that runs, unless it is set aside or the queue went
    // on without it.
    VLWorkLifecycle::Token work =
        VLWorkLifecycle::shared().begin(QStringLiteral("the conversion of %1").arg(fileURL().toLocalFile()));
    if (!work) {
        logMessage(VLLoggerFlagInfo, QStringLiteral("Not processing %1: Vidlore is quitting").arg(fileURL().toString()));
        return;
    }
    // A run stopped or removed ends at once, unless its thread is held in a
    // call on a drive that stopped answering (a write to a share), which
    // ends only when the drive answers. Such a run is set aside once it has
    // not ended within its patience: the queue's slot and the quit no longer
    // wait for it; it keeps its video and job alive on its own thread until
    // it ends, and its output, cancelled, is never taken over (the job
    // removes it when it ends, the leftover cleanup otherwise).
    //
    // A run that has moved no further for its patience while a thread of the
    // program waits in a call on a file of its source's folder, or in a
    // write to a file in its destination folder (the kernel's word, not a
    // guess from the time alone), is shown waiting for that folder's drive
    // until it moves again, and holds that drive (VLHeldDrives) meanwhile.
    // It lets the queue go on with the videos that do not need the drive;
    // its watch goes on beside it.
    const auto run = std::make_shared<ProcessingRun>();
    VLQuitDeadline::threadStarted();
    std::thread([self = shared_from_this(), run]() mutable {
        self->runProcessing(*run);
        {
            std::lock_guard lock(run->mutex);
            run->ended = true;
            run->queueFreed = true;
            run->changed.notify_all();
        }
        // Whatever held it has answered.
        VLHeldDrives::release(run.get());
        // Its video and job go with it; only then may the process end by
        // taking the program's objects down.
        self.reset();
        VLQuitDeadline::threadEnded();
    }).detach();

    if (!watchRun(*run))
        return;
    VLQuitDeadline::threadStarted();
    std::thread([self = shared_from_this(), run]() mutable {
        self->watchRun(*run);
        self.reset();
        VLQuitDeadline::threadEnded();
    }).detach();
}

bool VLVideo::watchRun(ProcessingRun &run)
{
    using Clock = ProcessingRun::Clock;
    constexpr auto Poll = std::chrono::milliseconds(200);
    constexpr auto StopPatience = std::chrono::seconds(1);
    constexpr auto HeldPatience = std::chrono::seconds(2);
    constexpr auto LinkPatience = std::chrono::milliseconds(500);
    const std::weak_ptr<VLVideo> weak = weak_from_this();
    const auto showWaiting = [&](const QString &waitedFor) {
        if (std::exchange(run.shownWaitingFor, waitedFor) == waitedFor)
            return;
        VLMainThread::runAsync([weak, waitedFor] {
            if (const std::shared_ptr<VLVideo> self = weak.lock())
                self->setRunWaitingFor(waitedFor);
        });
    };
    const auto holdDrive = [&](const ProcessingRun::Held &held) {
        // Not once the run has ended: its end released what it held.
        std::lock_guard lock(run.mutex);
        if (run.holdsDrive || run.ended)
            return;
        VLHeldDrives::hold(&run, held.folders);
        run.holdsDrive = true;
    };
    // A folder as the user names it, and as the kernel does: the one the
    // Start's look resolved while the drive answered ("" when it did not,
    // then the folder is taken by its name). Never resolved here: the drive
    // may be the one that does not answer.
    struct Folder {
        QString named;
        QString real;
    };
    const Folder source{QDir::cleanPath(folderOf(fileURL())), realFolderOf(folderOf(fileURL()))};
    // A source file that is a link into another folder (another drive,
    // maybe): calls on it by its name, or on the file it leads to, wait on
    // the drive of that folder, which is the one named.
    const QString sourceFile = QDir::cleanPath(fileURL().toLocalFile());
    const QString linkedFile = realSourceFile();
    const Folder linked = [&] {
        const QString folder = linkedFile.isEmpty() ? QString() : QFileInfo(linkedFile).path();
        const QString real = source.real.isEmpty() ? source.named : source.real;
        return folder == real || folder == source.named ? Folder{} : Folder{folder, folder};
    }();
    const QString sourceFileInReal =
        source.real.isEmpty() ? QString() : source.real + QLatin1Char('/') + QFileInfo(sourceFile).fileName();
    // A call a thread of the program waits in on a drive the run needs: a
    // write into its destination folder or a look at a file there by its
    // name, or any call on its source's folder or a file in it; by either
    // name of the folder (a call names a file as it was given, the kernel
    // names a descriptor's file by its real path).
    const auto heldOn = [&](const QList<VLBlockedCallProbe::FileCall> &calls,
                            const Folder &destination) -> ProcessingRun::Held {
        using Kind = VLBlockedCallProbe::FileCall::Kind;
        const auto inFolder = [](const QString &file, const QString &folder) {
            return !folder.isEmpty() && (file == folder || file.startsWith(folder + QLatin1Char('/')));
        };
        // The folder as the user names it, and as the kernel names it and
        // the file held (within the real folder).
        const auto held = [&](const QString &file, const Folder &folder,
                              const VLBlockedCallProbe::FileCall &call) -> ProcessingRun::Held {
            const QString real = folder.real.isEmpty() ? folder.named : folder.real;
            const QString within = inFolder(file, folder.named) ? file.mid(folder.named.size())
                                                                : file.mid(folder.real.size());
            const QString holding = within.isEmpty() ? real : QFileInfo(real + within).path();
            return {folder.named, holding == real ? QStringList{real} : QStringList{real, holding},
                    call.identity};
        };
        const auto inEither = [&](const QString &file, const Folder &folder) {
            return inFolder(file, folder.named) || inFolder(file, folder.real);
        };
        for (const VLBlockedCallProbe::FileCall &call : calls) {
            if (call.kind != Kind::Reads && inEither(call.file, destination))
                return held(call.file, destination, call);
        }
        for (const VLBlockedCallProbe::FileCall &call : calls) {
            if (linked.named.isEmpty())
                break;
            if (call.file == sourceFile || call.file == sourceFileInReal) {
                // A call on the link's name waits on a drive on its way,
                // which may no longer be the one it led to at the Start: it
                // is followed again, for a bounded time, and held on the
                // name whose look does not answer. When every look answers,
                // no drive is seen not answering and none is held.
                const QString folder = VLHeldDrives::unansweredFolderWithin(sourceFile, LinkPatience);
                if (!folder.isEmpty())
                    return held(folder, Folder{folder, folder}, call);
                continue;
            }
            if (inFolder(call.file, linked.named))
                return held(call.file, linked, call);
        }
        for (const VLBlockedCallProbe::FileCall &call : calls) {
            const bool onLinkName = !linked.named.isEmpty() && (call.file == sourceFile || call.file == sourceFileInReal);
            if (inEither(call.file, source) && !onLinkName)
                return held(call.file, source, call);
        }
        return {};
    };
    for (;;) {
        {
            std::unique_lock lock(run.mutex);
            if (run.changed.wait_for(lock, Poll, [&] { return run.ended; })) {
                lock.unlock();
                showWaiting(QString());
                return false;
            }
        }
        const auto now = Clock::now();
        const std::shared_ptr<VLJob> current = job();
        const Folder destination = [this] {
            const QString named = [this] {
                std::lock_guard lock(m_lock);
                return m_runningOutputURL.isEmpty() ? QString() : QDir::cleanPath(folderOf(m_runningOutputURL));
            }();
            return Folder{named, named.isEmpty() ? QString() : realFolderOf(named)};
        }();
        if (current && current->status() == VLJobStatusCancelled) {
            const QString waitedFor = run.shownWaitingFor;
            showWaiting(QString());
            if (run.cancelledAt == Clock::time_point{})
                run.cancelledAt = now;
            // One known to be held by its drive is set aside at once.
            if (!run.holdsDrive && now - run.cancelledAt < StopPatience)
                continue;
            // It holds the drive it waits on until that answers.
            const ProcessingRun::Held held =
                run.holdsDrive ? ProcessingRun::Held{} : heldOn(VLBlockedCallProbe::callsOnFiles(), destination);
            if (!held.isEmpty())
                holdDrive(held);
            run.setAside = true;
            const QString drive = !held.isEmpty() ? held.shown : !waitedFor.isEmpty() ? waitedFor : destination.named;
            logMessage(VLLoggerFlagWarning, QStringLiteral("The stopped conversion of %1 waits for the drive of %2; it is set aside")
                                                .arg(fileURL().toLocalFile(), drive));
            run.freeQueue();
            return false;
        }
        const std::shared_ptr<VLProgress> progress = current ? current->progress() : nullptr;
        const double fraction = progress ? progress->fractionCompleted() : 0.0;
        // A paused run still in the call its drive holds stays held, told
        // and holding that drive; one that is paused and in no such call is
        // waiting for Resume, not for a drive.
        const bool paused = current && current->isPaused();
        const QList<VLBlockedCallProbe::FileCall> calls =
            !current || (paused && run.heldSince == Clock::time_point{}) ? QList<VLBlockedCallProbe::FileCall>()
                                                                         : VLBlockedCallProbe::callsOnFiles();
        // Held: one call that has not returned, and the run has not moved,
        // since the first look that found it.
        const bool stillHeld = run.heldSince != Clock::time_point{} && fraction == run.heldAt &&
                               std::any_of(calls.cbegin(), calls.cend(), [&](const VLBlockedCallProbe::FileCall &call) {
                                   return call.identity == run.held.call;
                               });
        if (!stillHeld) {
            run.heldSince = {};
            showWaiting(QString());
            if (std::exchange(run.holdsDrive, false))
                VLHeldDrives::release(&run);
            run.held = paused ? ProcessingRun::Held{} : heldOn(calls, destination);
            if (!run.held.isEmpty()) {
                run.heldSince = now;
                run.heldAt = fraction;
            }
            continue;
        }
        if (now - run.heldSince < HeldPatience)
            continue;
        const ProcessingRun::Held &held = run.held;
        showWaiting(held.shown);
        holdDrive(held);
        bool freed = false;
        {
            std::lock_guard lock(run.mutex);
            freed = run.queueFreed;
        }
        // Held on its source or on its destination alike: the queue goes on
        // with the videos that do not need that drive, which it passes over.
        if (!freed) {
            logMessage(VLLoggerFlagWarning,
                       QStringLiteral("The queue goes on without the conversion of %1, held by the drive of %2")
                           .arg(fileURL().toLocalFile(), held.shown));
            run.freeQueue();
            return true;
        }
    }
}
