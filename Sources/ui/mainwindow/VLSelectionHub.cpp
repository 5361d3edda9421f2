/*
 * Merges the many signals of the controller, its list and its videos into one `changed`. Each
 * source leads to schedule(), which starts a zero-length timer whose timeout emits the signal.
 * Receivers then ask selectedVideos() for the present state, as `changed` carries no data.
 */
#include "ui/mainwindow/VLSelectionHub.h"

#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"

#include <QItemSelectionModel>

#include <algorithm>

VLSelectionHub::VLSelectionHub(VLVideoController *controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
    // Fires once when control is back in the event loop, so ten signals from one operation give
    // one `changed`.
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, &VLSelectionHub::changed);

    QItemSelectionModel *selection = controller->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] {
        // Emitted directly, so it reaches listeners before the `changed` that the same selection
        // causes.
        emit selectionChanged();
        schedule();
    });
    VLVideoListModel *model = controller->model();
    connect(model, &QAbstractItemModel::modelReset, this, &VLSelectionHub::schedule);
    connect(model, &QAbstractItemModel::rowsInserted, this, &VLSelectionHub::schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &VLSelectionHub::schedule);
    connect(controller, &VLVideoController::queueVisibleChanged, this, &VLSelectionHub::schedule);
    connect(controller, &VLVideoController::pausedChanged, this, &VLSelectionHub::schedule);
    connect(controller, &VLVideoController::statusChanged, this, &VLSelectionHub::schedule);
    connect(controller, &VLVideoController::videoAdded, this, [this](const std::shared_ptr<VLVideo> &video) {
        watch(video);
        schedule();
    });
    connect(controller, &VLVideoController::videoRemoved, this, [this](const std::shared_ptr<VLVideo> &video) {
        // Undoes all the connections made by watch. Otherwise a removed video still held elsewhere
        // would go on scheduling, and adding it again would connect it twice.
        disconnect(video.get(), nullptr, this, nullptr);
        schedule();
    });
    // Videos listed before the hub existed sent it no videoAdded, so they are watched here.
    for (const std::shared_ptr<VLVideo> &video : controller->videos())
        watch(video);
}

void VLSelectionHub::watch(const std::shared_ptr<VLVideo> &video)
{
    // The options and the artwork too: rules, scripts and drops on the grid
    // change them without the editors; a failed start only sets the error text.
    for (const auto signal : {&VLVideo::statusChanged, &VLVideo::isEditableChanged, &VLVideo::trackChanged,
                              &VLVideo::outputURLChanged, &VLVideo::presetChanged, &VLVideo::optimizeChanged,
                              &VLVideo::moveToTrashChanged, &VLVideo::addToiTunesChanged,
                              &VLVideo::use64BitDataChanged, &VLVideo::imageRepresentationChanged,
                              &VLVideo::errorTextChanged})
        connect(video.get(), signal, this, &VLSelectionHub::schedule);
}

void VLSelectionHub::schedule()
{
    // Starting an active timer would restart it; leaving it alone keeps later signals from putting
    // off the timeout.
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

// Returns the videos in list order, whatever order they were selected in, and skips rows for which
// the model has no video. The list is a copy that callers may keep while the selection changes.
QList<std::shared_ptr<VLVideo>> VLSelectionHub::selectedVideos() const
{
    QModelIndexList rows = m_controller->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QList<std::shared_ptr<VLVideo>> videos;
    for (const QModelIndex &row : std::as_const(rows)) {
        if (const std::shared_ptr<VLVideo> video = m_controller->model()->videoAt(row.row()))
            videos.append(video);
    }
    return videos;
}
