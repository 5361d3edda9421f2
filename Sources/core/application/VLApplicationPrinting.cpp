// The print request (D-Bus, or `--print` on the command line): its files
// processed unattended, each opened, given a destination outside its source,
// and started once its work is done.

#include "core/application/VLApplication.h"

#include "base/files/VLOpenablePath.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperationQueue.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool VLApplication::printFiles(const QList<QUrl> &files)
{
    QList<QUrl> refused;
    const QStringList paths = carriedPaths(files, &refused);
    return printFiles(paths, refused, {});
}

bool VLApplication::printFiles(const QStringList &paths, std::shared_ptr<VLFailureReport> failures)
{
    return printFiles(paths, {}, std::move(failures));
}

bool VLApplication::printFiles(const QStringList &paths, const QList<QUrl> &refused,
                               std::shared_ptr<VLFailureReport> request)
{
    if (m_quitting) {
        VLLogInfo(QStringLiteral("Vidlore is quitting; %1 was not opened.").arg(paths.join(QStringLiteral(", "))));
        return false;
    }
    // The files that are not opened are told together once each has been
    // opened, refused, or set aside for a drive that does not answer.
    // The request counts as handled once its message has been told (which
    // its report queues on the main thread as it goes), and each file once
    // it has been refused or queued.
    std::shared_ptr<VLFailureReport> gathered = request ? std::move(request) : VLVideoController::makeOpenFailures();
    VLFailureReport *report = gathered.get();
    const std::shared_ptr<VLFailureReport> failures(report, [this, gathered = std::move(gathered)](VLFailureReport *) mutable {
        gathered.reset();
        VLMainThread::runAsync([this] { printEnded(); });
    });
    for (const QUrl &file : refused)
        failures->add(VLOpenablePath::shownName(file), VLOpenablePath::uncarriedNameReason());
    m_printsRunning += int(paths.size()) + 1;
    for (const QString &path : paths)
        scriptingQueue()->addOperationWithBlock([this, path, failures]() mutable { printFile(path, std::move(failures)); });
    return true;
}

void VLApplication::printEnded()
{
    --m_printsRunning;
    quitIfPrintingDone();
}

void VLApplication::quitIfPrintingDone()
{
    if (!m_quitsWhenPrinted || m_quitting || m_printsRunning > 0)
        return;
    const VLVideoController *controller = VLVideoController::sharedController();
    // A Start still waiting for its destination is work not done yet.
    if (controller->waitingStarts() > 0 || !controller->queuedVideos().isEmpty() ||
        !controller->processingVideos().isEmpty())
        return;
    VLLogInfo(QStringLiteral("The print request is done; quitting"));
    requestQuit(true);
}

void VLApplication::printFile(const QString &path, std::shared_ptr<VLFailureReport> failures)
{
    // The opening looks at the file first, in the opening lane: one that is
    // missing or no regular file or folder is refused.
    VLError error;
    const std::shared_ptr<VLVideo> video = VLVideoController::sharedController()->openVideoWithURL(
        QUrl::fromLocalFile(path), VLVideoController::EndIndex, &error, std::move(failures));
    if (!video) {
        VLMainThread::runAsync([this] { printEnded(); });
        return;
    }
    std::weak_ptr<VLVideo> weakVideo = video;
    // The controller starts an autostart video once its metadata work ends,
    // through a queued slot; the destination is fixed before that: directly
    // at every end of the work, and at once when it has ended already (the
    // controller's slot may then still be waiting).
    auto fixing = std::make_shared<QMetaObject::Connection>();
    VLMainThread::runSync([&] {
        *fixing = connect(
            video.get(), &VLVideo::metadataWorkEnded, this,
            [weakVideo, path] {
                if (const std::shared_ptr<VLVideo> loaded = weakVideo.lock())
                    fixPrintDestination(*loaded, path);
            },
            Qt::DirectConnection);
        if (video->isEditable())
            fixPrintDestination(*video, path);
        video->setAutostart(true);
    });
    // Continue once loading, rules and lookups are done, without holding a
    // thread while they run.
    video->blockingGroup()->notify(VLDispatchQueue::main(), [this, weakVideo, path, fixing] {
        QObject::disconnect(*fixing);
        if (const std::shared_ptr<VLVideo> loaded = weakVideo.lock())
            finishPrinting(loaded, path);
        printEnded();
    });
}

void VLApplication::fixPrintDestination(VLVideo &video, const QString &path)
{
    if (video.destination().isEmpty())
        video.setDestination(QUrl::fromLocalFile(defaultDestinationFolder()));
    // A destination inside the source item (or merely extending its path)
    // would put the output where the watched files are.
    const QString destination = QDir::cleanPath(video.destination().toLocalFile());
    if (destination.startsWith(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
        video.setDestination(QUrl::fromLocalFile(moviesFolder()));
}

void VLApplication::finishPrinting(const std::shared_ptr<VLVideo> &video, const QString &path)
{
    fixPrintDestination(*video, path);

    VLLogVerbose(QStringLiteral("autostart video %1: %2").arg(video->fileURL().toLocalFile()).arg(video->autostart() ? 1 : 0));
    if (!video->autostart())
        return;
    VLVideoController *controller = VLVideoController::sharedController();
    if (!controller->videoWithUID(video->imageUID()))
        return; // removed meanwhile
    controller->processVideo(video);
    controller->showQueue();
}
