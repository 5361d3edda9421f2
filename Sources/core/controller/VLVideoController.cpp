#include "core/controller/VLVideoController.h"

#include "core/controller/VLIdleInhibitor.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLVideoListModel.h"

#include <QItemSelectionModel>

struct VLVideoController::Private {
    VLVideoListModel model;
    QItemSelectionModel selection{&model};
    VLIdleInhibitor inhibitor;
};

VLVideoController *VLVideoController::sharedController()
{
    static VLVideoController *controller = new VLVideoController(VLSavedVideoList::defaultPath());
    return controller;
}

VLVideoController::VLVideoController(const QString &savedListPath, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    if (!savedListPath.isEmpty())
        m_savedList = new VLSavedVideoList(savedListPath, [this] { return encodeRestorableState(); }, 2000, this);
}

VLVideoController::~VLVideoController() = default;

QList<std::shared_ptr<VLVideo>> VLVideoController::videos() const { return {}; }
QList<std::shared_ptr<VLVideo>> VLVideoController::pendingVideos() const { return {}; }
QList<std::shared_ptr<VLVideo>> VLVideoController::queueVideos() const { return {}; }
QList<std::shared_ptr<VLVideo>> VLVideoController::queuedVideos() const { return {}; }
QList<std::shared_ptr<VLVideo>> VLVideoController::processingVideos() const { return {}; }
QList<std::shared_ptr<VLVideo>> VLVideoController::completedVideos() const { return {}; }
std::shared_ptr<VLVideo> VLVideoController::processingVideo() const { return {}; }
std::shared_ptr<VLVideo> VLVideoController::videoWithUID(const QString &) const { return {}; }
bool VLVideoController::containsVideo(const VLVideo *) const { return false; }
std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &url, VLError *error)
{
    return openVideoWithURL(url, EndIndex, error);
}
std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &, int, VLError *) { return {}; }
void VLVideoController::openVideosWithURLs(const QList<QUrl> &, int) {}
std::shared_ptr<VLVideo> VLVideoController::openVideoWithApp(const QString &, const QString &, int) { return {}; }
bool VLVideoController::openVideosFromMimeData(const QMimeData *, int) { return false; }
QList<QUrl> VLVideoController::supportedURLsFromArray(const QList<QUrl> &) { return {}; }
void VLVideoController::addVideo(const std::shared_ptr<VLVideo> &, int) {}
void VLVideoController::removeVideo(const std::shared_ptr<VLVideo> &) {}
void VLVideoController::removeSelectedVideos() {}
void VLVideoController::clear() {}
bool VLVideoController::canClear() const { return false; }
void VLVideoController::clearQueue() {}
bool VLVideoController::moveObjectAtArrangedObjectIndex(int from, int to)
{
    return moveObjectsAtArrangedObjectIndexes({from}, to);
}
bool VLVideoController::moveObjectsAtArrangedObjectIndexes(const QList<int> &, int) { return false; }
void VLVideoController::processVideo(const std::shared_ptr<VLVideo> &) {}
void VLVideoController::processPendingVideos() {}
void VLVideoController::processNextVideo() {}
void VLVideoController::togglePause() {}
bool VLVideoController::isPaused() const { return false; }
void VLVideoController::orderByDefinition(QList<std::shared_ptr<VLVideo>> &) {}
void VLVideoController::showQueue() {}
void VLVideoController::showVideos() {}
void VLVideoController::toggleQueue() {}
QCborMap VLVideoController::encodeRestorableState() const { return {}; }
void VLVideoController::restoreState(const QCborMap &) {}
void VLVideoController::restoreSavedVideos() {}
bool VLVideoController::saveVideos(QString *) { return true; }
VLVideoListModel *VLVideoController::model() { return &d->model; }
QItemSelectionModel *VLVideoController::selectionModel() { return &d->selection; }
VLOperationQueue *VLVideoController::encodingQueue() { return nullptr; }
VLIdleInhibitor *VLVideoController::idleInhibitor() { return &d->inhibitor; }
void VLVideoController::waitUntilIdle() {}
