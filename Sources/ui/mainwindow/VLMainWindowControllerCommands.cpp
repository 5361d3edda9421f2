/*
 * Runs the main window's commands on the selected videos and decides which of them are enabled.
 * commandState gathers a plain snapshot from the selection hub, the video controller and the main
 * view; updateActions hands it to VLCommandValidation and applies the answers to the actions. The
 * context menu borrows the state of those actions, so it refreshes them before it copies anything.
 * Commands that change the selection or work on edited videos call commitEditing first, so that a
 * sidebar field loses the focus while its video is still the selected one.
 */
#include "ui/mainwindow/VLMainWindowController.h"

#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"
#include "ui/editors/metadata/VLMetadataRefresh.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLFileRevealer.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/mainwindow/VLSidebarView.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

namespace {

using VLCommandValidation::Command;

// Copies what validation asks of one video into a plain value, so the rules need neither the video
// nor its job. A null controller leaves startWaits false.
VLCommandValidation::VideoFacts factsOf(const std::shared_ptr<VLVideo> &video, const VLVideoController *controller)
{
    VLCommandValidation::VideoFacts facts;
    facts.startWaits = controller && controller->isStartWaiting(video.get());
    // The local pointer keeps the job alive between the null test and the status call; a video
    // without a job gets status -1.
    const std::shared_ptr<VLJob> job = video->job();
    facts.status = job ? job->status() : -1;
    facts.editable = video->isEditable();
    facts.hasTrack = video->track() != nullptr;
    facts.fileURL = video->fileURL();
    // In every other state outputURL keeps its default, so locationsToReveal gets an output
    // location for finished jobs only.
    if (facts.status == VLJobStatusFinished)
        facts.outputURL = video->outputURL();
    return facts;
}

} // namespace

// MARK: validation

void VLMainWindowController::commitEditing()
{
    // Losing the focus is what makes a Qt line edit report that its editing has finished. Focus
    // outside the sidebar, such as in the grid, is left where it is.
    QWidget *focus = QApplication::focusWidget();
    if (focus && m_sidebarView->isAncestorOf(focus))
        focus->clearFocus();
}

// Built anew on each call and cached nowhere, so the answer is as current as the moment of asking.
// The selected and the pending videos are separate lists, and a video that is both appears in
// each.
VLCommandValidation::State VLMainWindowController::commandState() const
{
    VLCommandValidation::State state;
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos())
        state.selected.append(factsOf(video, m_videoController));
    for (const std::shared_ptr<VLVideo> &video : m_videoController->pendingVideos())
        state.pending.append(factsOf(video, m_videoController));
    state.processingCount = int(m_videoController->processingVideos().size());
    state.arrangedCount = m_videoController->model()->rowCount();
    state.queueVisible = m_videoController->queueVisible() != 0;
    state.paused = m_videoController->isPaused();
    state.sheetOpen = m_mainViewController->isChoosingFiles();
    return state;
}

void VLMainWindowController::updateActions()
{
    const VLCommandValidation::State state = commandState();
    // The loop index doubles as the Command value and the position in m_actions, so the enum must
    // run from 0 without gaps and m_actions must keep its order.
    for (int index = 0; index < VLCommandValidation::CommandCount; ++index) {
        const auto command = Command(index);
        m_actions.at(size_t(index))->setEnabled(VLCommandValidation::isEnabled(command, state));
    }
    action(Command::Pause)->setText(VLCommandValidation::pauseTitle(state.paused));
    m_mainViewController->updateUI();
}

// The enabled states come from the whole selection; the video passed in only decides which of the
// two metadata entries appears. The menu is a child of this window and lives until the caller
// deletes it or the window goes.
QMenu *VLMainWindowController::contextMenuForVideo(const std::shared_ptr<VLVideo> &video)
{
    updateActions();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("VLCollectionItemMenu"));
    // Each entry has its own title but triggers the window's action, so a command runs the same
    // way from either place. The enabled state is copied once, and an open menu does not follow
    // later changes.
    const auto mirror = [this, menu](Command command, const QString &title) {
        QAction *source = action(command);
        QAction *entry = menu->addAction(title);
        entry->setEnabled(source->isEnabled());
        connect(entry, &QAction::triggered, source, &QAction::trigger);
    };
    mirror(Command::ShowDetails, tr("Show Details"));
    mirror(Command::ShowMetaData, tr("Show Metadata"));
    mirror(Command::ShowChapters, tr("Show Chapters"));
    mirror(Command::ShowTracks, tr("Show Tracks"));
    menu->addSeparator();
    mirror(Command::ShowFile, tr("Show in File Manager"));
    mirror(Command::ShowTrack, tr("Show in Library"));
    menu->addSeparator();
    // Refreshing needs an editable video and stopping needs one that is not, the same split the
    // two commands make below.
    if (video->isEditable())
        mirror(Command::RefreshMetadata, tr("Refresh Metadata"));
    else
        mirror(Command::StopLoadingMetadata, tr("Stop Loading Metadata"));
    menu->addSeparator();
    QAction *remove = menu->addAction(tr("Remove"));
    connect(remove, &QAction::triggered, m_videoController, &VLVideoController::removeSelectedVideos);
    return menu;
}

// MARK: commands

void VLMainWindowController::add()
{
    m_mainViewController->add();
}

void VLMainWindowController::start()
{
    commitEditing();
    // The selected videos that failed or were stopped start again; they are
    // read again first.
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos()) {
        // Only failed and cancelled videos are handed over here; a selected video that is finished
        // or running stays as it is.
        const int64_t status = video->status();
        if (status == VLJobStatusFailed || status == VLJobStatusCancelled)
            m_videoController->processVideo(video);
    }
    // Takes no selection: the pending videos are started whether they are selected or not.
    m_videoController->processPendingVideos();
    // The queued videos leave the list with the editors that showed them.
    QTimer::singleShot(0, m_mainViewController, &VLMainViewController::keepKeyboardFocus);
}

void VLMainWindowController::pause()
{
    m_videoController->togglePause();
}

void VLMainWindowController::stop()
{
    // selectedVideos returns a fresh list of shared pointers, so the loop stays valid even if
    // stopping a job changes the selection or the model.
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos()) {
        // A Start still waiting for its destination's drive has no running
        // job yet: it is stopped before it queues.
        m_videoController->stopWaitingStart(video);
        if (const std::shared_ptr<VLJob> job = video->job())
            job->cancel();
    }
}

void VLMainWindowController::refreshMetadata()
{
    commitEditing();
    QList<std::shared_ptr<VLVideo>> videos;
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos()) {
        // Videos that are not editable or whose status is past New are left out, so a mixed
        // selection refreshes just the ones that qualify.
        if (video->isEditable() && video->status() <= VLJobStatusNew)
            videos.append(video);
    }
    VLMetadataRefresh::refresh(videos);
}

void VLMainWindowController::stopLoadingMetadata()
{
    commitEditing();
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos()) {
        // The reverse test on isEditable means a video qualifies for either this command or
        // refreshMetadata, not both. The lambda holds its own shared pointer, which keeps the
        // video alive until the queued call has run, even if it is removed from the list
        // meanwhile.
        if (!video->isEditable() && video->status() <= VLJobStatusNew)
            VLDispatchQueue::global()->async([video] { video->stopLoadingMetadata(); });
    }
}

void VLMainWindowController::showFile()
{
    // The facts are gathered as for validation, so the choice of locations rests on the same data
    // as the enabled state.
    QList<VLCommandValidation::VideoFacts> selected;
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos())
        selected.append(factsOf(video, m_videoController));
    VLFileRevealer::reveal(VLCommandValidation::locationsToReveal(selected));
}

void VLMainWindowController::showTrack()
{
    for (const std::shared_ptr<VLVideo> &video : m_hub->selectedVideos()) {
        const std::shared_ptr<VLMediaManagerTrack> track = video->track();
        if (!track)
            continue;
        // The library stand-in has no window to bring forward; revealing is
        // asked twice as the library application needs it.
        track->reveal();
        track->reveal();
    }
}

// The row must exist: previousVideo and nextVideo keep it between 0 and the row count less one.
void VLMainWindowController::selectRow(int row)
{
    QItemSelectionModel *selection = m_videoController->selectionModel();
    const QModelIndex index = m_videoController->model()->index(row);
    selection->select(index, QItemSelectionModel::ClearAndSelect);
    // select has already replaced the selection; NoUpdate moves only the current index, so
    // keyboard movement goes on from the new row without altering the selection again.
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_mainViewController->imageBrowserViewController()->collectionView()->scrollTo(index);
}

// Steps up from the topmost selected row. With rows 2 and 4 selected it selects row 1; with row 0
// selected it stays there; with nothing selected it takes row 0. An empty list is left alone.
void VLMainWindowController::previousVideo()
{
    commitEditing();
    const int count = m_videoController->model()->rowCount();
    QModelIndexList rows = m_videoController->selectionModel()->selectedRows();
    // selectedRows promises no order, so sorting is what makes first() the topmost row.
    std::sort(rows.begin(), rows.end());
    if (!rows.isEmpty() && rows.first().row() > 0)
        selectRow(rows.first().row() - 1);
    else if (count > 0)
        selectRow(rows.isEmpty() ? 0 : rows.first().row());
}

// Also counts from the topmost selected row. In a list of five, rows 1 and 3 lead to row 2, while
// row 4 alone stays at 4, the last one; no selection goes to row 4 as well.
void VLMainWindowController::nextVideo()
{
    commitEditing();
    const int count = m_videoController->model()->rowCount();
    QModelIndexList rows = m_videoController->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    if (!rows.isEmpty() && rows.first().row() < count - 1)
        selectRow(rows.first().row() + 1);
    else if (count > 0)
        selectRow(count - 1);
}

void VLMainWindowController::selectAllVideos()
{
    commitEditing();
    VLVideoListModel *model = m_videoController->model();
    const int count = model->rowCount();
    // Without this return the range below would end at row -1, which is no valid index.
    if (count == 0)
        return;
    // One range covers the whole list, so the selection changes in one step instead of once per
    // row.
    m_videoController->selectionModel()->select(QItemSelection(model->index(0), model->index(count - 1)),
                                                QItemSelectionModel::ClearAndSelect);
}

void VLMainWindowController::remove()
{
    commitEditing();
    m_videoController->removeSelectedVideos();
}

void VLMainWindowController::toggleQueue()
{
    m_videoController->toggleQueue();
}

void VLMainWindowController::toggleSidebar()
{
    setSidebarCollapsed(!sidebarCollapsed());
}

void VLMainWindowController::switchSidebar(int segment)
{
    // The segment numbers match the editor numbers passed to showEditor below. Segment 0 and
    // unknown values both land on the details.
    switch (segment) {
    case 1:
        showMetaData();
        break;
    case 2:
        showChapters();
        break;
    case 3:
        showTracks();
        break;
    default:
        showDetails();
        break;
    }
}

void VLMainWindowController::showDetails()
{
    showEditor(0);
}

void VLMainWindowController::showMetaData()
{
    showEditor(1);
}

void VLMainWindowController::showChapters()
{
    showEditor(2);
}

void VLMainWindowController::showTracks()
{
    showEditor(3);
}

void VLMainWindowController::zoomIn()
{
    m_mainViewController->imageBrowserViewController()->zoomIn();
}

void VLMainWindowController::zoomOut()
{
    m_mainViewController->imageBrowserViewController()->zoomOut();
}

void VLMainWindowController::performFindPanelAction()
{
    // The metadata editor is shown before the signal goes out, so a directly connected receiver
    // finds it already requested.
    showMetaData();
    emit findRequested();
}
